// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// The four pixels of the worked values, each with its own alpha.
const fixture::image worked_input =
    fixture::row({{255, 0, 0, 255}, {200, 100, 50, 128}, {100, 150, 200, 7}, {10, 20, 30, 0}});

// One row of the table: a saturation value and what the four pixels of worked_input become, in the
// same order.
struct saturation_case {
    int value;
    fixture::rgba expected[4];
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the parameter in
// failure output.
void PrintTo(const saturation_case& c, std::ostream* os) { *os << "saturation " << c.value; }

class SaturationWorkedValues : public testing::TestWithParam<saturation_case> {};

TEST_P(SaturationWorkedValues, MatchTheTable) {
    const saturation_case c = GetParam();
    const fixture::image out = fixture::through(
        worked_input, [&](const char* in, const char* o) { return pixtune_saturation(in, o, c.value); });
    ASSERT_EQ(out.width, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, 0), c.expected[x]) << "pixel " << x;
}

// Apart from -100, the rows scale HSV saturation by 1 + value / 100 and keep hue and largest
// channel. At -50, (200, 100, 50) goes from saturation 0.75 to 0.375, so the smallest channel
// becomes 200 * 0.625 = 125 and the middle one 150. At 100 the doubled 1.5 is capped at 1, which
// gives (200, 67, 0).
INSTANTIATE_TEST_SUITE_P(
    Table, SaturationWorkedValues,
    testing::Values(
        // -100 is the luma grey, not the HSV path: red gives 76, not 255.
        saturation_case{-100, {{76, 76, 76, 255}, {124, 124, 124, 128}, {141, 141, 141, 7}, {18, 18, 18, 0}}},
        saturation_case{-99, {{255, 252, 252, 255}, {200, 199, 199, 128}, {199, 200, 200, 7}, {30, 30, 30, 0}}},
        saturation_case{-50, {{255, 128, 128, 255}, {200, 150, 125, 128}, {150, 175, 200, 7}, {20, 25, 30, 0}}},
        saturation_case{50, {{255, 0, 0, 255}, {200, 67, 0, 128}, {50, 125, 200, 7}, {0, 15, 30, 0}}},
        // 100 drives every saturation of one half or more to full.
        saturation_case{100, {{255, 0, 0, 255}, {200, 67, 0, 128}, {0, 100, 200, 7}, {0, 15, 30, 0}}},
        saturation_case{0, {{255, 0, 0, 255}, {200, 100, 50, 128}, {100, 150, 200, 7}, {10, 20, 30, 0}}}),
    [](const testing::TestParamInfo<saturation_case>& test) {
        // Test names may hold only letters, digits and underscores, so the sign is spelled out:
        // -50 becomes value_minus_50.
        const int v = test.param.value;
        return "value_" + (v < 0 ? "minus_" + std::to_string(-v) : std::to_string(v));
    });

// A spread of colours with alpha varying, to compare whole images.
fixture::image colour_chart() {
    // Red, green and alpha peak at 252, 242 and 234 and fit a byte; blue would reach 3960 and is
    // wrapped with the remainder.
    return fixture::make(37, 23, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 11),
                             static_cast<unsigned char>((x * y * 5) % 256), static_cast<unsigned char>(x + y * 9)};
    });
}

TEST(Saturation, ZeroLeavesEveryPixelAsDecoded) {
    const fixture::image input = colour_chart();
    EXPECT_EQ(fixture::through(input, [](const char* in, const char* o) { return pixtune_saturation(in, o, 0); }),
              input);
}

TEST(Saturation, KeepsAlphaAndTheLargestChannel) {
    const fixture::image input = colour_chart();
    for (int value : {-100, -99, -37, 1, 64, 100}) {
        const fixture::image out =
            fixture::through(input, [&](const char* in, const char* o) { return pixtune_saturation(in, o, value); });
        // The loop below indexes out.pixels by the size of the input, so a result of another size
        // has to stop the test here.
        ASSERT_EQ(out.width, input.width) << value;
        // Pixels are four bytes each, R, G, B, A, so k + 3 is the alpha.
        for (size_t k = 0; k < input.pixels.size(); k += 4) {
            ASSERT_EQ(out.pixels[k + 3], input.pixels[k + 3]) << "alpha at byte " << k << ", value " << value;
            if (value == -100) continue;  // the luma grey does not keep the value
            // The largest channel is the HSV value, which a change of saturation alone must not
            // move.
            const auto top = [](const unsigned char* p) { return std::max({p[0], p[1], p[2]}); };
            ASSERT_EQ(top(&out.pixels[k]), top(&input.pixels[k])) << "byte " << k << ", value " << value;
        }
    }
}

TEST(Saturation, GreysWhiteAndBlackStayAtEveryValue) {
    for (int value = -100; value <= 100; ++value) {
        const auto maps = fixture::map_levels(
            [value](const char* in, const char* out) { return pixtune_saturation(in, out, value); });
        for (int level = 0; level < 256; ++level) {
            // ASSERT stops at the first wrong level; with 201 values, 256 levels and three
            // channels, EXPECT could print over 150,000 failures.
            ASSERT_EQ(maps.red[level], level) << "value " << value;
            ASSERT_EQ(maps.green[level], level) << "value " << value;
            ASSERT_EQ(maps.blue[level], level) << "value " << value;
        }
    }
}

TEST(Saturation, OutOfRangeAfterDecodeWritesNothing) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    // The input must decode, since the range check under test comes after decoding; an unreadable
    // file would give a different error.
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}})));
    for (int value : {101, -101, 2147483647, -2147483647 - 1}) {
        EXPECT_EQ(pixtune_saturation(in.c_str(), out.c_str(), value), 0);
        EXPECT_EQ(std::string(pixtune_last_error()),
                  "saturation: value " + std::to_string(value) + " out of range -100..+100");
        // Only the input may remain, so neither an output nor a leftover temporary file passes.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
    }
}

}  // namespace
