// SPDX-License-Identifier: MIT
// The table applier shared by every adjustment that reduces to tables.
#include "pixel_pass.h"

namespace pixtune::detail {

void apply_tables(rgba_image& image, const level_table& red, const level_table& green, const level_table& blue) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    // Three byte lookups a pixel, from tables that stay in the first-level
    // cache: on a 12 MP photograph faster than three tables of whole words
    // OR-ed into the pixel, two pixels a 64-bit word, or AVX2 gathers. Tables
    // of channel pairs were a fifth faster still (about 1.4 ms of 8.5), but
    // they are 256 KiB, an allocation each call.
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        const unsigned char r = red[p[0]], g = green[p[1]], b = blue[p[2]];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
}

void apply_tables_rgb(const unsigned char* in, unsigned char* out, uint64_t pixels, const level_table& red,
                      const level_table& green, const level_table& blue) {
    for (uint64_t k = 0; k < pixels; ++k, in += 3, out += 3) {
        const unsigned char r = red[in[0]], g = green[in[1]], b = blue[in[2]];
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
}

}  // namespace pixtune::detail
