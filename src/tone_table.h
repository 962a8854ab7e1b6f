// SPDX-License-Identifier: MIT
// The power curve shared by the gamma and levels tables: the range both
// accept for gamma, and the step that turns a normalised level into a byte.
#pragma once

#include <math.h>

#include "pixel_pass.h"

namespace pixtune::detail {

// 0.1..5.0 against the single-precision constants, both ends included; NaN
// fails both comparisons.
inline bool gamma_in_range(float gamma) { return gamma >= 0.1f && gamma <= 5.0f; }

// powf(base, exponent) * 255 + 0.5, truncated, all in single precision. With
// base in 0..1 and a positive exponent the result lies in 0..255.
inline unsigned char power_level(float base, float exponent) {
    const float p = powf(base, exponent);
    return static_cast<unsigned char>(add_half_truncate(p * 255.0f));
}

}  // namespace pixtune::detail
