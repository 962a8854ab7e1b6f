// SPDX-License-Identifier: MIT
// Colour balance: R, G and B shifted separately in the shadows, midtones and
// highlights, each channel byte weighted by its own level.
#include "adjustments.h"
#include "channel_tables.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

// How much a level belongs to each tonal range, 0..1. The ramps are 40
// levels wide; the three weights need not add up to 1.
struct tonal_weights {
    float shadows, midtones, highlights;
};

tonal_weights weights_of(int v) {
    tonal_weights w{};
    w.shadows = v <= 87 ? 1.0f : v <= 126 ? static_cast<float>(127 - v) / 40.0f : 0.0f;
    w.midtones = v <= 64    ? 0.0f
                 : v <= 103 ? static_cast<float>(v - 64) / 40.0f
                 : v <= 191 ? 1.0f
                 : v <= 230 ? static_cast<float>(231 - v) / 40.0f
                            : 0.0f;
    // 0 up to 128: at 127 the ramp's fraction would be negative.
    w.highlights = v <= 128 ? 0.0f : v <= 167 ? static_cast<float>(v - 128) / 40.0f : 1.0f;
    return w;
}

// One channel's adjustments in the three ranges, in percent.
struct range_adjustments {
    float shadows, midtones, highlights;
};

// Summed left to right, shadows, midtones, then highlights: this order
// decides the last bit.
float range_sum(const tonal_weights& w, const range_adjustments& a) {
    return w.shadows * a.shadows + w.midtones * a.midtones + w.highlights * a.highlights;
}

// The byte moved by d percent of 255, rounded half away from zero.
unsigned char shifted(int v, float d) { return clamp_byte(v + round_half_away(d * percent_to_levels)); }

}  // namespace

// Each channel is weighted by its own byte alone (the other channels'
// adjustments enter, their bytes do not), so each channel is a table of its
// own level.
void color_balance_tables(const int (&values)[9], level_table& red_table, level_table& green_table,
                          level_table& blue_table) {
    const range_adjustments red{static_cast<float>(values[0]), static_cast<float>(values[3]),
                                static_cast<float>(values[6])};
    const range_adjustments green{static_cast<float>(values[1]), static_cast<float>(values[4]),
                                  static_cast<float>(values[7])};
    const range_adjustments blue{static_cast<float>(values[2]), static_cast<float>(values[5]),
                                 static_cast<float>(values[8])};
    for (int v = 0; v < 256; ++v) {
        // A channel's own sums count with a plus sign, the other two
        // channels' with a minus sign. Red and green subtract the others one
        // by one; blue subtracts the sum of red's and green's. The grouping
        // decides the bytes.
        const tonal_weights w = weights_of(v);
        red_table[v] = shifted(v, range_sum(w, red) - range_sum(w, green) - range_sum(w, blue));
        green_table[v] = shifted(v, range_sum(w, green) - range_sum(w, red) - range_sum(w, blue));
        blue_table[v] = shifted(v, range_sum(w, blue) - (range_sum(w, red) + range_sum(w, green)));
    }
}

int wrap_color_balance(rgba_image* image, const op_params& params) {
    const int(&values)[9] = params.ints;
    bool any = false;
    for (int value : values) {
        if (!is_signed_percent(value)) return set_err("color_balance: values must be in -100..100");
        any = any || value != 0;
    }
    if (any) {
        level_table red, green, blue;
        color_balance_tables(values, red, green, blue);
        apply_tables(*image, red, green, blue);
    }
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_color_balance(const char* in_path, const char* out_path, int shadows_red,
                                     int shadows_green, int shadows_blue, int midtones_red, int midtones_green,
                                     int midtones_blue, int highlights_red, int highlights_green,
                                     int highlights_blue) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "color_balance", wrap_color_balance,
                  {{shadows_red, shadows_green, shadows_blue, midtones_red, midtones_green, midtones_blue,
                    highlights_red, highlights_green, highlights_blue}});
}
