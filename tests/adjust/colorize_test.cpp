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

// Checks pixtune_colorize, which blends each colour channel toward a given component by an
// intensity in percent and keeps alpha. A table of worked pixels pins the rounding, a generated
// chart covers intensities 0 and 100, and a level map checks one blend over all 256 levels. A
// fixture class then checks the refusals, their messages and the order in which the arguments are
// tested.
struct colorize_case {
    int color[3];
    int intensity;
    fixture::rgba pixel;
    fixture::rgba expected;
};

void print_pixel(const fixture::rgba& p, std::ostream* os) {
    *os << '(' << +p[0] << ", " << +p[1] << ", " << +p[2] << ", " << +p[3] << ')';
}

// The streamed form GoogleTest shows for a failing case, found through the namespace of
// colorize_case.
void PrintTo(const colorize_case& c, std::ostream* os) {
    *os << "colorize toward (" << c.color[0] << ", " << c.color[1] << ", " << c.color[2] << ") at " << c.intensity
        << ": ";
    print_pixel(c.pixel, os);
    *os << " -> ";
    print_pixel(c.expected, os);
}

class ColorizeWorkedValues : public testing::TestWithParam<colorize_case> {};

TEST_P(ColorizeWorkedValues, MatchTheTable) {
    const colorize_case c = GetParam();
    const fixture::image out = fixture::through(fixture::row({c.pixel}), [&](const char* in, const char* o) {
        return pixtune_colorize(in, o, c.color[0], c.color[1], c.color[2], c.intensity);
    });
    ASSERT_EQ(out.width, 1);
    EXPECT_EQ(out.at(0, 0), c.expected);
}

// At 25, green 100 toward 150 gives 100 * 0.75 + 150 * 0.25 = 112.5, expected as 113. In exact
// arithmetic the last three rows land on halves, 162.5, 1.5 and 29.5, so the order and precision
// of the operations decide the byte; the last one comes out as 29, not 30.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorizeWorkedValues,
    testing::Values(colorize_case{{255, 0, 0}, 50, {0, 0, 255, 255}, {128, 0, 128, 255}},
                    colorize_case{{100, 150, 200}, 25, {200, 100, 50, 128}, {175, 113, 88, 128}},
                    colorize_case{{255, 255, 255}, 1, {0, 0, 0, 7}, {3, 3, 3, 7}},
                    colorize_case{{0, 0, 0}, 1, {255, 255, 255, 0}, {252, 252, 252, 0}},
                    colorize_case{{12, 34, 56}, 100, {255, 0, 128, 90}, {12, 34, 56, 90}},
                    // Single precision, x = intensity / 100 and old * keep + c:
                    // double precision gives 162, x = intensity * 0.01 gives 1,
                    // old + (c - old) * x gives 30.
                    colorize_case{{14, 0, 0}, 1, {164, 0, 0, 255}, {163, 0, 0, 255}},
                    colorize_case{{30, 0, 0}, 5, {0, 0, 0, 255}, {2, 0, 0, 255}},
                    colorize_case{{1, 0, 0}, 5, {31, 0, 0, 255}, {29, 0, 0, 255}}),
    [](const testing::TestParamInfo<colorize_case>& test) {
        // The pixel is not in the name, so each row needs its own pair of colour and intensity.
        const auto& c = test.param;
        return "toward_" + std::to_string(c.color[0]) + "_" + std::to_string(c.color[1]) + "_" +
               std::to_string(c.color[2]) + "_at_" + std::to_string(c.intensity);
    });

// At x = 0 and 1 red is -9 and -1, which the cast wraps to 247 and 255; the other channels stay
// within a byte.
const fixture::image chart = fixture::make(33, 19, [](int x, int y) {
    return fixture::rgba{static_cast<unsigned char>(x * 8 - 9), static_cast<unsigned char>(y * 14),
                         static_cast<unsigned char>((x + y) * 5), static_cast<unsigned char>(x * 7 + y)};
});

TEST(Colorize, FullIntensityFillsEveryPixelWithTheColour) {
    for (const std::array<int, 3>& colour : {std::array<int, 3>{0, 0, 0}, std::array<int, 3>{255, 255, 255},
                                             std::array<int, 3>{1, 128, 254}}) {
        const fixture::image out = fixture::through(chart, [&](const char* in, const char* o) {
            return pixtune_colorize(in, o, colour[0], colour[1], colour[2], 100);
        });
        ASSERT_EQ(out.width, chart.width);
        // Four bytes per pixel: the three colour bytes must equal the target, while alpha must
        // still be the chart's.
        for (size_t k = 0; k < out.pixels.size(); k += 4) {
            ASSERT_EQ(out.pixels[k], colour[0]) << k;
            ASSERT_EQ(out.pixels[k + 1], colour[1]) << k;
            ASSERT_EQ(out.pixels[k + 2], colour[2]) << k;
            ASSERT_EQ(out.pixels[k + 3], chart.pixels[k + 3]) << k;
        }
    }
}

TEST(Colorize, ZeroIntensityLeavesEveryPixelAsDecoded) {
    // The colour differs from most of the chart, so even a slight blend would show.
    EXPECT_EQ(fixture::through(chart, [](const char* in, const char* o) { return pixtune_colorize(in, o, 255, 0, 77, 0); }),
              chart);
}

TEST(Colorize, EachChannelBlendsTowardItsOwnComponent) {
    // Toward (0, 128, 255) at 50: red halves, green settles near 128, blue rises.
    const auto maps = fixture::map_levels(
        [](const char* in, const char* out) { return pixtune_colorize(in, out, 0, 128, 255, 50); });
    EXPECT_EQ(maps.red[0], 0);
    EXPECT_EQ(maps.red[255], 128);  // 127.5 + 0.5
    // 0 * 0.5 + 128 * 0.5 = 64, while level 128 is already at its target and stays.
    EXPECT_EQ(maps.green[0], 64);
    EXPECT_EQ(maps.green[128], 128);
    EXPECT_EQ(maps.blue[0], 128);   // 127.5 + 0.5
    EXPECT_EQ(maps.blue[255], 255);
    // At half intensity the output climbs half a level per input level, so neighbours differ by 0
    // or 1 and never fall.
    for (int level = 1; level < 256; ++level) {
        EXPECT_GE(maps.red[level], maps.red[level - 1]);
        EXPECT_LE(maps.red[level] - maps.red[level - 1], 1);
    }
}

// Gives each test its own directory holding one valid image, so a refusal can only be due to the
// arguments. A failed assertion in SetUp keeps the test body from running.
class ColorizeChecks : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}}))); }
    // A refusal means three things together: result 0, the exact message, and no new file in the
    // directory.
    void expect_refused(int r, int g, int b, int intensity, const std::string& message) {
        EXPECT_EQ(pixtune_colorize(in.c_str(), out.c_str(), r, g, b, intensity), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), message);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
    }
    // Must be declared before the two paths: members are initialised in declaration order, and
    // both paths call dir.path.
    fixture::temp_dir dir;
    std::string in = dir.path("in.png");
    std::string out = dir.path("out.png");
};

TEST_F(ColorizeChecks, ColourComponentsAreCheckedFirst) {
    const std::string message = "colorize: color components must be 0..255";
    for (int bad : {300, 256, -1}) {
        expect_refused(bad, 0, 0, 50, message);
        expect_refused(0, bad, 0, 50, message);
        expect_refused(0, 0, bad, 50, message);
        // Both the component and the intensity are wrong here; expecting the colour message fixes
        // which check comes first.
        expect_refused(bad, 0, 0, 101, message);
    }
}

TEST_F(ColorizeChecks, IntensityOutOfRangePrintsIt) {
    for (int bad : {101, -1, 2147483647}) {
        // The colour is valid, so the intensity check is reached, and its message has to repeat
        // the rejected number.
        expect_refused(255, 255, 255, bad, "colorize: intensity " + std::to_string(bad) + " out of range 0..100");
    }
}

}  // namespace
