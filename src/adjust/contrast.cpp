// Contrast: every channel's distance from 128 scaled by one factor, in
// single precision.
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

int wrap_contrast(rgba_image* image, const op_params& params) {
    const int value = params.ints[0];
    if (value < -100 || value > 100) {
        set_err("contrast: value %d out of range -100..+100", value);
        return 0;
    }
    const float factor = static_cast<float>(value + 100) / 100.0f;
    level_table table;
    for (int level = 0; level < 256; ++level) {
        float s = static_cast<float>(level) - 128.0f;
        s = s * factor;
        s = s + 128.0f;
        table[level] = clamp_byte(add_half_truncate(s));
    }
    apply_table(*image, table);
    clear_err();
    return 1;
}

}  // namespace
}  // namespace pixtune::detail

extern "C" int pixtune_contrast(const char* in_path, const char* out_path, int value) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "contrast", wrap_contrast, op_params{{value}, 0.0f});
}
