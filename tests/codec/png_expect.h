// SPDX-License-Identifier: MIT
// The PNG decode held to stb_image's own (stb_decode_rgba), for the tests of
// its inflate and its reader; and the real PNGs they both read.
#ifndef PIXTUNE_TESTS_CODEC_PNG_EXPECT_H
#define PIXTUNE_TESTS_CODEC_PNG_EXPECT_H

#include <gtest/gtest.h>

#include "png_streams.h"

namespace png_streams {

// The same outcome from both decodes; what stb_image's gave.
inline outcome expect_same(const bytes& file) {
    const outcome reference = decode_with(stb_decode_rgba, file);
    const outcome got = decode_with(codec_decode_rgba, file);
    EXPECT_EQ(got.decoded, reference.decoded) << (reference.decoded ? got.reason : reference.reason);
    EXPECT_EQ(got.reason, reference.reason);
    EXPECT_EQ(got.width, reference.width);
    EXPECT_EQ(got.height, reference.height);
    EXPECT_TRUE(got.pixels == reference.pixels) << "the pixels differ";
    return reference;
}

// Real PNGs as another encoder wrote them (from mate-backgrounds).
inline const char* const pictures[] = {
    "/usr/share/backgrounds/mate/desktop/Stripes.png",                   // grey and alpha
    "/usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png",  // RGB
    "/usr/share/backgrounds/mate/abstract/Spring.png",                   // RGBA
};

}  // namespace png_streams

#endif
