// SPDX-License-Identifier: MIT
// Colour replacement: every pixel within a tolerance of one colour takes
// another colour, wholly or not at all.
#include "adjustments.h"
#include "error.h"
#include "pass_kernels.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int adjust_replace(rgba_image& image, int from_red, int from_green, int from_blue, int to_red, int to_green,
                   int to_blue, int tolerance) {
    if (!is_color(from_red, from_green, from_blue) || !is_color(to_red, to_green, to_blue))
        return set_err("replace: color components must be 0..255");
    if (!is_level(tolerance)) return set_err("replace: tolerance %d out of range 0..255", tolerance);
    // A pixel is replaced when the sum of its three channel differences
    // from the colour, 0..765, is at most the tolerance.
    const int from[3] = {from_red, from_green, from_blue};
    const int to[3] = {to_red, to_green, to_blue};
    replace_pass(image, from, to, tolerance);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_replace(const char* in_path, const char* out_path, int from_red, int from_green,
                               int from_blue, int to_red, int to_green, int to_blue, int tolerance) {
    using namespace pixtune::detail;
    return run_sequence("replace", in_path, out_path, [&](rgba_image& image) {
        return adjust_replace(image, from_red, from_green, from_blue, to_red, to_green, to_blue, tolerance);
    });
}
