// SPDX-License-Identifier: MIT
// Grayscale: R, G and B of every pixel all take the pixel's luma.
#include "adjustments.h"
#include "error.h"
#include "pass_kernels.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int adjust_grayscale(rgba_image& image) {
    grayscale_pass(image);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_grayscale(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_sequence("grayscale", in_path, out_path, [](rgba_image& image) { return adjust_grayscale(image); });
}
