// SPDX-License-Identifier: MIT
// Vignette: R, G and B darkened by a factor that grows with the square of the
// distance from the image centre, in single precision.
#include <cmath>

#include "adjustments.h"
#include "error.h"
#include "kernels.h"
#include "passes.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

// The factor at a horizontal offset dx from the centre, in a row whose
// squared vertical offset is dy2. dx * dx is rounded on its own before dy2 is
// added (two statements, never one fused rounding); this form, and
// (s * t) * t, decide the bytes.
float vignette_factor(float dx, float dy2, float r, float s) {
    float d2 = dx * dx;
    d2 = d2 + dy2;
    const float d = std::sqrt(d2);
    const float t = d / r;
    const float k = t > 1.0f ? s : (s * t) * t;
    return 1.0f - k;
}

void darken_pixel(unsigned char* p, float f) {
    p[0] = clamp_byte(add_half_truncate(static_cast<float>(p[0]) * f));
    p[1] = clamp_byte(add_half_truncate(static_cast<float>(p[1]) * f));
    p[2] = clamp_byte(add_half_truncate(static_cast<float>(p[2]) * f));
}

}  // namespace

int wrap_vignette(rgba_image* image, const op_params& params) {
    const int strength = params.ints[0], radius = params.ints[1];
    if (!is_percent(strength)) return set_err("vignette: strength %d out of range 0..100", strength);
    if (radius < 1 || radius > 100) return set_err("vignette: radius %d out of range 1..100", radius);
    if (strength != 0) vignette_pass(*image, strength, radius);
    clear_err();
    return 1;
}

void vignette_pass(rgba_image& image, int strength, int radius) {
    const float s = static_cast<float>(strength) / 100.0f;
    const int smaller = image.width < image.height ? image.width : image.height;
    // The percentage becomes a fraction first, then scales the side.
    const float r = (static_cast<float>(radius) / 100.0f) * static_cast<float>(smaller);
    const float cx = static_cast<float>(image.width - 1) * 0.5f;
    const float cy = static_cast<float>(image.height - 1) * 0.5f;
    const int64_t stride = 4 * static_cast<int64_t>(image.width);

    const kernel_table* vector = vector_kernels();
    if (!vector) {
        unsigned char* p = image.pixels;
        for (int32_t y = 0; y < image.height; ++y) {
            const float dy = static_cast<float>(y) - cy;
            const float dy2 = dy * dy;
            for (int32_t x = 0; x < image.width; ++x, p += 4) {
                const float dx = static_cast<float>(x) - cx;
                darken_pixel(p, vignette_factor(dx, dy2, r, s));
            }
        }
        return;
    }
    // Rows y and height - 1 - y lie at the same distance from the centre:
    // cy is a multiple of 0.5 and y - cy is exact for any height up to 2^24
    // (the decoder's limit), so the two dy are exact negatives of each other
    // and their squares the same float. Each factor, the same float the
    // pixel-by-pixel form computes, serves both rows.
    for (int32_t y = 0; y <= image.height - 1 - y; ++y) {
        const int32_t y_mirror = image.height - 1 - y;
        const float dy = static_cast<float>(y) - cy;
        const vignette_params params{cx, dy * dy, r, s};
        unsigned char* row = image.pixels + stride * y;
        unsigned char* mirror = y_mirror != y ? image.pixels + stride * y_mirror : nullptr;
        vector->vignette_row(row, mirror, image.width, params);
    }
}

}  // namespace pixtune::detail

extern "C" int pixtune_vignette(const char* in_path, const char* out_path, int strength, int radius) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "vignette", wrap_vignette, {{strength, radius}});
}
