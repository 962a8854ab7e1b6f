// SPDX-License-Identifier: MIT
// Saturation: every pixel's HSV saturation scaled by a percentage; -100
// turns the image grey by its luma instead, as grayscale does.
#include "adjustments.h"
#include "error.h"
#include "hsv.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_saturation(rgba_image* image, const op_params& params) {
    const int value = params.ints[0];
    if (!is_signed_percent(value)) return set_err("saturation: value %d out of range -100..+100", value);
    if (value != 0) saturation_pass(*image, value);
    clear_err();
    return 1;
}

void saturation_pass(rgba_image& image, int value) {
    // value / 100 + 1, two roundings, not contrast's (value + 100) / 100:
    // the two differ in the last bit for 56 of the values, and this form
    // decides the result.
    const float factor = static_cast<float>(value) / 100.0f + 1.0f;
    if (factor > 0.0f) {
        if (const kernel_table* vector = vector_kernels()) {
            vector->saturation(image.pixels, pixel_count(image), factor);
            return;
        }
        for_each_pixel(image, [factor](unsigned char* p) {
            float h, s, v;
            rgb_to_hsv(p[0], p[1], p[2], &h, &s, &v);
            float scaled = factor * s;
            if (scaled > 1.0f) scaled = 1.0f;  // the factor is positive: no lower limit
            store_hsv(p, h, scaled, v);
        });
    } else {
        grayscale_pass(image);  // the luma grey, exactly as grayscale gives it
    }
}

}  // namespace pixtune::detail

extern "C" int pixtune_saturation(const char* in_path, const char* out_path, int value) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "saturation", wrap_saturation, {{value}});
}
