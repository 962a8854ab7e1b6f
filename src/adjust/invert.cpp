// SPDX-License-Identifier: MIT
// Invert: every channel becomes its complement.
#include "adjustments.h"
#include "error.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

// Turns each colour byte v into 255 - v, through the vector kernel when there is one and otherwise
// pixel by pixel. With no parameters to check, the wrapper always reports success.
int wrap_invert(rgba_image* image, const op_params&) {
    invert_pass(*image);
    clear_err();
    return 1;
}

void invert_pass(rgba_image& image) {
    if (const kernel_table* vector = vector_kernels()) {
        vector->invert(image.pixels, pixel_count(image));
        return;
    }
    // The int difference stays within 0..255, so no clamp is needed: 200 becomes 55. p[3] is not
    // written.
    for_each_pixel(image, [](unsigned char* p) {
        p[0] = static_cast<unsigned char>(255 - p[0]);
        p[1] = static_cast<unsigned char>(255 - p[1]);
        p[2] = static_cast<unsigned char>(255 - p[2]);
    });
}

}  // namespace pixtune::detail

extern "C" int pixtune_invert(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "invert", wrap_invert, {});
}
