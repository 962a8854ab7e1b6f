// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_curves, which maps levels through a curve laid over control points. Pairs written
// in the tests are split by points() into parallel arrays, and shared_maps() runs them as one
// curve for the three channels and returns the resulting level maps. The later groups follow the
// order of refusal: paths, then null points, count and channel mode before the input is opened,
// then range and order of the points once it has been decoded. Where several arguments are wrong
// at once, the expected message shows which check comes first.
struct curve {
    std::vector<int> xs, ys;
};

// Keeps the pair order and does no sorting or checking, so a test can hand over points in whatever
// order it needs.
curve points(const std::vector<std::pair<int, int>>& pairs) {
    curve c;
    for (const auto& p : pairs) {
        c.xs.push_back(p.first);
        c.ys.push_back(p.second);
    }
    return c;
}

// The last argument, 0, selects the shared mode, in which the count is also the full length of
// both arrays.
fixture::level_maps shared_maps(const curve& c) {
    return fixture::map_levels([&](const char* in, const char* out) {
        return pixtune_curves(in, out, static_cast<int>(c.xs.size()), c.xs.data(), c.ys.data(), 0);
    });
}

// One curve and a sample of its results. The label becomes the test name, so it may hold only
// letters, digits and '_' and must be unique in the table.
struct curve_case {
    const char* label;
    std::vector<std::pair<int, int>> points;
    std::vector<std::pair<int, int>> mapped;  // level, expected
};

// The separator starts empty and becomes a comma after the first pair, so an empty list prints
// nothing and no comma trails.
void print_pairs(const std::vector<std::pair<int, int>>& pairs, std::ostream* os) {
    const char* separator = "";
    for (const auto& p : pairs) {
        *os << separator << p.first << ':' << p.second;
        separator = ",";
    }
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of curve_case; a
// failing case then shows its points instead of raw bytes.
void PrintTo(const curve_case& c, std::ostream* os) {
    *os << c.label << ": points ";
    print_pairs(c.points, os);
    *os << ", level:expected ";
    print_pairs(c.mapped, os);
}

class CurveTable : public testing::TestWithParam<curve_case> {};

TEST_P(CurveTable, MapsEveryChannelAlike) {
    const curve_case& c = GetParam();
    // In the straight case the slope is 192 / 128 = 1.5, so level 96 gives 32 + 32 * 1.5 = 80,
    // while levels below 64 stay at 32 and those above 192 at 224. In the zigzag, level 105 lies
    // halfway between 200 and 50 with flat tangents at both ends, hence 125.
    const auto maps = shared_maps(points(c.points));
    for (const auto& m : c.mapped) {
        EXPECT_EQ(maps.red[m.first], m.second) << "level " << m.first;
        EXPECT_EQ(maps.green[m.first], m.second) << "level " << m.first;
        EXPECT_EQ(maps.blue[m.first], m.second) << "level " << m.first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, CurveTable,
    testing::Values(
        curve_case{"lifted_middle",
                   {{0, 0}, {128, 160}, {255, 255}},
                   {{0, 0}, {32, 41}, {64, 84}, {96, 124}, {128, 160}, {192, 212}, {224, 233}, {255, 255}}},
        curve_case{"straight_between_two_points",
                   {{64, 32}, {192, 224}},
                   {{0, 32}, {63, 32}, {64, 32}, {96, 80}, {128, 128}, {160, 176}, {192, 224}, {255, 224}}},
        // the slope changes sign at both interior points: both tangents are 0
        curve_case{"zigzag",
                   {{0, 0}, {100, 200}, {110, 50}, {255, 255}},
                   {{50, 125}, {100, 200}, {105, 125}, {110, 50}, {255, 255}}},
        // the two-term tangent lets the curve rise above every point
        curve_case{"overshoot", {{0, 0}, {10, 100}, {255, 110}}, {{10, 100}, {100, 163}, {200, 124}, {255, 110}}}),
    [](const testing::TestParamInfo<curve_case>& test) { return std::string(test.param.label); });

// The highest control point is only 110, so a peak of 164 can come from the interpolation alone. A
// change of the tangent rule would move the peak or its width.
TEST(Curves, TheOvershootPeaksAt164Between91And99) {
    const auto maps = shared_maps(points({{0, 0}, {10, 100}, {255, 110}}));
    const int peak = *std::max_element(maps.red.begin(), maps.red.end());
    EXPECT_EQ(peak, 164);
    // Comparing two truth values tests both directions: levels 91 to 99 must reach 164 and the
    // others must not.
    for (int level = 0; level < 256; ++level)
        EXPECT_EQ(maps.red[level] == 164, level >= 91 && level <= 99) << "level " << level;
}

TEST(Curves, IdentityAndInversion) {
    const auto same = shared_maps(points({{0, 0}, {255, 255}}));
    // Falling y values are allowed; only x has to increase.
    const auto inverted = shared_maps(points({{0, 255}, {255, 0}}));
    for (int level = 0; level < 256; ++level) {
        EXPECT_EQ(same.red[level], level);
        EXPECT_EQ(same.blue[level], level);
        EXPECT_EQ(inverted.red[level], 255 - level);
        EXPECT_EQ(inverted.green[level], 255 - level);
    }
}

TEST(Curves, EveryControlPointMapsOntoItsOwnLevel) {
    // Neighbouring x values such as 40 and 41, or 200 and 201, leave segments one level wide with
    // steep jumps, where an error at a segment border would show up at once.
    const curve c = points({{3, 250}, {40, 10}, {41, 200}, {90, 90}, {200, 91}, {201, 0}, {230, 255}});
    const auto maps = shared_maps(c);
    for (size_t k = 0; k < c.xs.size(); ++k) EXPECT_EQ(maps.red[c.xs[k]], c.ys[k]) << "point " << k;
    // Levels outside the points take the y of the nearest end: 0 to 2 get the 250 of x = 3, and
    // 231 to 255 the 255 of x = 230.
    EXPECT_EQ(maps.red[0], 250);
    EXPECT_EQ(maps.red[255], 255);
}

TEST(Curves, PerChannelModeReadsThreeCurvesInTurn) {
    // count 2: red identity, green inverted, blue the straight 64..192 curve
    const int xs[6] = {0, 255, 0, 255, 64, 192};
    // The count is per channel, so count 2 in mode 3 needs six entries in each array, laid out as
    // red, green and blue pairs.
    const int ys[6] = {0, 255, 255, 0, 32, 224};
    const auto maps = fixture::map_levels(
        [&](const char* in, const char* out) { return pixtune_curves(in, out, 2, xs, ys, 3); });
    for (int level = 0; level < 256; ++level) {
        EXPECT_EQ(maps.red[level], level);
        EXPECT_EQ(maps.green[level], 255 - level);
    }
    // 0 and 255 lie outside blue's points and take the end values; 96 and 160 lie on the slope of
    // 1.5.
    EXPECT_EQ(maps.blue[0], 32);
    EXPECT_EQ(maps.blue[96], 80);
    EXPECT_EQ(maps.blue[160], 176);
    EXPECT_EQ(maps.blue[255], 224);
}

// 64 is the largest count accepted; the shape cases below show 65 refused.
TEST(Curves, SixtyFourPointsAreAccepted) {
    curve c;
    for (int k = 0; k < 64; ++k) {
        c.xs.push_back(k * 4);
        c.ys.push_back(k * 4);
    }
    const auto maps = shared_maps(c);
    // The last point is 63 * 4 = 252, so the identity ends there and levels 253 to 255 stay at
    // 252.
    for (int level = 0; level < 256; ++level) EXPECT_EQ(maps.red[level], std::min(level, 252)) << level;
}

// ---- checks before the input is read: the input does not exist, so a
// reading failure would show if they ran later --------------------------------

struct shape_case {
    const char* label;
    // Passed on as it stands and not tied to the array length, so a case can claim 65 points or a
    // negative number.
    int count;
    bool null_xs, null_ys;
    int per_channel;
    const char* message;
};

void PrintTo(const shape_case& c, std::ostream* os) {
    *os << c.label << ": count " << c.count << ", xs " << (c.null_xs ? "NULL" : "set") << ", ys "
        << (c.null_ys ? "NULL" : "set") << ", per_channel " << c.per_channel << ": \"" << c.message << '"';
}

class CurvesShape : public testing::TestWithParam<shape_case> {};

TEST_P(CurvesShape, IsRefusedBeforeTheInputIsOpened) {
    const shape_case& c = GetParam();
    fixture::temp_dir dir;
    const std::string in = dir.path("missing.png"), out = dir.path("out.png");
    // Six entries are enough for two points in three channels. The case with 65 points relies on
    // the count being refused before a point is read.
    const int xs[6] = {0, 255, 0, 255, 0, 255}, ys[6] = {0, 255, 0, 255, 0, 255};
    EXPECT_EQ(pixtune_curves(in.c_str(), out.c_str(), c.count, c.null_xs ? nullptr : xs, c.null_ys ? nullptr : ys,
                             c.per_channel),
              0);
    EXPECT_EQ(std::string(pixtune_last_error()), c.message);
    // An empty directory shows that the refused call left neither an output nor a partial file.
    EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    InOrder, CurvesShape,
    testing::Values(
        shape_case{"null_xs", 2, true, false, 0, "curves: NULL curve points"},
        shape_case{"null_ys", 2, false, true, 0, "curves: NULL curve points"},
        shape_case{"null_points_before_count", 1, true, true, 5, "curves: NULL curve points"},
        shape_case{"one_point", 1, false, false, 0, "curves: need 2..64 control points, got 1"},
        shape_case{"sixty_five", 65, false, false, 0, "curves: need 2..64 control points, got 65"},
        shape_case{"negative", -2147483647 - 1, false, false, 0,
                   "curves: need 2..64 control points, got -2147483648"},
        shape_case{"count_before_channel_mode", 1, false, false, 5, "curves: need 2..64 control points, got 1"},
        shape_case{"channel_mode_1", 2, false, false, 1, "curves: per_channel must be 0 (shared) or 3 (RGB)"},
        shape_case{"channel_mode_minus_1", 2, false, false, -1,
                   "curves: per_channel must be 0 (shared) or 3 (RGB)"}),
    [](const testing::TestParamInfo<shape_case>& test) { return std::string(test.param.label); });

// Count 1, null points and mode 5 would each be refused too, so the message proves that the paths
// are tested first.
TEST(Curves, AMissingPathWinsOverMissingPoints) {
    fixture::temp_dir dir;
    const std::string path = dir.path("x.png");
    EXPECT_EQ(pixtune_curves(nullptr, path.c_str(), 1, nullptr, nullptr, 5), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), "curves: NULL input/output");
    EXPECT_EQ(pixtune_curves(path.c_str(), nullptr, 1, nullptr, nullptr, 5), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), "curves: NULL input/output");
}

// ---- checks of the points, after decoding ----------------------------------

struct point_case {
    const char* label;
    // Points per curve, as the call expects it: with per_channel 3 both vectors must hold three
    // times this many values.
    int count;
    int per_channel;
    std::vector<int> xs, ys;
    const char* message;
};

void print_ints(const std::vector<int>& values, std::ostream* os) {
    const char* separator = "";
    for (int v : values) {
        *os << separator << v;
        separator = ",";
    }
}

void PrintTo(const point_case& c, std::ostream* os) {
    *os << c.label << ": count " << c.count << ", per_channel " << c.per_channel << ", xs ";
    print_ints(c.xs, os);
    *os << ", ys ";
    print_ints(c.ys, os);
    *os << ": \"" << c.message << '"';
}

// Shared by the table below, so that a case shows at a glance which of the two rules wins.
constexpr const char* out_of_range = "curves: points must be in 0..255";
constexpr const char* not_increasing = "curves: x points must be strictly increasing";

class CurvesPoints : public testing::TestWithParam<point_case> {};

// Two runs with the same bad points place the check: a readable input gets the point message, a
// missing one the reading message. Points are therefore judged after decoding and before writing.
TEST_P(CurvesPoints, AreRefusedAfterDecodingAndWriteNothing) {
    const point_case& c = GetParam();
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png"), missing = dir.path("missing.png");
    // The shape arguments in the table are valid, so a decodable input is all that is needed to
    // reach the point checks.
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 128}})));
    EXPECT_EQ(pixtune_curves(in.c_str(), out.c_str(), c.count, c.xs.data(), c.ys.data(), c.per_channel), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), c.message);
    EXPECT_FALSE(fixture::exists(out));
    // with an unreadable input the reading failure is reported instead
    EXPECT_EQ(pixtune_curves(missing.c_str(), out.c_str(), c.count, c.xs.data(), c.ys.data(), c.per_channel), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), "curves: cannot read " + missing);
}

INSTANTIATE_TEST_SUITE_P(
    InOrder, CurvesPoints,
    testing::Values(
        point_case{"x_256", 2, 0, {0, 256}, {0, 255}, out_of_range},
        point_case{"x_minus_1", 2, 0, {-1, 255}, {0, 255}, out_of_range},
        point_case{"y_256", 2, 0, {0, 255}, {0, 256}, out_of_range},
        point_case{"y_minus_1", 2, 0, {0, 255}, {-1, 255}, out_of_range},
        point_case{"repeated_x", 4, 0, {0, 128, 128, 255}, {0, 10, 20, 255}, not_increasing},
        point_case{"falling_x", 2, 0, {200, 100}, {0, 255}, not_increasing},
        // every point is range-tested before the order is
        point_case{"range_before_order", 3, 0, {0, 300, 200}, {0, 1, 2}, out_of_range},
        point_case{"late_range_before_early_order", 3, 0, {10, 5, 20}, {0, 0, 999}, out_of_range},
        // red, green, blue in turn: green's order failure is reported before
        // blue's range failure
        point_case{"green_not_increasing", 2, 3, {0, 255, 9, 9, 0, 255}, {0, 255, 0, 255, 0, 255}, not_increasing},
        point_case{"green_before_blue", 2, 3, {0, 255, 9, 9, 0, 999}, {0, 255, 0, 255, 0, 255}, not_increasing},
        point_case{"blue_out_of_range", 2, 3, {0, 255, 0, 255, 0, 255}, {0, 255, 0, 255, 0, 256}, out_of_range}),
    [](const testing::TestParamInfo<point_case>& test) { return std::string(test.param.label); });

}  // namespace
