// SPDX-License-Identifier: MIT
// Hue rotation: every coloured pixel's hue turned by an angle in degrees.
#include <cmath>

#include "adjustments.h"
#include "error.h"
#include "hsv.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_hue(rgba_image* image, const op_params& params) {
    const int shift = reduce_degrees(params.ints[0]);
    if (shift != 0) hue_pass(*image, shift);
    clear_err();
    return 1;
}

void hue_pass(rgba_image& image, int shift) {
    const float turn = static_cast<float>(shift) / 360.0f;
    if (const kernel_table* vector = vector_kernels()) {
        vector->hue(image.pixels, pixel_count(image), turn);
        return;
    }
    for_each_pixel(image, [turn](unsigned char* p) {
        float h, s, v;
        rgb_to_hsv(p[0], p[1], p[2], &h, &s, &v);
        if (s <= 0.0f) return;  // greys, white and black have no hue to turn
        const float turned = std::fmod(turn + h, 1.0f);
        store_hsv(p, turned, s, v);
    });
}

}  // namespace pixtune::detail

extern "C" int pixtune_hue(const char* in_path, const char* out_path, int degrees) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "hue", wrap_hue, {{degrees}});
}
