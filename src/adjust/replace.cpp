// SPDX-License-Identifier: MIT
// Colour replacement: every pixel within a tolerance of one colour takes
// another colour, wholly or not at all.
#include <cstdlib>

#include "adjustments.h"
#include "error.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

// Validates two colours and a tolerance, then overwrites the pixels close enough to the first
// colour with the second. The seven integers keep one order from the file entry to the wrapper:
// source colour, target colour, tolerance. A failed check returns before any pixel changes.
int wrap_replace(rgba_image* image, const op_params& params) {
    const int from[3] = {params.ints[0], params.ints[1], params.ints[2]};
    const int to[3] = {params.ints[3], params.ints[4], params.ints[5]};
    const int tolerance = params.ints[6];
    if (!is_color(from[0], from[1], from[2]) || !is_color(to[0], to[1], to[2]))
        return set_err("replace: color components must be 0..255");
    if (!is_level(tolerance)) return set_err("replace: tolerance %d out of range 0..255", tolerance);
    replace_pass(*image, from, to, tolerance);
    clear_err();
    return 1;
}

void replace_pass(rgba_image& image, const int from[3], const int to[3], int tolerance) {
    if (const kernel_table* vector = vector_kernels()) {
        const replace_params params{{from[0], from[1], from[2]}, {to[0], to[1], to[2]}, tolerance};
        vector->replace(image.pixels, pixel_count(image), params);
        return;
    }
    // Narrowed once, outside the loop; the values fit a byte because wrap_replace has checked
    // them.
    const unsigned char to_bytes[3] = {static_cast<unsigned char>(to[0]), static_cast<unsigned char>(to[1]),
                                       static_cast<unsigned char>(to[2])};
    for_each_pixel(image, [&](unsigned char* p) {
        // The three channel differences are added, not compared one by one: at tolerance 30,
        // offsets of 10, 10, 10 match, but 11, 10, 10 sum to 31 and do not. Tolerance 0 matches
        // the exact colour only. The sum can reach 765, so even 255 may leave pixels unchanged.
        const int distance = std::abs(p[0] - from[0]) + std::abs(p[1] - from[1]) + std::abs(p[2] - from[2]);
        if (distance > tolerance) return;
        p[0] = to_bytes[0];
        p[1] = to_bytes[1];
        p[2] = to_bytes[2];
    });
}

}  // namespace pixtune::detail

extern "C" int pixtune_replace(const char* in_path, const char* out_path, int from_red, int from_green,
                               int from_blue, int to_red, int to_green, int to_blue, int tolerance) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "replace", wrap_replace,
                  {{from_red, from_green, from_blue, to_red, to_green, to_blue, tolerance}});
}
