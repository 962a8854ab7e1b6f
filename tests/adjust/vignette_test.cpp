// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "pixtune.h"

namespace {

using fixture::rgba;

// One grey level throughout, alpha varying with the position.
fixture::image grey(int width, int height, unsigned char level = 200) {
    // The cast wraps alpha modulo 256 once an image is large enough: at (10, 10) the expression is
    // -45, stored as 211.
    return fixture::make(width, height, [=](int x, int y) {
        return rgba{level, level, level, static_cast<unsigned char>(255 - 23 * x - 7 * y)};
    });
}

fixture::image vignette(const fixture::image& input, int strength, int radius) {
    return fixture::through(input, [=](const char* in, const char* out) {
        return pixtune_vignette(in, out, strength, radius);
    });
}

// One image of a single grey level and the level expected at each pixel after darkening.
struct rows_case {
    const char* label;
    int width, height, strength, radius;
    std::vector<std::vector<int>> rows;  // the level of R, G and B, top to bottom
    // Last and with a default, so that rows for the usual level of 200 can leave it out.
    int level = 200;                     // of the input, all three channels
};

void PrintTo(const rows_case& c, std::ostream* os) {
    *os << c.label << ": " << c.width << "x" << c.height << " of level " << c.level << ", strength " << c.strength
        << ", radius " << c.radius;
}

class VignetteRows : public testing::TestWithParam<rows_case> {};

TEST_P(VignetteRows, DarkenTowardTheEdges) {
    const rows_case& c = GetParam();
    const fixture::image input = grey(c.width, c.height, static_cast<unsigned char>(c.level));
    const fixture::image output = vignette(input, c.strength, c.radius);
    // Both sizes are asserted first because the loops read the output by the dimensions of the
    // case.
    ASSERT_EQ(output.width, c.width);
    ASSERT_EQ(output.height, c.height);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // The outer vector holds rows, so y comes first here, while at() takes x first.
            const int want = c.rows[y][x];
            EXPECT_EQ(output.at(x, y), (rgba{static_cast<unsigned char>(want), static_cast<unsigned char>(want),
                                             static_cast<unsigned char>(want), input.at(x, y)[3]}))
                << "pixel " << x << "," << y;
        }
    }
}

std::vector<std::vector<int>> all(int width, int height, int level) {
    return std::vector<std::vector<int>>(height, std::vector<int>(width, level));
}

// The result when the radius is smaller than the step to the next pixel: only the centre is
// spared, and the others get the full strength of 40, 200 * 0.6 = 120.
std::vector<std::vector<int>> centre_kept() {
    auto rows = all(5, 5, 120);
    rows[2][2] = 200;
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, VignetteRows,
    testing::Values(rows_case{"odd_9x5",
                              9,
                              5,
                              100,
                              50,
                              {{0, 0, 0, 40, 72, 40, 0, 0, 0},
                               {0, 0, 40, 136, 168, 136, 40, 0, 0},
                               {0, 0, 72, 168, 200, 168, 72, 0, 0},
                               {0, 0, 40, 136, 168, 136, 40, 0, 0},
                               {0, 0, 0, 40, 72, 40, 0, 0, 0}}},
                    rows_case{"even_4x4",
                              4,
                              4,
                              100,
                              50,
                              {{0, 75, 75, 0}, {75, 175, 175, 75}, {75, 175, 175, 75}, {0, 75, 75, 0}}},
                    rows_case{"radius_whole_side_3x2", 3, 2, 100, 100, {{138, 188, 138}, {138, 188, 138}}},
                    rows_case{"radius_below_a_pixel_5x5", 5, 5, 40, 1, centre_kept()},
                    rows_case{"strength_0", 4, 3, 0, 50, all(4, 3, 200)},
                    rows_case{"single_pixel", 1, 1, 100, 1, all(1, 1, 200)},
                    // results a hair from a half, where the order of the
                    // single-precision steps decides: s * (t * t) or d2 / R^2
                    // in place of (s * t) * t, strength * 0.01 in place of
                    // strength / 100, radius * side / 100 in place of
                    // radius / 100 * side, or old - old * k in place of
                    // old * (1 - k) each give a neighbouring level
                    rows_case{"order_decides_a_half_2x1", 2, 1, 98, 70, {{127, 127}}, 255},
                    rows_case{"order_decides_a_half_2x2", 2, 2, 81, 45, {{128, 128}, {128, 128}}, 255},
                    rows_case{"order_decides_a_half_3x2", 3, 2, 78, 75, {{144, 233, 144}, {144, 233, 144}}, 255},
                    rows_case{"order_decides_a_half_3x3", 3, 3, 66, 44, {{34, 61, 34}, {61, 99, 61}, {34, 61, 34}},
                              99}),
    [](const testing::TestParamInfo<rows_case>& test) { return std::string(test.param.label); });

TEST(Vignette, ElevenSquareAtHalfStrength) {
    // The radius is 5.5 pixels. At distance 5, t * t is 25 / 30.25 = 0.826, half of it is 0.413,
    // and 200 * 0.587 rounds to 117.
    const fixture::image output = vignette(grey(11, 11), 50, 50);
    EXPECT_EQ(output.at(5, 5)[0], 200);
    EXPECT_EQ(output.at(0, 5)[0], 117);  // distance 5 of 5.5
    EXPECT_EQ(output.at(5, 0)[1], 117);
    EXPECT_EQ(output.at(0, 0)[2], 100);  // beyond the radius
    EXPECT_EQ(output.at(10, 10)[0], 100);
}

TEST(Vignette, AHundredAndOneSquareAtFullRadius) {
    // The radius is 101 pixels, so even the corners, about 70.7 away, lie inside it: 5000 / 10201
    // = 0.490 leaves 102. The edge midpoints, 50 away, have 0.245 and keep 151.
    const fixture::image output = vignette(grey(101, 101), 100, 100);
    EXPECT_EQ(output.at(50, 50)[0], 200);
    for (const auto& corner : {std::pair<int, int>{0, 0}, {100, 0}, {0, 100}, {100, 100}})
        EXPECT_EQ(output.at(corner.first, corner.second)[0], 102);
    for (const auto& edge : {std::pair<int, int>{50, 0}, {0, 50}, {100, 50}, {50, 100}})
        EXPECT_EQ(output.at(edge.first, edge.second)[0], 151);
}

TEST(Vignette, IsSymmetricAboutTheCentre) {
    struct setting {
        int width, height, strength, radius;
    };
    // The sizes mix odd and even sides, so the centre falls both on a pixel and between pixels.
    for (const setting s : {setting{8, 5, 70, 60}, setting{7, 6, 100, 33}, setting{10, 10, 55, 100},
                            setting{33, 17, 90, 45}, setting{2, 9, 100, 100}}) {
        const fixture::image input =
            fixture::make(s.width, s.height, [](int, int) { return rgba{201, 130, 17, 99}; });
        const fixture::image output = vignette(input, s.strength, s.radius);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const rgba p = output.at(x, y);
                // Compares each pixel with its half-turn partner and, below, with its left-right
                // mirror; together the two also imply top-bottom symmetry.
                EXPECT_EQ(p, output.at(s.width - 1 - x, s.height - 1 - y)) << s.width << "x" << s.height;
                EXPECT_EQ(p, output.at(s.width - 1 - x, y)) << s.width << "x" << s.height;
                // The effect may only darken, so red must not rise above its input of 201.
                EXPECT_LE(p[0], 201);
                EXPECT_EQ(p[3], 99);
            }
        }
    }
}

TEST(Vignette, TheCentrePixelOfAnOddImageKeepsItsValue) {
    for (int strength : {1, 50, 100}) {
        for (int radius : {1, 50, 100}) {
            // In a 7x3 image pixel (3, 1) is the exact centre. Its distance is 0, so neither
            // strength nor radius can darken it.
            const fixture::image output = vignette(grey(7, 3, 255), strength, radius);
            EXPECT_EQ(output.at(3, 1), (rgba{255, 255, 255, static_cast<unsigned char>(255 - 69 - 7)}));
        }
    }
}

// A pair of settings with at least one out of range, and the message expected for it.
struct vignette_failure {
    int strength, radius;
    const char* message;
};

TEST(Vignette, StrengthIsCheckedBeforeRadiusAfterDecode) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, grey(3, 3)));
    // Where both settings are bad, as in (101, 0) and (-1, 101), the strength is reported. The
    // last row shows that a strength of 0, which would change no pixel, does not skip the radius
    // check.
    const vignette_failure cases[] = {
        {101, 50, "vignette: strength 101 out of range 0..100"},
        {-1, 50, "vignette: strength -1 out of range 0..100"},
        {101, 0, "vignette: strength 101 out of range 0..100"},
        {-1, 101, "vignette: strength -1 out of range 0..100"},
        {50, 0, "vignette: radius 0 out of range 1..100"},
        {50, -5, "vignette: radius -5 out of range 1..100"},
        {50, 101, "vignette: radius 101 out of range 1..100"},
        {0, 0, "vignette: radius 0 out of range 1..100"},
    };
    for (const vignette_failure& c : cases) {
        EXPECT_EQ(pixtune_vignette(in.c_str(), out.c_str(), c.strength, c.radius), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), c.message);
        // A refused call must not create the output file.
        EXPECT_FALSE(fixture::exists(out));
    }
}

}  // namespace
