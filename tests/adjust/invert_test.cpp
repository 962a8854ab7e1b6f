// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_invert, which replaces a colour level v by 255 - v and keeps alpha. Fixed pixels
// show both halves of that rule, a double pass must restore the image, and a level map covers the
// full range.
TEST(Invert, ComplementsColourAndKeepsAlpha) {
    const fixture::image out = fixture::through(fixture::row({{10, 200, 255, 7}, {0, 128, 1, 255}}),
                                                [](const char* in, const char* o) { return pixtune_invert(in, o); });
    ASSERT_EQ(out.width, 2);
    EXPECT_EQ(out.at(0, 0), (fixture::rgba{245, 55, 0, 7}));
    EXPECT_EQ(out.at(1, 0), (fixture::rgba{255, 127, 254, 255}));
}

TEST(Invert, TwiceGivesBackTheImage) {
    const fixture::image input = fixture::make(17, 9, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 15), static_cast<unsigned char>(y * 28),
                             static_cast<unsigned char>(x * y), static_cast<unsigned char>(x + y * 17)};
    });
    fixture::temp_dir dir;
    const std::string a = dir.path("a.png"), b = dir.path("b.png"), c = dir.path("c.png");
    ASSERT_TRUE(fixture::write_image(a, input));
    // The output of the first pass is the input of the second, so both must succeed before the
    // comparison means anything.
    ASSERT_EQ(pixtune_invert(a.c_str(), b.c_str()), 1);
    ASSERT_EQ(pixtune_invert(b.c_str(), c.c_str()), 1);
    // 255 - (255 - v) is v with no rounding, so the match must be exact, alpha included.
    EXPECT_EQ(fixture::read_image(c), input);
}

TEST(Invert, EveryLevel) {
    const auto maps = fixture::map_levels([](const char* in, const char* out) { return pixtune_invert(in, out); });
    for (int level = 0; level < 256; ++level) EXPECT_EQ(maps.blue[level], 255 - level);
}

}  // namespace
