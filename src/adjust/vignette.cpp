// SPDX-License-Identifier: MIT
// Vignette: R, G and B darkened by a factor that grows with the square of the
// distance from the image centre, in single precision (the pass is in
// src/pass_kernels.cpp).
#include "adjustments.h"
#include "error.h"
#include "pass_kernels.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_vignette(rgba_image* image, const op_params& params) {
    const int strength = params.ints[0], radius = params.ints[1];
    if (!is_percent(strength)) return set_err("vignette: strength %d out of range 0..100", strength);
    if (radius < 1 || radius > 100) return set_err("vignette: radius %d out of range 1..100", radius);
    if (strength != 0) vignette_pass(*image, strength, radius);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_vignette(const char* in_path, const char* out_path, int strength, int radius) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "vignette", wrap_vignette, {{strength, radius}});
}
