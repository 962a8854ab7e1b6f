// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_levels, which stretches black..white to 0..255, clips what lies outside and then
// applies gamma. levels_maps() runs one setting over the level map, and worked values, clipping,
// the identity setting and whole tables are compared with it. The failure table fixes the order of
// the checks after decoding: range of the two points, then their order, then gamma.
fixture::level_maps levels_maps(int black, int white, float gamma) {
    return fixture::map_levels(
        [=](const char* in, const char* out) { return pixtune_levels(in, out, black, white, gamma); });
}

// Level 51 in 50..200 is 1 / 150 * 255 = 1.7, hence 2. At gamma 2, level 125 is the square root of
// 0.5 times 255, about 180.3, hence 180.
struct levels_case {
    int black, white;
    float gamma;
    int level;
    int expected;
};

void PrintTo(const levels_case& c, std::ostream* os) {
    *os << "levels " << c.black << ".." << c.white << " gamma " << c.gamma << ": level " << c.level << " -> "
        << c.expected;
}

// A number as a test name can hold it (letters, digits and '_'): -1 as
// "minus_1", 0.05 as "0p05".
std::string number_name(double value) {
    // Handled first because the sign of a NaN may be printed, and '-' is not allowed in a name.
    if (std::isnan(value)) return "nan";
    char text[32];
    // The magnitude is printed and the sign put back as a word below, so no '-' reaches the name.
    std::snprintf(text, sizeof text, "%g", value < 0 ? -value : value);
    std::string name(text);
    for (char& ch : name) {
        if (ch == '.') ch = 'p';
    }
    return value < 0 ? "minus_" + name : name;
}

class LevelsMapping : public testing::TestWithParam<levels_case> {};

TEST_P(LevelsMapping, MapsEveryChannelAlike) {
    const levels_case c = GetParam();
    const auto maps = levels_maps(c.black, c.white, c.gamma);
    // The level maps are indexed by input level, so one lookup per channel is enough for a case.
    EXPECT_EQ(maps.red[c.level], c.expected);
    EXPECT_EQ(maps.green[c.level], c.expected);
    EXPECT_EQ(maps.blue[c.level], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, LevelsMapping,
    testing::Values(levels_case{50, 200, 1.0f, 51, 2}, levels_case{50, 200, 1.0f, 100, 85},
                    levels_case{50, 200, 1.0f, 125, 128}, levels_case{50, 200, 1.0f, 150, 170},
                    levels_case{50, 200, 1.0f, 199, 253}, levels_case{50, 200, 2.0f, 125, 180},
                    // single-precision results: the exact quotients are 25.5 and 76.5
                    levels_case{0, 50, 1.0f, 5, 25}, levels_case{0, 50, 1.0f, 15, 76}),
    [](const testing::TestParamInfo<levels_case>& test) {
        const auto& c = test.param;
        // The ints widen to double for number_name, which prints them without a decimal point: 50
        // gives "50".
        return "black_" + number_name(c.black) + "_white_" + number_name(c.white) + "_gamma_" +
               number_name(c.gamma) + "_level_" + number_name(c.level);
    });

TEST(Levels, EverythingOutsideTheRangeIsClipped) {
    const auto maps = levels_maps(50, 200, 1.0f);
    // Both ends belong to the clipped part: the black point itself maps to 0 and the white point
    // to 255.
    for (int level = 0; level <= 50; ++level) EXPECT_EQ(maps.red[level], 0) << level;
    for (int level = 200; level < 256; ++level) EXPECT_EQ(maps.red[level], 255) << level;
    // The narrowest range allowed has no level between its ends, so the table is a single step and
    // the divisor is 1.
    const auto narrow = levels_maps(254, 255, 1.0f);
    for (int level = 0; level <= 254; ++level) EXPECT_EQ(narrow.red[level], 0) << level;
    EXPECT_EQ(narrow.red[255], 255);
}

TEST(Levels, FullRangeAndGammaOneLeaveEveryLevelUnchanged) {
    const auto maps = levels_maps(0, 255, 1.0f);
    for (int level = 0; level < 256; ++level) {
        EXPECT_EQ(maps.red[level], level);
        EXPECT_EQ(maps.green[level], level);
        EXPECT_EQ(maps.blue[level], level);
    }
}

// Every entry against the exact stretch and power law; entries within a hair
// of a half are only held to their two neighbours.
TEST(Levels, WholeTableFollowsTheStretchAndPowerLaw) {
    struct setting {
        int black, white;
        float gamma;
    };
    // The settings mix wide and narrow ranges with gammas on both sides of 1, both gamma limits
    // included.
    for (const setting s : {setting{50, 200, 1.0f}, setting{16, 235, 2.2f}, setting{0, 128, 0.5f},
                            setting{100, 110, 0.1f}, setting{3, 250, 5.0f}}) {
        const auto maps = levels_maps(s.black, s.white, s.gamma);
        for (int level = 0; level < 256; ++level) {
            // The cast comes before the division; with ints alone the quotient would lose its
            // fraction.
            double t = static_cast<double>(level - s.black) / (s.white - s.black);
            // Clipping has to come before pow, because a negative base with a fractional exponent
            // gives NaN. With 100..110, level 90 would be -1 and becomes 0.
            t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
            const double exact = std::pow(t, 1.0 / static_cast<double>(s.gamma)) * 255.0;
            const double below = std::floor(exact);
            const int got = maps.red[level];
            const std::string where = std::to_string(s.black) + ".." + std::to_string(s.white) + " level " +
                                      std::to_string(level);
            // With 50..200 and gamma 1, level 125 is exactly 127.5, so both 127 and 128 pass here,
            // while the worked table insists on 128.
            if (std::fabs(exact - below - 0.5) < 1e-3)
                EXPECT_TRUE(got == below || got == below + 1) << where;
            else
                EXPECT_EQ(got, static_cast<int>(std::floor(exact + 0.5))) << where;
            // Green and blue are held to red's entry, even where red was allowed two values.
            EXPECT_EQ(maps.green[level], got) << where;
            EXPECT_EQ(maps.blue[level], got) << where;
        }
    }
}

// Several cases break more than one rule on purpose; the message then tells which check ran first.
struct levels_failure {
    int black, white;
    float gamma;
    const char* message;
};

void PrintTo(const levels_failure& c, std::ostream* os) {
    *os << "levels " << c.black << ".." << c.white << " gamma " << c.gamma << ": \"" << c.message << '"';
}

class LevelsFailure : public testing::TestWithParam<levels_failure> {};

TEST_P(LevelsFailure, AfterDecodeWritesNothing) {
    const levels_failure c = GetParam();
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    // A readable input is needed to get past decoding to the checks under test.
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}})));
    EXPECT_EQ(pixtune_levels(in.c_str(), out.c_str(), c.black, c.white, c.gamma), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), c.message);
    EXPECT_FALSE(fixture::exists(out));
}

// Expected even when gamma is wrong too, as in 256, 300, 9, or when white is also below black, as
// in 300, 10.
constexpr const char* range = "levels: black/white point out of range 0..255";
// Equal points are refused as well: 100 and 100 would leave a range of zero to divide by. This
// message comes before the one for gamma, as 200, 100, 9 shows.
constexpr const char* order = "levels: white point must be > black point";

INSTANTIATE_TEST_SUITE_P(
    InOrder, LevelsFailure,
    testing::Values(levels_failure{300, 10, 1.0f, range}, levels_failure{-1, 100, 1.0f, range},
                    levels_failure{0, 256, 1.0f, range}, levels_failure{256, 300, 9.0f, range},
                    levels_failure{10, -1, 9.0f, range}, levels_failure{100, 100, 1.0f, order},
                    levels_failure{200, 100, 9.0f, order}, levels_failure{255, 0, 1.0f, order},
                    levels_failure{0, 255, 9.0f, "levels: gamma 9 out of range 0.1..5.0"},
                    levels_failure{0, 255, 0.05f, "levels: gamma 0.05 out of range 0.1..5.0"},
                    levels_failure{0, 255, 0.0f, "levels: gamma 0 out of range 0.1..5.0"},
                    levels_failure{0, 255, std::nanf(""), "levels: gamma nan out of range 0.1..5.0"}),
    [](const testing::TestParamInfo<levels_failure>& test) {
        const auto& c = test.param;
        // No level takes part here, so black, white and gamma together must be unique in the
        // table.
        return "black_" + number_name(c.black) + "_white_" + number_name(c.white) + "_gamma_" +
               number_name(c.gamma);
    });

// The limits are inclusive, and 0 and 255 are fixed points of the power law at both of them.
TEST(Levels, TheEndsOfTheGammaRangeAreAccepted) {
    for (float gamma : {0.1f, 5.0f}) {
        const auto maps = levels_maps(0, 255, gamma);
        EXPECT_EQ(maps.red[0], 0);
        EXPECT_EQ(maps.red[255], 255);
    }
}

}  // namespace
