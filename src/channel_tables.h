// SPDX-License-Identifier: MIT
// The adjustments whose new level of a channel depends only on that
// channel's old level and the parameters: each becomes three tables, filled
// with the very arithmetic the adjustment defines for one level, so that
// applying them gives its bytes by construction. The parameters are checked
// by the caller.
#pragma once

#include "pixel_pass.h"

namespace pixtune::detail {

// temperature -50..50 (src/adjust/white_balance.cpp); green keeps its level.
void white_balance_tables(int temperature, level_table& red, level_table& green, level_table& blue);
// A colour of three levels, intensity 0..100 (src/adjust/colorize.cpp).
void colorize_tables(int color_red, int color_green, int color_blue, int intensity, level_table& red,
                     level_table& green, level_table& blue);
// values: shadows R G B, midtones R G B, highlights R G B, each -100..100
// (src/adjust/color_balance.cpp).
void color_balance_tables(const int (&values)[9], level_table& red, level_table& green, level_table& blue);

}  // namespace pixtune::detail
