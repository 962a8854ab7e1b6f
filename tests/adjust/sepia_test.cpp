// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "fixture.h"
#include "pixtune.h"

namespace {

TEST(Sepia, WorkedValues) {
    const fixture::image input = fixture::row(
        {{255, 255, 255, 255}, {100, 100, 100, 128}, {200, 100, 50, 7}, {255, 0, 0, 0}, {0, 0, 0, 33}});
    const fixture::rgba expected[] = {
        {255, 255, 239, 255}, {135, 120, 94, 128}, {165, 147, 114, 7}, {100, 89, 69, 0}, {0, 0, 0, 33}};
    const fixture::image out = fixture::through(input, pixtune_sepia);
    ASSERT_EQ(out.width, input.width);
    for (int x = 0; x < input.width; ++x) EXPECT_EQ(out.at(x, 0), expected[x]) << "pixel " << x;
}

// Each new channel comes from the old three: a matrix that wrote R before
// reading it for G and B would turn pure blue's G and B into something else.
TEST(Sepia, EveryChannelIsMixedFromThePixelAsRead) {
    const fixture::image input = fixture::row({{0, 0, 255, 90}, {0, 255, 0, 91}, {10, 20, 30, 92}});
    // (0, 0, 255): 255 * 0.189, 255 * 0.168, 255 * 0.131, each + 0.5 truncated.
    // (0, 255, 0): 196.095, 174.93, 136.17.
    // (10, 20, 30): 24.98, 22.25, 17.33.
    const fixture::rgba expected[] = {{48, 43, 33, 90}, {196, 175, 136, 91}, {25, 22, 17, 92}};
    const fixture::image out = fixture::through(input, pixtune_sepia);
    ASSERT_EQ(out.width, input.width);
    for (int x = 0; x < input.width; ++x) EXPECT_EQ(out.at(x, 0), expected[x]) << "pixel " << x;
}

// Pixels where single-precision weights, or adding the B term to the G term
// first, would round to the next level.
TEST(Sepia, WorksInDoublePrecisionInTheWrittenOrder) {
    const fixture::image out = fixture::through(fixture::row({{0, 6, 174, 255}, {2, 119, 251, 128}}), pixtune_sepia);
    ASSERT_EQ(out.width, 2);
    EXPECT_EQ(out.at(0, 0), (fixture::rgba{38, 33, 26, 255}));   // R 37 in single precision
    EXPECT_EQ(out.at(1, 0), (fixture::rgba{140, 125, 97, 128}));  // G 124 in the other order
}

}  // namespace
