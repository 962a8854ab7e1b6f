// SPDX-License-Identifier: MIT
// The pixel passes that do not reduce to tables, each defined by its scalar
// code beside its adjustment (src/adjust/NAME.cpp) and run through the
// vector kernel of the instruction set in use (kernels.h) where there is
// one; every set gives the same bytes. The parameters are checked by the
// caller.
#pragma once

#include "image.h"

namespace pixtune::detail {

// Every channel becomes 255 minus itself.
void invert_pass(rgba_image& image);
// R, G and B take the pixel's luma (luma() in pixel_pass.h).
void grayscale_pass(rgba_image& image);
// The sepia matrix, in double precision: each new channel is
// ((r * wr + g * wg) + b * wb) + 0.5, truncated and clamped to 255.
void sepia_pass(rgba_image& image);
// Every pixel whose three channel distances from `from` sum to at most
// tolerance takes `to`; alpha stays. Colours are levels, tolerance 0..255.
void replace_pass(rgba_image& image, const int from[3], const int to[3], int tolerance);
// Darkening by the square of the distance from the centre; strength 1..100,
// radius 1..100 (percent).
void vignette_pass(rgba_image& image, int strength, int radius);
// Saturation's value in -100..100 and not 0; hue's shift in 1..359;
// selective's centre reduced to 0..359, sat_min 0..100, hue_range 1..180 and
// the six adjustments in -100..100.
void saturation_pass(rgba_image& image, int value);
void hue_pass(rgba_image& image, int shift);
void selective_pass(rgba_image& image, int center, int sat_min, int hue_range, const int adjustments[6]);

}  // namespace pixtune::detail
