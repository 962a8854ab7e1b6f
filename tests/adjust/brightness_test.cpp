// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_brightness against worked values, over the whole level table at -100, 0 and 100,
// and for refusal of values outside that range. Each worked case names an adjustment, an input
// level and the level expected in red, green and blue alike. The expected numbers follow one
// pattern: value * 2.55 is cut toward zero, added to the level, and the sum is clamped to 0..255.
struct brightness_case {
    int value;
    int level;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// brightness_case.
void PrintTo(const brightness_case& c, std::ostream* os) {
    *os << "brightness " << c.value << ": level " << c.level << " -> " << c.expected;
}

// A negative number as "minus_N": a test name holds only letters, digits and '_'.
std::string signed_name(int value) { return value < 0 ? "minus_" + std::to_string(-value) : std::to_string(value); }

class BrightnessMapping : public testing::TestWithParam<brightness_case> {};

TEST_P(BrightnessMapping, MapsEveryChannelAlike) {
    const brightness_case c = GetParam();
    // The maps are indexed by input level, so one run would answer for all 256 levels; the case
    // reads a single entry.
    const auto maps = fixture::map_levels([&](const char* in, const char* out) {
        return pixtune_brightness(in, out, c.value);
    });
    EXPECT_EQ(maps.red[c.level], c.expected);
    EXPECT_EQ(maps.green[c.level], c.expected);
    EXPECT_EQ(maps.blue[c.level], c.expected);
}

// For -1 at level 100 the shift is -2.55 cut to -2, giving 98; cutting the sum 97.45 instead would
// give 97. For 50 the shift is 127, giving 227.
INSTANTIATE_TEST_SUITE_P(WorkedValues, BrightnessMapping,
                         testing::Values(brightness_case{100, 0, 255}, brightness_case{-100, 255, 0},
                                         brightness_case{-1, 1, 0}, brightness_case{-1, 100, 98},
                                         brightness_case{1, 254, 255}, brightness_case{1, 100, 102},
                                         brightness_case{20, 100, 151}, brightness_case{50, 100, 227},
                                         brightness_case{-50, 200, 73}, brightness_case{20, 220, 255},
                                         brightness_case{0, 37, 37}),
    [](const testing::TestParamInfo<brightness_case>& test) {
        // Level is part of the name because values repeat, and GoogleTest refuses duplicate names
        // in a suite.
        return "value_" + signed_name(test.param.value) + "_level_" + std::to_string(test.param.level);
    });

TEST(Brightness, WholeTableAtTheEnds) {
    const auto up = fixture::map_levels([](const char* in, const char* out) { return pixtune_brightness(in, out, 100); });
    const auto down = fixture::map_levels([](const char* in, const char* out) { return pixtune_brightness(in, out, -100); });
    const auto none = fixture::map_levels([](const char* in, const char* out) { return pixtune_brightness(in, out, 0); });
    for (int level = 0; level < 256; ++level) {
        EXPECT_EQ(up.red[level], 255);
        EXPECT_EQ(down.red[level], 0);
        EXPECT_EQ(none.red[level], level);
    }
}

TEST(Brightness, OutOfRangeAfterDecodeWritesNothing) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}})));
    // One step past each end, then the largest int, which would overflow if it were multiplied as
    // an int before the check.
    for (int value : {101, -101, 2147483647}) {
        EXPECT_EQ(pixtune_brightness(in.c_str(), out.c_str(), value), 0);
        EXPECT_EQ(std::string(pixtune_last_error()),
                  "brightness: value " + std::to_string(value) + " out of range -100..+100");
        EXPECT_FALSE(fixture::exists(out));
    }
}

}  // namespace
