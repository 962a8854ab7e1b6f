// SPDX-License-Identifier: MIT
// One pixel between its R, G, B bytes and hue, saturation and value, in
// single precision. Saturation, hue rotation and selective colour compare
// and round these values, so every operation and its order matter here.
// kernels_lanes.h repeats both conversions lane by lane for the vector
// passes: a change here must be made there too (tests/hsv_kernel_test.cpp
// compares the two on every byte triple).
#pragma once

#include "pixel_pass.h"

namespace pixtune::detail {

// Hue as a fraction of a turn (0 red, 1/3 green, 2/3 blue), 0 <= h < 1 and
// exactly 0 when the three channels are equal; saturation (max - min) / max,
// exactly 0 for greys and black and exactly 1 when the smallest channel is 0
// and the largest is not; value max / 255. r, g and b are bytes.
void rgb_to_hsv(int r, int g, int b, float* h, float* s, float* v);

// The way back. Any finite hue is taken modulo one turn (1.25 acts as 0.25,
// -0.25 as 0.75). Each channel is c * 255 + 0.5 truncated, not clamped: they
// lie in 0..255 while s and v lie in 0..1, and callers clamp before storing.
// h, s and v must be finite.
void hsv_to_rgb(int* r, int* g, int* b, float h, float s, float v);

// hsv_to_rgb into a pixel's R, G and B, each clamped to 0..255.
inline void store_hsv(unsigned char* pixel, float h, float s, float v) {
    int r, g, b;
    hsv_to_rgb(&r, &g, &b, h, s, v);
    pixel[0] = clamp_byte(r);
    pixel[1] = clamp_byte(g);
    pixel[2] = clamp_byte(b);
}

// An angle in degrees reduced to 0..359 by the truncating remainder, plus a
// full turn, and the remainder again: -90 gives 270, 420 gives 60. No step
// can overflow: the first remainder lies in -359..359 for every int.
inline int reduce_degrees(int degrees) { return (degrees % 360 + 360) % 360; }

}  // namespace pixtune::detail
