// SPDX-License-Identifier: MIT
// Levels: the input range black..white stretched to 0..255, then a power
// curve, through one table in single precision.
#include "adjustments.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"
#include "tone_table.h"

namespace pixtune::detail {
namespace {

// t = i * inv - off rather than (i - black) / (white - black): the two differ
// in the last bit, and this form decides the table (5 maps to 25, not 26, for
// the range 0..50).
void build_levels_table(int black, int white, float gamma, level_table& table) {
    const float e = 1.0f / gamma;
    const float inv = 1.0f / static_cast<float>(white - black);
    const float off = static_cast<float>(black) * inv;
    for (int level = 0; level < 256; ++level) {
        float t = static_cast<float>(level) * inv;
        t = t - off;
        if (t < 0.0f)
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        table[level] = power_level(t, e);
    }
}

}  // namespace

int op_levels(rgba_image* image, int black, int white, float gamma) {
    if (!is_level(black) || !is_level(white)) return set_err("levels: black/white point out of range 0..255");
    if (black >= white) return set_err("levels: white point must be > black point");
    if (!gamma_in_range(gamma))
        return set_err("levels: gamma %g out of range 0.1..5.0", static_cast<double>(gamma));
    level_table table;
    build_levels_table(black, white, gamma, table);
    apply_table(*image, table);
    clear_err();
    return 1;
}

int wrap_levels(rgba_image* image, const op_params& params) {
    return op_levels(image, params.ints[0], params.ints[1], params.number);
}

}  // namespace pixtune::detail

extern "C" int pixtune_levels(const char* in_path, const char* out_path, int black, int white, float gamma) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "levels", wrap_levels, {{black, white}, gamma});
}
