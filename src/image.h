// SPDX-License-Identifier: MIT
// The decoded image every layer shares: the file layer fills it, the
// sequence hands it on, the adjustments change it in place.
#pragma once

#include <cstdint>

namespace pixtune::detail {

// Rows from the top, each pixel R, G, B, A.
struct rgba_image {
    int32_t width;
    int32_t height;
    unsigned char* pixels;  // width * height * 4 bytes
};

}  // namespace pixtune::detail
