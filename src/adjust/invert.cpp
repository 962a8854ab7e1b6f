// SPDX-License-Identifier: MIT
// Invert: every channel becomes its complement.
#include "adjustments.h"
#include "error.h"
#include "pass_kernels.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int adjust_invert(rgba_image& image) {
    invert_pass(image);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_invert(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_sequence("invert", in_path, out_path, [](rgba_image& image) { return adjust_invert(image); });
}
