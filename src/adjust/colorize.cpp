// SPDX-License-Identifier: MIT
// Colorize: every pixel blended linearly toward one colour.
#include "adjustments.h"
#include "channel_tables.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

void colorize_tables(int color_red, int color_green, int color_blue, int intensity, level_table& red,
                     level_table& green, level_table& blue) {
    // The colour's share x and each component's contribution, once per call.
    // Each channel is then old * (1 - x) + colour * x, the colour's product
    // rounded before the sum, rather than old + (colour - old) * x: this form
    // decides the halves.
    const float x = static_cast<float>(intensity) / 100.0f;
    const float keep = 1.0f - x;
    const float red_part = static_cast<float>(color_red) * x;
    const float green_part = static_cast<float>(color_green) * x;
    const float blue_part = static_cast<float>(color_blue) * x;
    for (int level = 0; level < 256; ++level) {
        const float old = static_cast<float>(level);
        red[level] = clamp_byte(add_half_truncate(old * keep + red_part));
        green[level] = clamp_byte(add_half_truncate(old * keep + green_part));
        blue[level] = clamp_byte(add_half_truncate(old * keep + blue_part));
    }
}

int wrap_colorize(rgba_image* image, const op_params& params) {
    const int color_red = params.ints[0], color_green = params.ints[1], color_blue = params.ints[2];
    const int intensity = params.ints[3];
    if (!is_color(color_red, color_green, color_blue)) return set_err("colorize: color components must be 0..255");
    if (!is_percent(intensity)) return set_err("colorize: intensity %d out of range 0..100", intensity);
    level_table red, green, blue;
    colorize_tables(color_red, color_green, color_blue, intensity, red, green, blue);
    apply_tables(*image, red, green, blue);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_colorize(const char* in_path, const char* out_path, int color_red, int color_green,
                                int color_blue, int intensity) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "colorize", wrap_colorize, {{color_red, color_green, color_blue, intensity}});
}
