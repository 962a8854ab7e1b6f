// SPDX-License-Identifier: MIT
// Auto-levels: each channel stretched on its own from the lowest to the
// highest level that occurs in the image.
#include "adjustments.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

// The stretch of one channel as a table. Only the levels lo..hi occur in the
// image; the others keep their own value. A channel of one level (or none)
// stays as it is.
void build_stretch_table(const unsigned char (&seen)[256], level_table& table) {
    int lo = -1, hi = -1;
    for (int level = 0; level < 256; ++level) {
        if (!seen[level]) continue;
        if (lo < 0) lo = level;
        hi = level;
    }
    for (int level = 0; level < 256; ++level) table[level] = static_cast<unsigned char>(level);
    if (hi <= lo) return;
    const int span = hi - lo;
    // (p - lo) * 255 / span rounded to nearest, a half rounding up
    for (int level = lo; level <= hi; ++level)
        table[level] = static_cast<unsigned char>(((level - lo) * 510 + span) / (2 * span));
}

}  // namespace

int op_auto_levels(rgba_image* image) {
    // Which levels occur, per channel; alpha does not matter. A flag per
    // level rather than a count: only presence decides, and a flag cannot
    // wrap around.
    unsigned char seen[3][256] = {};
    for_each_pixel(*image, [&](unsigned char* p) {
        seen[0][p[0]] = 1;
        seen[1][p[1]] = 1;
        seen[2][p[2]] = 1;
    });
    level_table red, green, blue;
    build_stretch_table(seen[0], red);
    build_stretch_table(seen[1], green);
    build_stretch_table(seen[2], blue);
    apply_tables(*image, red, green, blue);
    clear_err();
    return 1;
}

int wrap_auto_levels(rgba_image* image, const op_params&) { return op_auto_levels(image); }

}  // namespace pixtune::detail

extern "C" int pixtune_auto_levels(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "auto_levels", wrap_auto_levels, {});
}
