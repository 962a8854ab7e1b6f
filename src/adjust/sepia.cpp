// SPDX-License-Identifier: MIT
// Sepia: a fixed 3 x 3 matrix applied to R, G and B of every pixel.
#include "adjustments.h"
#include "error.h"
#include "pass_kernels.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

// Each new channel from the old three: (r * wr + g * wg) + b * wb, in
// double precision, plus 0.5, truncated and clamped (white goes past 255).
// The sum runs left to right; that order decides the bytes. The weights, new
// red first: 0.393 0.769 0.189, 0.349 0.686 0.168, 0.272 0.534 0.131
// (src/pass_kernels.cpp).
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
