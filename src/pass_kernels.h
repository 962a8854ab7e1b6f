// SPDX-License-Identifier: MIT
// The pixel passes that do not reduce to tables, and the choice of
// instruction set that every pass, tables included, runs on. Each set gives
// the same bytes: the vector code does the scalar code's operations, in its
// precision and order, lane by lane.
#pragma once

#include "pixel_pass.h"

namespace pixtune::detail {

// portable: plain C++, any machine. sse2: x86-64's baseline. avx2: chosen
// at run time on a machine that has it.
enum class kernel_set { portable, sse2, avx2 };

// The set the passes take: the best this machine has, unless forced.
kernel_set kernels_in_use();
bool kernels_available(kernel_set set);
// For the tests, which run every set in turn: the passes take `set` from
// now on. Returns false, changing nothing, when the machine lacks it.
bool force_kernels(kernel_set set);
// Back to the best set the machine has.
void unforce_kernels();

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

}  // namespace pixtune::detail
