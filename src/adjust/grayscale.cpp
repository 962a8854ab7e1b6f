// SPDX-License-Identifier: MIT
// Grayscale: R, G and B of every pixel all take the pixel's luma.
#include "adjustments.h"
#include "error.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_grayscale(rgba_image* image, const op_params&) {
    grayscale_pass(*image);
    clear_err();
    return 1;
}

void grayscale_pass(rgba_image& image) {
    if (const kernel_table* vector = vector_kernels()) {
        vector->grayscale(image.pixels, pixel_count(image));
        return;
    }
    for_each_pixel(image, [](unsigned char* p) { p[0] = p[1] = p[2] = luma(p); });
}

}  // namespace pixtune::detail

extern "C" int pixtune_grayscale(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "grayscale", wrap_grayscale, {});
}
