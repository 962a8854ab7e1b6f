// SPDX-License-Identifier: MIT
#include "hsv.h"

#include <cmath>

#include "pixel_pass.h"

namespace pixtune::detail {

// The channels are divided by 255 before they are compared and subtracted,
// and each sector's offset is added before the division by 6: these forms
// decide the hue's last bit, which selective colour rounds to degrees.
void rgb_to_hsv(int r, int g, int b, float* h, float* s, float* v) {
    const float red = static_cast<float>(r) / 255.0f;
    const float green = static_cast<float>(g) / 255.0f;
    const float blue = static_cast<float>(b) / 255.0f;
    float max = red, min = red;
    if (green > max) max = green;
    if (blue > max) max = blue;
    if (green < min) min = green;
    if (blue < min) min = blue;
    const float delta = max - min;

    *s = max > 0.0f ? delta / max : 0.0f;  // black: no division by the maximum
    if (!(delta > 0.0f)) {
        *h = 0.0f;
    } else if (red == max) {  // ties go to the earlier channel: red, then green
        const float k = blue > green ? 6.0f : 0.0f;
        *h = ((green - blue) / delta + k) / 6.0f;
    } else if (green == max) {
        *h = ((blue - red) / delta + 2.0f) / 6.0f;
    } else {
        *h = ((red - green) / delta + 4.0f) / 6.0f;
    }
    *v = max;
}

void hsv_to_rgb(int* r, int* g, int* b, float h, float s, float v) {
    float turn = std::fmod(h, 1.0f);  // keeps the sign of h
    if (turn < 0.0f) turn += 1.0f;    // a tiny negative hue becomes exactly 1: sector 0 below
    const float x = turn * 6.0f;
    const int i = static_cast<int>(x);
    const float f = x - static_cast<float>(i);
    // Each product with v comes last, after the bracket is rounded.
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;

    float red, green, blue;
    switch (i % 6) {
        case 0: red = v; green = t; blue = p; break;
        case 1: red = q; green = v; blue = p; break;
        case 2: red = p; green = v; blue = t; break;
        case 3: red = p; green = q; blue = v; break;
        case 4: red = t; green = p; blue = v; break;
        default: red = v; green = p; blue = q; break;
    }
    *r = add_half_truncate(red * 255.0f);
    *g = add_half_truncate(green * 255.0f);
    *b = add_half_truncate(blue * 255.0f);
}

}  // namespace pixtune::detail
