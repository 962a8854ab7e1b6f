// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// One worked value: a pixel before and after a white balance at the given temperature. Alpha is
// part of both pixels, so each row also states that it must come through unchanged.
struct balance_case {
    int temperature;
    fixture::rgba pixel;
    fixture::rgba expected;
};

// The unary plus promotes each unsigned char to int; without it the stream would write 100 as the
// letter 'd'.
void print_pixel(const fixture::rgba& p, std::ostream* os) {
    *os << '(' << +p[0] << ", " << +p[1] << ", " << +p[2] << ", " << +p[3] << ')';
}

// GoogleTest finds this by argument-dependent lookup when a case fails, so it has to stay in the
// namespace of balance_case.
void PrintTo(const balance_case& c, std::ostream* os) {
    *os << "white balance " << c.temperature << ": ";
    print_pixel(c.pixel, os);
    *os << " -> ";
    print_pixel(c.expected, os);
}

// A negative number as "minus_N": a test name holds only letters, digits and '_'.
std::string signed_name(int value) { return value < 0 ? "minus_" + std::to_string(-value) : std::to_string(value); }

class WhiteBalanceWorkedValues : public testing::TestWithParam<balance_case> {};

TEST_P(WhiteBalanceWorkedValues, MatchTheTable) {
    const balance_case c = GetParam();
    const fixture::image out = fixture::through(fixture::row({c.pixel}), [&](const char* in, const char* o) {
        return pixtune_white_balance(in, o, c.temperature);
    });
    // Fatal, because the next line reads pixel (0, 0).
    ASSERT_EQ(out.width, 1);
    EXPECT_EQ(out.at(0, 0), c.expected);
}

// The rows fit factors of 1 + t/25 for red and 1 - t/25 for blue, rounded and held to 0..255. At
// 10 they are 1.4 and 0.6: red 200 gives 280, stored as 255, and blue 100 gives 60. At 1, blue 255
// gives 244.8, stored as 245. At -50, red has the factor -1 and ends at 0, while blue 1 becomes 3.
INSTANTIATE_TEST_SUITE_P(
    Table, WhiteBalanceWorkedValues,
    testing::Values(balance_case{10, {100, 100, 100, 255}, {140, 100, 60, 255}},
                    balance_case{10, {200, 150, 100, 128}, {255, 150, 60, 128}},
                    balance_case{-10, {100, 100, 100, 7}, {60, 100, 140, 7}},
                    balance_case{-10, {255, 255, 255, 0}, {153, 255, 255, 0}},
                    balance_case{1, {255, 255, 255, 200}, {255, 255, 245, 200}},
                    balance_case{25, {100, 100, 100, 255}, {200, 100, 0, 255}},
                    balance_case{-25, {100, 100, 100, 255}, {0, 100, 200, 255}},
                    balance_case{50, {100, 100, 100, 255}, {255, 100, 0, 255}},
                    balance_case{-50, {1, 1, 1, 255}, {0, 1, 3, 255}},
                    balance_case{0, {12, 34, 56, 78}, {12, 34, 56, 78}}),
    [](const testing::TestParamInfo<balance_case>& test) {
        // Names must be unique within the suite. Alpha is not part of the name, so two rows
        // differing only in alpha would clash.
        const auto& c = test.param;
        return "temperature_" + signed_name(c.temperature) + "_pixel_" + std::to_string(c.pixel[0]) + "_" +
               std::to_string(c.pixel[1]) + "_" + std::to_string(c.pixel[2]);
    });

// Green never moves; at 25 and beyond blue is cleared at every level, at -25
// and beyond red is.
TEST(WhiteBalance, FactorsOfZeroOrBelowClearTheirChannel) {
    // At 25 in either direction the falling factor is exactly 0; at 26 and 50 it is negative, so
    // the result must stop at 0 and not wrap.
    for (int temperature : {25, 26, 50, -25, -26, -50}) {
        const auto maps = fixture::map_levels(
            [temperature](const char* in, const char* out) { return pixtune_white_balance(in, out, temperature); });
        const auto& cleared = temperature > 0 ? maps.blue : maps.red;
        for (int level = 0; level < 256; ++level) {
            ASSERT_EQ(cleared[level], 0) << "temperature " << temperature << ", level " << level;
            ASSERT_EQ(maps.green[level], level) << "temperature " << temperature;
        }
    }
}

TEST(WhiteBalance, OppositeTemperaturesMirrorRedAndBlue) {
    // Starts at 1, since 0 is its own mirror.
    for (int temperature = 1; temperature <= 50; ++temperature) {
        const auto warm = fixture::map_levels(
            [temperature](const char* in, const char* out) { return pixtune_white_balance(in, out, temperature); });
        const auto cool = fixture::map_levels(
            [temperature](const char* in, const char* out) { return pixtune_white_balance(in, out, -temperature); });
        EXPECT_EQ(warm.red, cool.blue) << temperature;
        EXPECT_EQ(warm.blue, cool.red) << temperature;
        // Equality of the mirrored maps would also hold if both directions were swapped or did
        // nothing. These two fix the direction: at temperature 1, blue 200 becomes 192.
        EXPECT_GE(warm.red[200], 200);
        EXPECT_LT(warm.blue[200], 200);
    }
}

TEST(WhiteBalance, ZeroLeavesEveryPixelAsDecoded) {
    // The product x * y reaches 336 and wraps in the cast, and alpha starts at 0, so fully
    // transparent pixels are compared too.
    const fixture::image input = fixture::make(29, 13, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 9), static_cast<unsigned char>(y * 19),
                             static_cast<unsigned char>(x * y), static_cast<unsigned char>(x + y * 7)};
    });
    EXPECT_EQ(
        fixture::through(input, [](const char* in, const char* out) { return pixtune_white_balance(in, out, 0); }),
        input);
}

TEST(WhiteBalance, OutOfRangeAfterDecodeWritesNothing) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}})));
    // The first value past each limit, then both ends of int. The lowest is written as a
    // subtraction because 2147483648 does not fit an int.
    for (int temperature : {51, -51, 2147483647, -2147483647 - 1}) {
        EXPECT_EQ(pixtune_white_balance(in.c_str(), out.c_str(), temperature), 0);
        EXPECT_EQ(std::string(pixtune_last_error()),
                  "white_balance: temperature " + std::to_string(temperature) + " out of range -50..+50");
        // The directory is shared by all four calls, so a file left behind by one of them, under
        // whatever name, shows up here.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
    }
}

TEST(WhiteBalance, SuccessEmptiesTheErrorTextAndWritesTheOutputFormat) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.bmp");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{100, 100, 100, 128}})));
    // Fails on purpose first, so that the empty text checked below comes from the successful call.
    ASSERT_EQ(pixtune_white_balance(nullptr, nullptr, 0), 0);
    EXPECT_EQ(pixtune_white_balance(in.c_str(), out.c_str(), 10), 1);
    EXPECT_STREQ(pixtune_last_error(), "");
    const std::vector<unsigned char> bytes = fixture::read_bytes(out);
    ASSERT_GE(bytes.size(), 2u);
    // The input is a PNG, so a BMP signature shows that the format followed the output's name.
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(fixture::read_image(out).at(0, 0), (fixture::rgba{140, 100, 60, 128}));
}

}  // namespace
