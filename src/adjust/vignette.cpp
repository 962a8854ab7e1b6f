// Vignette: R, G and B darkened by a factor that grows with the square of the
// distance from the image centre, in single precision.
#include <cmath>

#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

void darken(rgba_image& image, int strength, int radius) {
    const float s = static_cast<float>(strength) / 100.0f;
    const int smaller = image.width < image.height ? image.width : image.height;
    // The percentage becomes a fraction first, then scales the side.
    const float r = (static_cast<float>(radius) / 100.0f) * static_cast<float>(smaller);
    const float cx = static_cast<float>(image.width - 1) * 0.5f;
    const float cy = static_cast<float>(image.height - 1) * 0.5f;

    unsigned char* p = image.pixels;
    for (int32_t y = 0; y < image.height; ++y) {
        const float dy = static_cast<float>(y) - cy;
        const float dy2 = dy * dy;
        for (int32_t x = 0; x < image.width; ++x, p += 4) {
            const float dx = static_cast<float>(x) - cx;
            // dx * dx rounded on its own before dy * dy is added: two
            // statements, so that the square and the sum are never fused into
            // one rounding. This form, and (s * t) * t below, decide the bytes.
            float d2 = dx * dx;
            d2 = d2 + dy2;
            const float d = std::sqrt(d2);
            const float t = d / r;
            const float k = t > 1.0f ? s : (s * t) * t;
            const float f = 1.0f - k;
            p[0] = clamp_byte(add_half_truncate(static_cast<float>(p[0]) * f));
            p[1] = clamp_byte(add_half_truncate(static_cast<float>(p[1]) * f));
            p[2] = clamp_byte(add_half_truncate(static_cast<float>(p[2]) * f));
        }
    }
}

int op_vignette(rgba_image& image, int strength, int radius) {
    if (!is_percent(strength)) return set_err("vignette: strength %d out of range 0..100", strength);
    if (radius < 1 || radius > 100) return set_err("vignette: radius %d out of range 1..100", radius);
    if (strength != 0) darken(image, strength, radius);
    clear_err();
    return 1;
}

}  // namespace
}  // namespace pixtune::detail

extern "C" int pixtune_vignette(const char* in_path, const char* out_path, int strength, int radius) {
    using namespace pixtune::detail;
    return run_sequence("vignette", in_path, out_path,
                        [&](rgba_image& image) { return op_vignette(image, strength, radius); });
}
