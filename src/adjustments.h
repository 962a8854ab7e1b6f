// SPDX-License-Identifier: MIT
// The adjustments on a decoded image, one per file in src/adjust/: what each
// export runs between decoding and encoding, and what a chain runs step by
// step. Each checks all its parameters first: a refused one sets the
// adjustment's own message ("brightness: value 101 out of range -100..+100")
// and returns 0 with no pixel touched. Otherwise it changes R, G and B in
// place (never alpha), empties the error text and returns 1.
#pragma once

#include "image.h"

namespace pixtune::detail {

int adjust_brightness(rgba_image& image, int value);
int adjust_contrast(rgba_image& image, int value);
int adjust_invert(rgba_image& image);
int adjust_gamma(rgba_image& image, float gamma);
int adjust_levels(rgba_image& image, int black, int white, float gamma);
int adjust_auto_levels(rgba_image& image);
// Checks here too what pixtune_curves checks before reading its input (the
// pointers, the count of points, the channel mode), with the same messages.
int adjust_curves(rgba_image& image, int count, const int* xs, const int* ys, int per_channel);
int adjust_vignette(rgba_image& image, int strength, int radius);
int adjust_grayscale(rgba_image& image);
int adjust_sepia(rgba_image& image);
int adjust_replace(rgba_image& image, int from_red, int from_green, int from_blue, int to_red, int to_green,
                   int to_blue, int tolerance);
int adjust_white_balance(rgba_image& image, int temperature);
int adjust_colorize(rgba_image& image, int color_red, int color_green, int color_blue, int intensity);
int adjust_saturation(rgba_image& image, int value);
int adjust_hue(rgba_image& image, int degrees);
int adjust_selective(rgba_image& image, int hue_center, int sat_min, int hue_range, int adj_red_1, int adj_red_2,
                     int adj_green_1, int adj_green_2, int adj_blue_1, int adj_blue_2);
int adjust_color_balance(rgba_image& image, int shadows_red, int shadows_green, int shadows_blue, int midtones_red,
                         int midtones_green, int midtones_blue, int highlights_red, int highlights_green,
                         int highlights_blue);

}  // namespace pixtune::detail
