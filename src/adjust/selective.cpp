// SPDX-License-Identifier: MIT
// Selective colour: R, G and B shifted by percentages in the pixels whose hue
// lies near a centre and whose saturation reaches a minimum, fading in with
// saturation above that minimum.
#include <cstdlib>

#include "adjustments.h"
#include "error.h"
#include "hsv.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

// How strongly a selected pixel of saturation s is shifted, 0..1. At
// sat_min 100 the fade has no width: a pixel with s = 1 has passed both
// selection tests and gets the full shift, as it does for every minimum from
// 1 to 99; anything below 1 gets none. This keeps 0 / 0 out of the shift.
float weight(float s, int sat_min, float m) {
    if (sat_min == 0) return 1.0f;
    if (sat_min == 100) return s >= 1.0f ? 1.0f : 0.0f;
    const float above = s - m;
    const float width = 1.0f - m;
    const float w = above / width;
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}

}  // namespace

int wrap_selective(rgba_image* image, const op_params& params) {
    const int hue_center = params.ints[0], sat_min = params.ints[1], hue_range = params.ints[2];
    const int adjustments[6] = {params.ints[3], params.ints[4], params.ints[5],
                                params.ints[6], params.ints[7], params.ints[8]};
    for (int adjustment : adjustments) {
        if (!is_signed_percent(adjustment)) return set_err("selective: adjustments must be in -100..100");
    }
    if (hue_range < 1 || hue_range > 180) return set_err("selective: hue_range must be 1..180");
    if (!is_percent(sat_min)) return set_err("selective: sat_min must be 0..100");

    selective_pass(*image, reduce_degrees(hue_center), sat_min, hue_range, adjustments);
    clear_err();
    return 1;
}

void selective_pass(rgba_image& image, int center, int sat_min, int hue_range, const int adjustments[6]) {
    const float m = sat_min > 0 ? static_cast<float>(sat_min) / 100.0f : 0.0f;
    // Each channel's sum in levels at full weight: its two percentages added
    // as ints, then one product. The weight multiplies last, in the pass;
    // this order decides the bytes.
    const float full_red = static_cast<float>(adjustments[0] + adjustments[1]) * percent_to_levels;
    const float full_green = static_cast<float>(adjustments[2] + adjustments[3]) * percent_to_levels;
    const float full_blue = static_cast<float>(adjustments[4] + adjustments[5]) * percent_to_levels;

    if (const kernel_table* vector = vector_kernels()) {
        const selective_params params{center, sat_min, hue_range, m, 1.0f - m, full_red, full_green, full_blue};
        vector->selective(image.pixels, pixel_count(image), params);
        return;
    }
    for_each_pixel(image, [&](unsigned char* p) {
        float h, s, v;
        rgb_to_hsv(p[0], p[1], p[2], &h, &s, &v);
        const int degrees = add_half_truncate(h * 360.0f);  // 0..360, 360 meaning 0
        int distance = std::abs(degrees - center);
        if (distance > 180) distance = 360 - distance;
        if (distance > hue_range) return;
        if (add_half_truncate(s * 100.0f) < sat_min) return;
        const float w = weight(s, sat_min, m);
        p[0] = clamp_byte(p[0] + round_half_away(full_red * w));
        p[1] = clamp_byte(p[1] + round_half_away(full_green * w));
        p[2] = clamp_byte(p[2] + round_half_away(full_blue * w));
    });
}

}  // namespace pixtune::detail

extern "C" int pixtune_selective(const char* in_path, const char* out_path, int hue_center, int sat_min,
                                 int hue_range, int adj_red_1, int adj_red_2, int adj_green_1, int adj_green_2,
                                 int adj_blue_1, int adj_blue_2) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "selective", wrap_selective,
                  {{hue_center, sat_min, hue_range, adj_red_1, adj_red_2, adj_green_1, adj_green_2, adj_blue_1,
                    adj_blue_2}});
}
