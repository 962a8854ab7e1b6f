// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// The nine values in parameter order: shadows, midtones, highlights, each red,
// green, blue.
using nine = std::array<int, 9>;
// Checks pixtune_color_balance, which shifts each channel by nine adjustments weighted by the
// channel's own level. The enumerators index the array of nine, so position / 3 is the tonal range
// and position % 3 the channel; the tests rely on that order when they compare a position with MR
// and HR. Worked pixels check mixed ranges, ramps and rounding, while level maps sweep all 256
// levels to check where each range acts. The last tests cover the all-zero case and the limits of
// the arguments.
enum { SR, SG, SB, MR, MG, MB, HR, HG, HB };

// The braces set all nine values to 0 before one is filled in, so any change in the output comes
// from that position alone.
nine only(int position, int value) {
    nine v{};
    v[position] = value;
    return v;
}

// Spreads the array over the nine parameters and passes the library's result on: 1 on success, 0
// on refusal.
int balance(const char* in, const char* out, const nine& v) {
    return pixtune_color_balance(in, out, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

fixture::image balanced(const fixture::image& input, const nine& v) {
    return fixture::through(input, [&](const char* in, const char* out) { return balance(in, out, v); });
}

// Suits tests that sweep levels, where balanced suits tests of particular pixels; both go through
// balance.
fixture::level_maps balanced_levels(const nine& v) {
    return fixture::map_levels([&](const char* in, const char* out) { return balance(in, out, v); });
}

struct balance_case {
    nine values;
    fixture::rgba pixel;
    fixture::rgba expected;
};

// Indexed by the same positions as the enum, so the two lists must keep the same order.
const char* const value_names[] = {"SR", "SG", "SB", "MR", "MG", "MB", "HR", "HG", "HB"};

// The values that are not 0 and the pixel, e.g. "MR_minus_20_pixel_10_200_128".
std::string case_name(const balance_case& c) {
    // Builds a name from letters, digits and underscores only, which is why a minus sign is
    // spelled out. Alpha is not part of it, so two cases that differ only in alpha would get the
    // same name, and GoogleTest refuses duplicates.
    std::string name;
    for (int k = 0; k < 9; ++k) {
        if (c.values[k] == 0) continue;
        name += value_names[k] +
                (c.values[k] < 0 ? "_minus_" + std::to_string(-c.values[k]) : "_" + std::to_string(c.values[k]));
        name += "_";
    }
    return name + "pixel_" + std::to_string(c.pixel[0]) + "_" + std::to_string(c.pixel[1]) + "_" +
           std::to_string(c.pixel[2]);
}

// The unary plus promotes each byte to int; without it the stream would print characters instead
// of numbers.
void print_pixel(const fixture::rgba& p, std::ostream* os) {
    *os << '(' << +p[0] << ", " << +p[1] << ", " << +p[2] << ", " << +p[3] << ')';
}

void PrintTo(const balance_case& c, std::ostream* os) {
    *os << "color balance";
    // A space before the first value printed, a comma before each later one, whichever positions
    // are skipped.
    const char* separator = " ";
    for (int k = 0; k < 9; ++k) {
        if (c.values[k] == 0) continue;
        *os << separator << value_names[k] << ' ' << c.values[k];
        separator = ", ";
    }
    *os << ": ";
    print_pixel(c.pixel, os);
    *os << " -> ";
    print_pixel(c.expected, os);
}

class ColorBalanceWorkedExamples : public testing::TestWithParam<balance_case> {};

TEST_P(ColorBalanceWorkedExamples, MatchTheTable) {
    const balance_case c = GetParam();
    // A one-pixel image is enough because each channel's weights depend only on that channel's
    // level; the expected pixel includes alpha, which has to come back unchanged.
    const fixture::image out = balanced(fixture::row({c.pixel}), c.values);
    ASSERT_EQ(out.width, 1);
    EXPECT_EQ(out.at(0, 0), c.expected);
}

// An adjustment for one channel counts positively there and negatively in the other two. With 30,
// -20, 10 in the shadows at level 40, red gets 30 + 20 - 10 = 40, a shift of 102, giving 142;
// green gets -60, a shift of -153, clamped to 0; blue gets 0 and stays 40. On a ramp the weight is
// the distance from its end over 40: SR 10 at level 100 gives 27 / 40 * 25.5 = 17.2, so 117 and
// 83. Results are clamped to 0..255.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorBalanceWorkedExamples,
    testing::Values(
        balance_case{only(SR, 100), {0, 0, 0, 255}, {255, 0, 0, 255}},
        balance_case{only(SR, 100), {128, 128, 128, 128}, {128, 128, 128, 128}},
        balance_case{only(MG, 50), {100, 100, 100, 7}, {0, 215, 0, 7}},
        balance_case{only(HB, -100), {255, 255, 255, 0}, {255, 255, 0, 0}},
        balance_case{only(MR, 20), {127, 127, 127, 255}, {178, 76, 76, 255}},
        balance_case{only(MR, 20), {128, 128, 128, 255}, {179, 77, 77, 255}},
        balance_case{only(SR, 10), {100, 100, 100, 255}, {117, 83, 83, 255}},
        balance_case{only(HR, 10), {150, 150, 150, 255}, {164, 136, 136, 255}},
        balance_case{only(MR, 10), {200, 100, 50, 255}, {220, 77, 50, 255}},
        // One pixel, three tonal ranges: red counts as shadows, green as
        // highlights and midtones, blue as midtones.
        balance_case{only(SR, 20), {10, 200, 128, 90}, {61, 200, 128, 90}},
        balance_case{only(MR, 20), {10, 200, 128, 90}, {10, 160, 77, 90}},
        balance_case{only(HR, 20), {10, 200, 128, 90}, {10, 149, 128, 90}},
        // Equal values for all three channels do not cancel.
        balance_case{{10, 10, 10, 0, 0, 0, 0, 0, 0}, {50, 50, 50, 255}, {24, 24, 24, 255}},
        balance_case{{-10, -10, -10, 0, 0, 0, 0, 0, 0}, {50, 50, 50, 255}, {76, 76, 76, 255}},
        balance_case{{30, -20, 10, 0, 0, 0, 0, 0, 0}, {40, 40, 40, 255}, {142, 0, 40, 255}},
        balance_case{{5, 0, 0, 5, 0, 0, 5, 0, 0}, {96, 96, 96, 255}, {116, 76, 76, 255}},
        balance_case{{0, 0, 0, 0, 0, 0, 100, 100, 100}, {255, 255, 255, 255}, {0, 0, 0, 255}},
        // The ends of the midtones and highlights ramps.
        balance_case{only(MR, 100), {64, 64, 64, 255}, {64, 64, 64, 255}},
        balance_case{only(MR, 100), {65, 65, 65, 255}, {71, 59, 59, 255}},
        balance_case{only(MR, 100), {230, 230, 230, 255}, {236, 224, 224, 255}},
        balance_case{only(MR, 100), {231, 231, 231, 255}, {231, 231, 231, 255}},
        balance_case{only(HR, 100), {128, 128, 128, 255}, {128, 128, 128, 255}},
        balance_case{only(HR, 100), {129, 129, 129, 255}, {135, 123, 123, 255}},
        balance_case{only(HR, 100), {168, 168, 168, 255}, {255, 0, 0, 255}},
        // The ramps divide by 40 (multiplying by 0.025 gives green 121), and
        // blue subtracts the sum of red's and green's range sums (subtracting
        // them one by one gives 194).
        balance_case{{0, 0, 34, -48, 0, 0, 0, 0, 0}, {95, 95, 95, 255}, {0, 120, 255, 255}},
        balance_case{{0, 0, 0, -100, 0, 0, 0, -2, -42}, {219, 219, 219, 255}, {255, 255, 193, 255}}),
    [](const testing::TestParamInfo<balance_case>& test) { return case_name(test.param); });

// At full weight a byte moves by the adjustment times 2.55, rounded half away
// from zero; the other two channels move the opposite way.
TEST(ColorBalance, ShiftAtFullWeight) {
    // Several products end in a half: 10 gives 25.5, hence 26, and 50 gives 127.5, hence 128.
    const int adjustment[] = {1, 2, 5, 10, 20, 30, 50, 70, 99, 100};
    const int shift[] = {3, 5, 13, 26, 51, 77, 128, 179, 252, 255};
    for (int k = 0; k < 10; ++k) {
        // Level 0 has full shadows weight and leaves room only upward, so a positive value shows
        // in red and a negative one in green and blue, while the opposite moves clamp at 0.
        const fixture::image input = fixture::row({{0, 0, 0, 255}});
        EXPECT_EQ(balanced(input, only(SR, adjustment[k])).at(0, 0),
                  (fixture::rgba{static_cast<unsigned char>(shift[k]), 0, 0, 255}))
            << adjustment[k];
        EXPECT_EQ(balanced(input, only(SR, -adjustment[k])).at(0, 0),
                  (fixture::rgba{0, static_cast<unsigned char>(shift[k]), static_cast<unsigned char>(shift[k]), 255}))
            << -adjustment[k];
    }
}

// Which levels each range reaches: whatever the channel, a shadows value
// leaves 127..255 alone, a midtones value 0..64 and 231..255, a highlights
// value 0..128.
TEST(ColorBalance, EachRangeReachesOnlyItsLevels) {
    for (int position = 0; position < 9; ++position) {
        // One moderate value and one at the limit: even the strongest shift has to vanish outside
        // the range.
        for (int value : {37, -100}) {
            const auto maps = balanced_levels(only(position, value));
            for (int level = 0; level < 256; ++level) {
                // Positions 0..2 are shadows, 3..5 midtones and 6..8 highlights.
                const bool reached = position < MR   ? level <= 126
                                     : position < HR ? level >= 65 && level <= 230
                                                     : level >= 129;
                // Only the levels that must stay put are asserted here; how far the others move is
                // left to the other tests.
                if (reached) continue;
                ASSERT_EQ(maps.red[level], level) << "position " << position << ", value " << value;
                ASSERT_EQ(maps.green[level], level) << "position " << position << ", value " << value;
                ASSERT_EQ(maps.blue[level], level) << "position " << position << ", value " << value;
            }
        }
    }
}

// Inside its levels a range moves every channel, at full weight by the whole
// shift: 10 moves its own channel by +26 and the two others by -26.
TEST(ColorBalance, AFullWeightRangeMovesAllThreeChannels) {
    struct span {
        int position, first, last;
    };
    // These spans are narrower than the ranges. 87, 104, 191 and 168 are where the ramps reach
    // full weight, for example (127 - 87) / 40 = 1. 26 and 229 keep the shift from clamping: 26 -
    // 26 = 0 and 229 + 26 = 255.
    for (const span s : {span{SR, 26, 87}, span{SG, 26, 87}, span{SB, 26, 87}, span{MR, 104, 191},
                         span{MG, 104, 191}, span{MB, 104, 191}, span{HR, 168, 229}, span{HG, 168, 229},
                         span{HB, 168, 229}}) {
        const auto maps = balanced_levels(only(s.position, 10));
        const int channel = s.position % 3;
        for (int level = s.first; level <= s.last; ++level) {
            ASSERT_EQ(maps.red[level], level + (channel == 0 ? 26 : -26)) << s.position << " " << level;
            ASSERT_EQ(maps.green[level], level + (channel == 1 ? 26 : -26)) << s.position << " " << level;
            ASSERT_EQ(maps.blue[level], level + (channel == 2 ? 26 : -26)) << s.position << " " << level;
        }
    }
}

TEST(ColorBalance, AllZeroLeavesEveryPixelAsDecoded) {
    // The product x * y * 3 passes 255 and wraps modulo 256 in the cast, which spreads blue over
    // more levels.
    const fixture::image input = fixture::make(41, 11, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 6), static_cast<unsigned char>(y * 23),
                             static_cast<unsigned char>(x * y * 3), static_cast<unsigned char>(255 - x - y)};
    });
    EXPECT_EQ(balanced(input, nine{}), input);
}

TEST(ColorBalance, OutOfRangeInAnyPositionAfterDecodeWritesNothing) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}})));
    for (int position = 0; position < 9; ++position) {
        for (int bad : {101, -101, 2147483647}) {
            // The other eight values sit exactly on the limits, so the refusal can only come from
            // the one replaced.
            nine v = {100, -100, 100, -100, 100, -100, 100, -100, 100};
            v[position] = bad;
            EXPECT_EQ(balance(in.c_str(), out.c_str(), v), 0);
            EXPECT_EQ(std::string(pixtune_last_error()), "color_balance: values must be in -100..100");
            // Listing the directory also catches a stray temporary file, which testing for out.png
            // alone would miss.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
        }
    }
    // The same limits without a bad value are accepted, and success leaves an empty message
    // although the calls before it failed. This has to come after the loop, whose listing allows
    // no output file.
    EXPECT_EQ(balance(in.c_str(), out.c_str(), {100, -100, 100, -100, 100, -100, 100, -100, 100}), 1);
    EXPECT_STREQ(pixtune_last_error(), "");
}

}  // namespace
