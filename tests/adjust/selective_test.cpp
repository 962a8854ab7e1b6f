// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "pixtune.h"

namespace {

// Checks the selective colour adjustment, which shifts the channels of pixels whose hue lies
// within a window around a centre and whose saturation reaches a minimum. A parameter set passes
// from run_selective through selected, which handles whole images, to one_pixel, which handles
// single colours. A table of worked pixels comes first, followed by tests of rounding, the hue
// window, the saturation weight and clamping. The refusal test calls run_selective directly
// because it needs the return code and a directory it can list.
struct selective_params {
    int hue_center, sat_min, hue_range;
    int adj[6];  // red 1, red 2, green 1, green 2, blue 1, blue 2
};

// Unpacks the parameters in the order the library takes them. All are ints, so the compiler would
// not notice two of them swapped.
int run_selective(const char* in, const char* out, const selective_params& p) {
    return pixtune_selective(in, out, p.hue_center, p.sat_min, p.hue_range, p.adj[0], p.adj[1], p.adj[2], p.adj[3],
                             p.adj[4], p.adj[5]);
}

fixture::image selected(const fixture::image& input, const selective_params& p) {
    return fixture::through(input, [&](const char* in, const char* out) { return run_selective(in, out, p); });
}

// One pixel through the real function; alpha 99 must come back as it went.
fixture::rgba one_pixel(fixture::rgba pixel, const selective_params& p) {
    // Whatever alpha the caller gave is overwritten, so tables may leave it out and expected
    // colours end in 99.
    pixel[3] = 99;
    const fixture::image out = selected(fixture::row({pixel}), p);
    // The ASSERT macros need a function returning void, so this is an EXPECT with an explicit
    // return. The pixel returned on failure has alpha 0, which also fails a comparison with a
    // colour ending in 99.
    EXPECT_EQ(out.width, 1) << "the call failed: " << pixtune_last_error();
    if (out.width != 1) return {0, 0, 0, 0};
    EXPECT_EQ(out.at(0, 0)[3], 99) << "alpha changed";
    return out.at(0, 0);
}

// Only R, G and B count in both colours; alpha is set by one_pixel and checked as 99.
struct worked_case {
    const char* name;
    selective_params params;
    fixture::rgba pixel, expected;
};

// The unary plus promotes each channel to int; an unsigned char would be streamed as a character
// instead of a number.
void PrintTo(const worked_case& c, std::ostream* os) {
    const selective_params& p = c.params;
    *os << c.name << ": centre " << p.hue_center << ", sat_min " << p.sat_min << ", range " << p.hue_range
        << ", adjustments {" << p.adj[0] << ", " << p.adj[1] << ", " << p.adj[2] << ", " << p.adj[3] << ", " << p.adj[4]
        << ", " << p.adj[5] << "}: (" << +c.pixel[0] << ", " << +c.pixel[1] << ", " << +c.pixel[2] << ") -> ("
        << +c.expected[0] << ", " << +c.expected[1] << ", " << +c.expected[2] << ')';
}

class SelectiveWorkedExamples : public testing::TestWithParam<worked_case> {};

TEST_P(SelectiveWorkedExamples, MatchTheTable) {
    const worked_case c = GetParam();
    EXPECT_EQ(one_pixel(c.pixel, c.params), (fixture::rgba{c.expected[0], c.expected[1], c.expected[2], 99}));
}

// The two adjustments of a channel are added, and the sum is a percentage of 255 times a weight.
// In weight_half the saturation is 0.75 and the minimum 50, so the weight is (75 - 50) / (100 -
// 50) = 0.5; the blue sum of 100 gives 127.5, rounded to 128, and 50 becomes 178. In
// centre_minus10 the centre means 350 degrees, 30 away from hue 20 and within the range of 40.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectiveWorkedExamples,
    testing::Values(
        worked_case{"hue_20_near_red", {0, 0, 30, {10, 0, 0, 0, 0, 0}}, {200, 100, 50}, {226, 100, 50}},
        worked_case{"grey_counts_as_red", {0, 0, 30, {10, 0, 0, 0, 0, 0}}, {128, 128, 128}, {154, 128, 128}},
        worked_case{"hue_210_not_selected", {0, 0, 30, {10, 0, 0, 0, 0, 0}}, {10, 20, 30}, {10, 20, 30}},
        worked_case{"down_and_up", {0, 0, 30, {-50, 0, 50, 0, 0, 0}}, {255, 0, 0}, {127, 128, 0}},
        worked_case{"centre_minus10", {-10, 0, 40, {20, 0, 0, 0, 0, 0}}, {200, 100, 50}, {251, 100, 50}},
        worked_case{"weight_half", {20, 50, 10, {0, 0, 0, 0, 50, 50}}, {200, 100, 50}, {200, 100, 178}},
        worked_case{"weight_one_sixth", {20, 70, 10, {0, 0, 0, 0, 50, 50}}, {200, 100, 50}, {200, 100, 93}},
        worked_case{"below_the_minimum", {20, 80, 10, {0, 0, 0, 0, 50, 50}}, {200, 100, 50}, {200, 100, 50}},
        worked_case{"centre_370_all_hues", {370, 0, 180, {1, 2, 3, 4, 5, 6}}, {10, 20, 30}, {18, 38, 58}}),
    [](const testing::TestParamInfo<worked_case>& test) { return std::string(test.param.name); });

TEST(Selective, FullWeightShiftsByTheSumInPercent) {
    // Sum -> rounded shift at weight 1; negative sums give the negated shift.
    const struct {
        int sum, shift;
    } cases[] = {{1, 3},   {2, 5},    {5, 13},   {10, 26},  {20, 51},  {30, 77},
                 {50, 128}, {70, 179}, {99, 252}, {100, 255}, {150, 383}, {200, 510}};
    // (0, 0, 0) is a grey at the red centre: every channel can move by 255
    // up, and (255, 255, 255) by 255 down, so each shift up to 255 shows.
    for (const auto& c : cases) {
        // One adjustment may not exceed 100, so a larger sum is split over the pair: 150 becomes
        // 100 and 50.
        const int first = c.sum > 100 ? 100 : c.sum, second = c.sum - first;
        const fixture::rgba up = one_pixel({0, 0, 0}, {0, 0, 1, {first, second, 0, 0, 0, 0}});
        const fixture::rgba down = one_pixel({255, 255, 255}, {0, 0, 1, {0, 0, 0, 0, -first, -second}});
        // A byte can show a move of at most 255, so the sums 150 and 200 appear as 255 here.
        const int expected = c.shift > 255 ? 255 : c.shift;
        EXPECT_EQ(up[0], expected) << "sum " << c.sum;
        EXPECT_EQ(down[2], 255 - expected) << "sum " << -c.sum;
        // Channels without an adjustment must stay where they were.
        EXPECT_EQ(up[1], 0);
        EXPECT_EQ(down[0], 255);
    }
    // The pair must be summed before the channel is clamped. Applied one after the other, +100
    // would take red from 120 to 255 and -100 would then take it to 0.
    EXPECT_EQ(one_pixel({120, 7, 0}, {0, 0, 30, {100, -100, 0, 0, 0, 0}}), (fixture::rgba{120, 7, 0, 99}));
}

TEST(Selective, HueWindowIsInclusiveAndWrapsAround) {
    // (200, 100, 50) sits at 20 degrees; (255, 0, 1) rounds to 360, i.e. 0.
    const fixture::rgba orange{200, 100, 50}, crimson{255, 0, 1};
    // An adjustment of 10 is a shift of 26, so a selected orange has green 126 and an unselected
    // one keeps 100.
    const selective_params add_green{0, 0, 20, {0, 0, 10, 0, 0, 0}};
    EXPECT_EQ(one_pixel(orange, add_green)[1], 126);
    EXPECT_EQ(one_pixel(orange, {0, 0, 19, {0, 0, 10, 0, 0, 0}})[1], 100);
    // Hue 20 lies exactly 20 below this centre, so the lower edge is included too; centre 41 makes
    // it 21 and drops the pixel.
    EXPECT_EQ(one_pixel(orange, {40, 0, 20, {0, 0, 10, 0, 0, 0}})[1], 126);
    EXPECT_EQ(one_pixel(orange, {41, 0, 20, {0, 0, 10, 0, 0, 0}})[1], 100);
    EXPECT_EQ(one_pixel(crimson, {0, 0, 1, {0, 0, 10, 0, 0, 0}})[1], 26);    // distance 0
    EXPECT_EQ(one_pixel(crimson, {359, 0, 1, {0, 0, 10, 0, 0, 0}})[1], 26);  // distance 1
    EXPECT_EQ(one_pixel(crimson, {358, 0, 1, {0, 0, 10, 0, 0, 0}})[1], 0);   // distance 2
    EXPECT_EQ(one_pixel(crimson, {1, 0, 1, {0, 0, 10, 0, 0, 0}})[1], 26);
    EXPECT_EQ(one_pixel({0, 255, 255}, {0, 0, 180, {0, 0, 10, 0, 0, 0}})[1], 255);  // 180 takes all
    // Cyan has hue 180, the greatest distance there can be from a centre of 0. Red starts at 0, so
    // the shift shows in full: 26 at a range of 180, nothing at 179.
    EXPECT_EQ(one_pixel({0, 200, 200}, {0, 0, 180, {10, 0, 0, 0, 0, 0}})[0], 26);
    EXPECT_EQ(one_pixel({0, 200, 200}, {0, 0, 179, {10, 0, 0, 0, 0, 0}})[0], 0);
}

fixture::image colour_chart() {
    // Red, green and alpha peak at 240, 252 and 178 and fit a byte; only blue needs the remainder.
    return fixture::make(31, 29, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 8), static_cast<unsigned char>(y * 9),
                             static_cast<unsigned char>((x * 37 + y * 11) % 256),
                             static_cast<unsigned char>(x * 5 + y)};
    });
}

TEST(Selective, CentresOneTurnApartSelectTheSamePixels) {
    const fixture::image input = colour_chart();
    const auto with_centre = [&](int centre) { return selected(input, {centre, 0, 25, {15, 0, -20, 0, 30, 0}}); };
    // The centre is reduced modulo 360 into 0..359, also from below zero: INT_MAX leaves 127, and
    // INT_MIN leaves -128, which is 232. An implementation that adds or subtracts before reducing
    // could overflow at these two ends.
    const struct {
        int a, b;
    } same[] = {{360, 0}, {-360, 0}, {350, -10}, {INT_MAX, 127}, {INT_MIN, 232}, {730, 10}};
    for (const auto& c : same) {
        const fixture::image a = with_centre(c.a), b = with_centre(c.b);
        ASSERT_EQ(a.width, input.width) << c.a;
        EXPECT_EQ(a, b) << c.a << " and " << c.b;
        // Two unchanged images would also be equal, so the adjustment must be seen to have done
        // something.
        EXPECT_FALSE(a == input) << c.a;
    }
}

TEST(Selective, NoShiftLeavesTheImageAsDecoded) {
    const fixture::image input = colour_chart();
    EXPECT_EQ(selected(input, {0, 0, 180, {0, 0, 0, 0, 0, 0}}), input);
    // Each pair cancels to a sum of 0, so selected pixels must come back unchanged although no
    // adjustment is zero.
    EXPECT_EQ(selected(input, {200, 30, 90, {50, -50, 20, -20, -100, 100}}), input);
}

TEST(Selective, KeepsAlphaInSelectedPixels) {
    const fixture::image input = colour_chart();
    // A range of 180 and a minimum of 0 select every pixel at full weight. The green sum of -100
    // then subtracts 255, so a green of 0 proves that a pixel was selected.
    const fixture::image out = selected(input, {0, 0, 180, {100, 0, -100, 0, 37, 0}});
    ASSERT_EQ(out.width, input.width);
    for (size_t k = 0; k < input.pixels.size(); k += 4) {
        ASSERT_EQ(out.pixels[k + 3], input.pixels[k + 3]) << "byte " << k;
        ASSERT_EQ(out.pixels[k + 1], 0) << "byte " << k << " was not selected";
    }
}

TEST(Selective, GreysNeedAMinimumOfZero) {
    for (int level : {0, 77, 255}) {
        const auto l = static_cast<unsigned char>(level);
        // A grey has hue 0, just inside a window of 10 around 10. The shift is -26, so 77 becomes
        // 51 and level 0 stays at 0.
        EXPECT_EQ(one_pixel({l, l, l}, {10, 0, 10, {0, 0, -10, 0, 0, 0}})[1], level < 26 ? 0 : level - 26);
        // A grey has saturation 0, so even a minimum of 1 excludes it.
        EXPECT_EQ(one_pixel({l, l, l}, {10, 1, 10, {0, 0, -10, 0, 0, 0}})[1], level);
        EXPECT_EQ(one_pixel({l, l, l}, {11, 0, 10, {0, 0, -10, 0, 0, 0}})[1], level);  // 0 degrees is 11 away
    }
}

TEST(Selective, WeightFadesInAboveTheMinimum) {
    // s = 124 / 250 = 0.496 rounds to 50 % and passes a minimum of 50, but
    // lies below it: weight 0.
    EXPECT_EQ(one_pixel({250, 126, 126}, {0, 50, 5, {0, 0, 0, 0, 40, 0}}), (fixture::rgba{250, 126, 126, 99}));
    // s = 0.5 exactly: weight 0 at a minimum of 50, 1 at a minimum of 0.
    EXPECT_EQ(one_pixel({200, 100, 100}, {0, 50, 5, {0, 0, 0, 0, 40, 0}}), (fixture::rgba{200, 100, 100, 99}));
    // 40 percent of 255 is 102, the full shift against which the fractions in this test are
    // measured.
    EXPECT_EQ(one_pixel({200, 100, 100}, {0, 0, 5, {0, 0, 0, 0, 40, 0}}), (fixture::rgba{200, 100, 202, 99}));
    // s = 0.75 at a minimum of 50: half of 102.
    EXPECT_EQ(one_pixel({200, 50, 50}, {0, 50, 5, {0, 0, 0, 0, 40, 0}}), (fixture::rgba{200, 50, 101, 99}));
}

TEST(Selective, FullSaturationGetsFullWeightAtEveryMinimum) {
    // A sum of 10 gives 26 only at weight exactly 1: 10 * 2.55f rounds to
    // 25.5, while 25.5 times the largest float below 1 rounds to below 25.5.
    for (int sat_min = 0; sat_min <= 100; ++sat_min) {
        // At a minimum of 100 nothing is left between the minimum and full saturation, so a weight
        // formed as a quotient would be 0 / 0; the expected weight is still 1.
        EXPECT_EQ(one_pixel({255, 0, 0}, {0, sat_min, 10, {0, 0, 10, 0, 0, 0}}), (fixture::rgba{255, 26, 0, 99}))
            << "sat_min " << sat_min;
        // Hue 330, fully saturated because green is 0. Red falls by 26 to 64 and blue rises by 26
        // to 71, so rounding is checked in both directions.
        EXPECT_EQ(one_pixel({90, 0, 45}, {330, sat_min, 1, {-10, 0, 0, 0, 10, 0}}), (fixture::rgba{64, 0, 71, 99}))
            << "sat_min " << sat_min;
    }
    // At 100 every pixel below full saturation stays, even one whose
    // saturation rounds to 100 %.
    EXPECT_EQ(one_pixel({255, 1, 1}, {0, 100, 10, {0, 0, 10, 0, 0, 0}}), (fixture::rgba{255, 1, 1, 99}));
    // At 99 it gets w = 0.60784280 and 25.5 * w = 15.499991: a shift of 15.
    EXPECT_EQ(one_pixel({255, 1, 1}, {0, 99, 10, {0, 0, 10, 0, 0, 0}})[1], 1 + 15);
}

TEST(Selective, ChannelSumsAddAndClamp) {
    // The sum itself is not limited to 100: 200 percent is a shift of 510, and only the resulting
    // channel is clamped to 255.
    EXPECT_EQ(one_pixel({1, 0, 0}, {0, 0, 10, {100, 100, 0, 0, 0, 0}}), (fixture::rgba{255, 0, 0, 99}));
    // Red cancels to 0, while green sums to -20, a shift of -51, and ends at 49.
    EXPECT_EQ(one_pixel({200, 100, 50}, {0, 0, 30, {100, -100, -30, 10, 0, 0}}), (fixture::rgba{200, 49, 50, 99}));
    EXPECT_EQ(one_pixel({200, 100, 50}, {0, 0, 30, {0, 0, 0, 0, -100, -100}}), (fixture::rgba{200, 100, 0, 99}));
}

TEST(Selective, BadParametersAfterDecodeWriteNothing) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{200, 100, 50, 255}})));
    // Where several parameters are bad, the message shows which check runs first: adjustments,
    // then range, then minimum. The centre has no check of its own, so INT_MIN in the last row is
    // not what gets reported.
    const struct {
        selective_params params;
        const char* message;
    } cases[] = {
        // A bad adjustment in any position wins over a bad range and minimum.
        {{0, 101, 0, {101, 0, 0, 0, 0, 0}}, "selective: adjustments must be in -100..100"},
        {{0, -1, 181, {0, -101, 0, 0, 0, 0}}, "selective: adjustments must be in -100..100"},
        {{0, 0, 30, {0, 0, 101, 0, 0, 0}}, "selective: adjustments must be in -100..100"},
        {{0, 0, 30, {0, 0, 0, INT_MIN, 0, 0}}, "selective: adjustments must be in -100..100"},
        {{0, 0, 30, {0, 0, 0, 0, INT_MAX, 0}}, "selective: adjustments must be in -100..100"},
        {{0, 0, 30, {0, 0, 0, 0, 0, -101}}, "selective: adjustments must be in -100..100"},
        // Then the range, before the minimum.
        {{0, 101, 0, {100, -100, 100, -100, 100, -100}}, "selective: hue_range must be 1..180"},
        {{0, 0, 181, {0, 0, 0, 0, 0, 0}}, "selective: hue_range must be 1..180"},
        {{0, 0, INT_MIN, {0, 0, 0, 0, 0, 0}}, "selective: hue_range must be 1..180"},
        {{0, -1, 180, {0, 0, 0, 0, 0, 0}}, "selective: sat_min must be 0..100"},
        {{0, 101, 1, {0, 0, 0, 0, 0, 0}}, "selective: sat_min must be 0..100"},
        {{INT_MIN, INT_MAX, 1, {0, 0, 0, 0, 0, 0}}, "selective: sat_min must be 0..100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_selective(in.c_str(), out.c_str(), c.params), 0) << c.message;
        EXPECT_EQ(std::string(pixtune_last_error()), c.message);
        // A refused call must leave the directory as it was, with no output and no temporary file.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
    }
}

}  // namespace
