// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_hue, which turns the hue by whole degrees and keeps alpha. The table compares
// these four pixels, whose alphas differ, with worked results at several angles. The remaining
// tests use rotated() on a larger chart to show that angles count modulo 360, that whole turns
// change nothing and that the full int range is accepted, while a sweep of level maps shows greys
// staying put.
const fixture::image worked_input =
    fixture::row({{255, 0, 0, 7}, {200, 100, 50, 128}, {100, 150, 200, 255}, {10, 20, 30, 0}});

struct hue_case {
    int degrees;
    // One result per pixel of worked_input, in the same order. One degree moves a channel by a
    // sixtieth of the pixel's spread: 255 / 60 = 4.25 makes red (255, 4, 0), while 20 / 60 is too
    // little to change (10, 20, 30).
    fixture::rgba expected[4];
};

void PrintTo(const hue_case& c, std::ostream* os) { *os << "hue " << c.degrees; }

class HueWorkedValues : public testing::TestWithParam<hue_case> {};

TEST_P(HueWorkedValues, MatchTheTable) {
    const hue_case c = GetParam();
    const fixture::image out =
        fixture::through(worked_input, [&](const char* in, const char* o) { return pixtune_hue(in, o, c.degrees); });
    // Stops before the loop reads four pixels from an image that does not have them.
    ASSERT_EQ(out.width, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, 0), c.expected[x]) << "pixel " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HueWorkedValues,
    testing::Values(
        hue_case{1, {{255, 4, 0, 7}, {200, 103, 50, 128}, {100, 148, 200, 255}, {10, 20, 30, 0}}},
        hue_case{60, {{255, 255, 0, 7}, {150, 200, 50, 128}, {150, 100, 200, 255}, {20, 10, 30, 0}}},
        hue_case{120, {{0, 255, 0, 7}, {50, 200, 100, 128}, {200, 100, 150, 255}, {30, 10, 20, 0}}},
        hue_case{180, {{0, 255, 255, 7}, {50, 150, 200, 128}, {200, 150, 100, 255}, {30, 20, 10, 0}}},
        hue_case{-1, {{255, 0, 4, 7}, {200, 97, 50, 128}, {100, 152, 200, 255}, {10, 20, 30, 0}}},
        hue_case{-90, {{128, 0, 255, 7}, {175, 50, 200, 128}, {100, 200, 100, 255}, {10, 30, 10, 0}}}),
    [](const testing::TestParamInfo<hue_case>& test) {
        // The sign is spelled out because '-' is not allowed in a test name.
        const int d = test.param.degrees;
        return "degrees_" + (d < 0 ? "minus_" + std::to_string(-d) : std::to_string(d));
    });

// The factors keep red, green and alpha within a byte (at most 240, 255 and 138), and blue is
// wrapped by % 256, so the casts lose nothing.
fixture::image colour_chart() {
    return fixture::make(41, 19, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 6), static_cast<unsigned char>(255 - y * 13),
                             static_cast<unsigned char>((x * y * 3) % 256), static_cast<unsigned char>(x * 3 + y)};
    });
}

fixture::image rotated(const fixture::image& input, int degrees) {
    return fixture::through(input, [degrees](const char* in, const char* o) { return pixtune_hue(in, o, degrees); });
}

TEST(Hue, WholeTurnsLeaveEveryPixelAsDecoded) {
    const fixture::image input = colour_chart();
    for (int degrees : {0, 360, -360, 720, -2147483520})  // the last is -5965232 turns
        EXPECT_EQ(rotated(input, degrees), input) << degrees;
}

TEST(Hue, AnglesActModuloOneTurn) {
    const fixture::image input = colour_chart();
    const struct {
        // INT_MAX is 5965232 * 360 + 127. INT_MIN leaves a remainder of -128, which becomes 232
        // after adding a turn.
        int degrees, same_as;
    } cases[] = {{361, 1}, {-1, 359}, {-90, 270}, {420, 60}, {INT_MAX, 127}, {INT_MIN, 232}, {INT_MIN + 1, 233}};
    for (const auto& c : cases) {
        const fixture::image a = rotated(input, c.degrees), b = rotated(input, c.same_as);
        ASSERT_EQ(a.width, input.width) << c.degrees;
        EXPECT_EQ(a, b) << c.degrees << " and " << c.same_as;
        // Without this, a call that ignored the angle would pass, since both results would equal
        // the input.
        EXPECT_FALSE(a == input) << c.degrees;
    }
}

TEST(Hue, GreysWhiteAndBlackStayAtEveryAngle) {
    // One image holds every grey level (alpha varying) and runs through each
    // angle of the turn.
    for (int degrees = 1; degrees < 360; ++degrees) {
        // ASSERT in the loop below ends the sweep at the first wrong level, so a fault does not
        // repeat over 359 angles.
        const auto maps =
            fixture::map_levels([degrees](const char* in, const char* out) { return pixtune_hue(in, out, degrees); });
        for (int level = 0; level < 256; ++level) {
            ASSERT_EQ(maps.red[level], level) << "degrees " << degrees;
            ASSERT_EQ(maps.green[level], level) << "degrees " << degrees;
            ASSERT_EQ(maps.blue[level], level) << "degrees " << degrees;
        }
    }
}

// No angle is refused, not even the ends of the int range: the call succeeds
// and empties the error text.
TEST(Hue, NoAngleIsRefused) {
    for (int degrees : {INT_MIN, INT_MAX}) {
        // A call that fails comes first, so the empty text checked below has to come from the
        // successful call after it.
        ASSERT_EQ(pixtune_hue(nullptr, nullptr, degrees), 0);
        const fixture::image result = rotated(worked_input, degrees);
        EXPECT_EQ(result.width, 4) << degrees;
        EXPECT_STREQ(pixtune_last_error(), "") << degrees;
    }
}

}  // namespace
