// SPDX-License-Identifier: MIT
// Sepia: a fixed 3 x 3 matrix applied to R, G and B of every pixel (the
// pass, and the order of its sums, in src/pass_kernels.cpp).
#include "adjustments.h"
#include "error.h"
#include "pass_kernels.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_sepia(rgba_image* image, const op_params&) {
    sepia_pass(*image);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_sepia(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "sepia", wrap_sepia, {});
}
