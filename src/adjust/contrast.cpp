// SPDX-License-Identifier: MIT
// Contrast: every channel's distance from 128 scaled by one factor, in
// single precision.
#include "adjustments.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_contrast(rgba_image* image, const op_params& params) {
    const int value = params.ints[0];
    if (!is_signed_percent(value)) return set_err("contrast: value %d out of range -100..+100", value);
    const float factor = static_cast<float>(value + 100) / 100.0f;  // one rounding; value / 100 + 1 differs
    level_table table;
    for (int level = 0; level < 256; ++level) {
        // Three statements, each rounded to single precision: the distance,
        // the scaled distance, the sum. Kept apart so that the scaling and the
        // addition are never fused into one rounding; this form decides the
        // table.
        float s = static_cast<float>(level) - 128.0f;
        s = s * factor;
        s = s + 128.0f;
        table[level] = clamp_byte(add_half_truncate(s));
    }
    apply_table(*image, table);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_contrast(const char* in_path, const char* out_path, int value) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "contrast", wrap_contrast, {{value}});
}
