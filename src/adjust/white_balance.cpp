// SPDX-License-Identifier: MIT
// White balance: red scaled up and blue scaled down by one temperature, or
// the reverse; green stays.
#include "adjustments.h"
#include "channel_tables.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {

void white_balance_tables(int temperature, level_table& red, level_table& green, level_table& blue) {
    // t is exactly 1 at 25 and 2 at 50: the red factor runs from -1 to 3 and
    // the blue factor the other way. A factor of 0 or below clears its
    // channel. A product with 0.04, not a division by 25: the two differ in
    // the last bit for 30 of the temperatures, and this form decides the
    // bytes.
    const float t = static_cast<float>(temperature) * 0.04f;
    const float red_factor = 1.0f + t;
    const float blue_factor = 1.0f - t;
    for (int level = 0; level < 256; ++level) {
        red[level] = clamp_byte(add_half_truncate(static_cast<float>(level) * red_factor));
        green[level] = static_cast<unsigned char>(level);
        blue[level] = clamp_byte(add_half_truncate(static_cast<float>(level) * blue_factor));
    }
}

int wrap_white_balance(rgba_image* image, const op_params& params) {
    const int temperature = params.ints[0];
    if (temperature < -50 || temperature > 50)
        return set_err("white_balance: temperature %d out of range -50..+50", temperature);
    if (temperature != 0) {
        level_table red, green, blue;
        white_balance_tables(temperature, red, green, blue);
        apply_tables(*image, red, green, blue);
    }
    clear_err();
    return 1;
}

}  // namespace pixtune::detail

extern "C" int pixtune_white_balance(const char* in_path, const char* out_path, int temperature) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "white_balance", wrap_white_balance, {{temperature}});
}
