// SPDX-License-Identifier: MIT
// The table applier shared by every adjustment that reduces to tables.
#include <cstring>

#include "pixel_pass.h"

namespace pixtune::detail {

void apply_tables(rgba_image& image, const level_table& red, const level_table& green, const level_table& blue) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A pixel as one 32-bit word, R in its low byte: each table gives the
    // new level already in its channel's byte, alpha's byte is kept.
    uint32_t red_word[256], green_word[256], blue_word[256];
    for (int level = 0; level < 256; ++level) {
        red_word[level] = red[level];
        green_word[level] = static_cast<uint32_t>(green[level]) << 8;
        blue_word[level] = static_cast<uint32_t>(blue[level]) << 16;
    }
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        w = (w & 0xFF000000u) | red_word[w & 0xFF] | green_word[(w >> 8) & 0xFF] | blue_word[(w >> 16) & 0xFF];
        std::memcpy(p, &w, 4);
    }
#else
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        p[0] = red[p[0]];
        p[1] = green[p[1]];
        p[2] = blue[p[2]];
    }
#endif
}

}  // namespace pixtune::detail
