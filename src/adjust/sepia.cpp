// SPDX-License-Identifier: MIT
// Sepia: a fixed 3 x 3 matrix applied to R, G and B of every pixel.
#include "adjustments.h"
#include "error.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_sepia(rgba_image* image, const op_params&) {
    sepia_pass(*image);
    clear_err();
    return 1;
}

void sepia_pass(rgba_image& image) {
    if (const kernel_table* vector = vector_kernels()) {
        vector->sepia(image.pixels, pixel_count(image));
        return;
    }
    for_each_pixel(image, [](unsigned char* p) {
        // Each new channel from the old three: (r * wr + g * wg) + b * wb, in
        // double precision, plus 0.5, truncated and clamped (white goes past
        // 255). The sum runs left to right; that order decides the bytes.
        const double r = p[0], g = p[1], b = p[2];  // all read before any is written
        p[0] = clamp_byte(add_half_truncate(r * 0.393 + g * 0.769 + b * 0.189));
        p[1] = clamp_byte(add_half_truncate(r * 0.349 + g * 0.686 + b * 0.168));
        p[2] = clamp_byte(add_half_truncate(r * 0.272 + g * 0.534 + b * 0.131));
    });
}

}  // namespace pixtune::detail

extern "C" int pixtune_sepia(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "sepia", wrap_sepia, {});
}
