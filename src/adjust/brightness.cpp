// SPDX-License-Identifier: MIT
// Brightness: one signed offset added to every channel.
#include "adjustments.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

int wrap_brightness(rgba_image* image, const op_params& params) {
    const int value = params.ints[0];
    if (!is_signed_percent(value)) return set_err("brightness: value %d out of range -100..+100", value);
    const int offset = value * 255 / 100;  // truncates toward zero: 1 gives 2, -1 gives -2
    level_table table;
    for (int level = 0; level < 256; ++level) table[level] = clamp_byte(level + offset);
    apply_table(*image, table);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_brightness(const char* in_path, const char* out_path, int value) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "brightness", wrap_brightness, {{value}});
}
