// SPDX-License-Identifier: MIT
// The table applier shared by every adjustment that reduces to tables.
#include "pixel_pass.h"

namespace pixtune::detail {

void apply_tables(rgba_image& image, const level_table& red, const level_table& green, const level_table& blue) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    // Three byte lookups a pixel, from tables that stay in the first-level
    // cache. On a 12 MP photograph this is as fast as looking pixels up in
    // 256 KiB of channel-pair tables (which cost an allocation a call), and
    // faster than three tables of whole words OR-ed into the pixel, or AVX2
    // gathers from them.
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        const unsigned char r = red[p[0]], g = green[p[1]], b = blue[p[2]];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
}

}  // namespace pixtune::detail
