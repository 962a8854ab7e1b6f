// SPDX-License-Identifier: MIT
// Invert: every channel becomes its complement.
#include "adjustments.h"
#include "error.h"
#include "pass_kernels.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_invert(rgba_image* image, const op_params&) {
    invert_pass(*image);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_invert(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "invert", wrap_invert, {});
}
