// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "pixtune.h"

namespace {

using fixture::rgba;

// Runs tiny images with known channel ranges through pixtune_auto_levels and compares exact output
// bytes. The cases fix that red, green and blue are each stretched from their own lowest and
// highest level, that alpha passes through without weighting a pixel, and that a channel holding
// one level stays as it is.
fixture::image auto_levels(const fixture::image& input) {
    return fixture::through(input, [](const char* in, const char* out) { return pixtune_auto_levels(in, out); });
}

// Red spans 10..20, green the whole range, blue a single level; alpha varies
// and includes 0.
fixture::image three_channel_row() {
    // Green needs its two ends set by hand: 7 * x only reaches 63 at x = 9.
    return fixture::make(11, 1, [](int x, int) {
        return rgba{static_cast<unsigned char>(10 + x), static_cast<unsigned char>(x == 0 ? 0 : x == 10 ? 255 : 7 * x),
                    77, static_cast<unsigned char>(x * 25)};
    });
}

TEST(AutoLevels, StretchesEachChannelOnItsOwn) {
    const fixture::image input = three_channel_row();
    const fixture::image output = auto_levels(input);
    // (p - 10) * 255 / 10 rounded to nearest, halves up
    const int red[11] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230, 255};
    // Level 11 lies 1 above the minimum: 1 * 255 / 10 = 25.5, expected as 26.
    for (int x = 0; x < 11; ++x) {
        const rgba before = input.at(x, 0), after = output.at(x, 0);
        EXPECT_EQ(after[0], red[x]) << "red level " << 10 + x;
        EXPECT_EQ(after[1], before[1]) << "green already spans 0..255";
        EXPECT_EQ(after[2], 77) << "blue holds one level";
        EXPECT_EQ(after[3], before[3]) << "alpha";
    }
}

TEST(AutoLevels, AUniformImageIsUnchanged) {
    // Alpha takes 0, 1, 100, 101, 200 and 201, so stretching it would break the equality.
    const fixture::image grey = fixture::make(3, 2, [](int x, int y) {
        return rgba{128, 128, 128, static_cast<unsigned char>(100 * x + y)};
    });
    EXPECT_EQ(auto_levels(grey), grey);
}

TEST(AutoLevels, TransparentPixelsCountLikeAnyOther) {
    // The transparent pixel widens red and blue to 0..20 and green to 10..40;
    // without it every channel would span 10..20.
    const fixture::image input = fixture::row({{10, 10, 10, 255}, {20, 20, 20, 255}, {0, 40, 0, 0}});
    const fixture::image output = auto_levels(input);
    // Red 10 in 0..20 gives 127.5, hence 128; green 10 is its channel's minimum, hence 0.
    EXPECT_EQ(output.at(0, 0), (rgba{128, 0, 128, 255}));
    EXPECT_EQ(output.at(1, 0), (rgba{255, 85, 255, 255}));  // 10 * 255 / 30 = 85.0
    EXPECT_EQ(output.at(2, 0), (rgba{0, 255, 0, 0}));
}

TEST(AutoLevels, TwoLevelsBecomeBlackAndWhite) {
    // The narrowest span that still stretches: maximum minus minimum is 1.
    const fixture::image input = fixture::row({{100, 3, 254, 9}, {101, 4, 255, 200}});
    const fixture::image output = auto_levels(input);
    EXPECT_EQ(output.at(0, 0), (rgba{0, 0, 0, 9}));
    EXPECT_EQ(output.at(1, 0), (rgba{255, 255, 255, 200}));
}

}  // namespace
