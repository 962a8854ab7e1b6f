// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_contrast through its files, return value and error text. The table cases run a
// one-value contrast over a level map and compare one level in red, green and blue. Two plain
// tests cover the settings with a simple closed result and the refusal of values beyond
// -100..+100.
struct contrast_case {
    int value;
    int level;
    int expected;
};

void PrintTo(const contrast_case& c, std::ostream* os) {
    *os << "contrast " << c.value << ": level " << c.level << " -> " << c.expected;
}

// A negative number as "minus_N": a test name holds only letters, digits and '_'.
std::string signed_name(int value) { return value < 0 ? "minus_" + std::to_string(-value) : std::to_string(value); }

class ContrastMapping : public testing::TestWithParam<contrast_case> {};

TEST_P(ContrastMapping, MapsEveryChannelAlike) {
    const contrast_case c = GetParam();
    // The expected values fit (level - 128) * (1 + value / 100) + 128, rounded and clipped: 100
    // takes 65 to 2 and 192 to 256, held at 255; -50 takes 127 to 127.5, so 128.
    const auto maps = fixture::map_levels([&](const char* in, const char* out) {
        return pixtune_contrast(in, out, c.value);
    });
    EXPECT_EQ(maps.red[c.level], c.expected);
    EXPECT_EQ(maps.green[c.level], c.expected);
    EXPECT_EQ(maps.blue[c.level], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, ContrastMapping,
    testing::Values(contrast_case{100, 64, 0}, contrast_case{100, 65, 2}, contrast_case{100, 127, 126},
                    contrast_case{100, 128, 128}, contrast_case{100, 129, 130}, contrast_case{100, 191, 254},
                    contrast_case{100, 192, 255}, contrast_case{-50, 0, 64}, contrast_case{-50, 127, 128},
                    contrast_case{-50, 128, 128}, contrast_case{-50, 255, 192},
                    // the factor for 10 is the float nearest 1.1, slightly above it
                    contrast_case{10, 13, 2}, contrast_case{10, 23, 13}, contrast_case{10, 33, 24},
                    contrast_case{10, 43, 35}),
    [](const testing::TestParamInfo<contrast_case>& test) {
        // Value and level together must stay unique in the table, since gtest rejects duplicate
        // test names.
        return "value_" + signed_name(test.param.value) + "_level_" + std::to_string(test.param.level);
    });

TEST(Contrast, MinusHundredGivesMidGreyAndZeroChangesNothing) {
    const auto flat = fixture::map_levels([](const char* in, const char* out) { return pixtune_contrast(in, out, -100); });
    const auto none = fixture::map_levels([](const char* in, const char* out) { return pixtune_contrast(in, out, 0); });
    for (int level = 0; level < 256; ++level) {
        EXPECT_EQ(flat.red[level], 128);
        EXPECT_EQ(none.red[level], level);
    }
}

TEST(Contrast, OutOfRangeAfterDecodeWritesNothing) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    // The input has to decode, or a reading error would hide the range check.
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}})));
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int. Both
    // near misses, 101 and -101, pin the limits.
    for (int value : {101, -101, -2147483647 - 1}) {
        EXPECT_EQ(pixtune_contrast(in.c_str(), out.c_str(), value), 0);
        EXPECT_EQ(std::string(pixtune_last_error()),
                  "contrast: value " + std::to_string(value) + " out of range -100..+100");
        EXPECT_FALSE(fixture::exists(out));
    }
}

}  // namespace
