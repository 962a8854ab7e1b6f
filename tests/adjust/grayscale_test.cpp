// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_grayscale, which replaces red, green and blue by one weighted grey and leaves
// alpha alone. Worked pixels pin the weights, two chosen pixels pin precision and order of
// addition, and the last test shows that a second pass changes nothing.
TEST(Grayscale, WorkedValuesInAllThreeChannels) {
    const fixture::image input = fixture::row(
        {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 7}, {200, 100, 50, 0}, {255, 255, 255, 200}, {0, 0, 0, 1}});
    // The weights are 0.299, 0.587 and 0.114: (200, 100, 50) gives 59.8 + 58.7 + 5.7 = 124.2,
    // hence 124.
    const unsigned char expected[] = {76, 150, 29, 124, 255, 0};
    const fixture::image out = fixture::through(input, pixtune_grayscale);
    ASSERT_EQ(out.width, input.width);
    for (int x = 0; x < input.width; ++x) {
        const unsigned char g = expected[x];
        EXPECT_EQ(out.at(x, 0), (fixture::rgba{g, g, g, input.at(x, 0)[3]})) << "pixel " << x;
    }
}

// Pixels where single precision, or adding B's share first, would round to
// the next level.
TEST(Grayscale, WorksInDoublePrecisionInTheWrittenOrder) {
    // On paper both sums end in a half, 21.132 + 1.368 = 22.5 and 0.299 + 7.631 + 0.57 = 8.5, so
    // the last bits of the arithmetic decide the rounding.
    const fixture::image out = fixture::through(fixture::row({{0, 36, 12, 255}, {1, 13, 5, 128}}), pixtune_grayscale);
    ASSERT_EQ(out.width, 2);
    EXPECT_EQ(out.at(0, 0), (fixture::rgba{22, 22, 22, 255}));  // 23 in single precision
    EXPECT_EQ(out.at(1, 0), (fixture::rgba{9, 9, 9, 128}));     // 8 as R * 0.299 + (G * 0.587 + B * 0.114)
}

TEST(Grayscale, GreysStaySoASecondPassChangesNothing) {
    const auto maps = fixture::map_levels(pixtune_grayscale);
    for (int level = 0; level < 256; ++level) {
        EXPECT_EQ(maps.red[level], level);
        EXPECT_EQ(maps.green[level], level);
        EXPECT_EQ(maps.blue[level], level);
    }

    const fixture::image chart = fixture::make(31, 17, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 8), static_cast<unsigned char>(y * 15),
                             static_cast<unsigned char>((x * y * 7) % 256), static_cast<unsigned char>(x * 3 + y)};
    });
    const fixture::image once = fixture::through(chart, pixtune_grayscale);
    EXPECT_EQ(fixture::through(once, pixtune_grayscale), once);
    // Pixels are four bytes with alpha last, hence the step of 4 and the offset of 3.
    for (size_t k = 0; k < chart.pixels.size(); k += 4) ASSERT_EQ(once.pixels[k + 3], chart.pixels[k + 3]) << k;
}

}  // namespace
