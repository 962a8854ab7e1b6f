// Colorize: every pixel blended linearly toward one colour.
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

int op_colorize(rgba_image& image, int color_red, int color_green, int color_blue, int intensity) {
    if (!is_color(color_red, color_green, color_blue)) return set_err("colorize: color components must be 0..255");
    if (!is_percent(intensity)) return set_err("colorize: intensity %d out of range 0..100", intensity);
    // The colour's share x and each component's contribution, once per call.
    // Each channel is then old * (1 - x) + colour * x, the colour's product
    // rounded before the sum, rather than old + (colour - old) * x: this form
    // decides the halves.
    const float x = static_cast<float>(intensity) / 100.0f;
    const float keep = 1.0f - x;
    const float red = static_cast<float>(color_red) * x;
    const float green = static_cast<float>(color_green) * x;
    const float blue = static_cast<float>(color_blue) * x;
    for_each_pixel(image, [=](unsigned char* p) {
        p[0] = clamp_byte(add_half_truncate(static_cast<float>(p[0]) * keep + red));
        p[1] = clamp_byte(add_half_truncate(static_cast<float>(p[1]) * keep + green));
        p[2] = clamp_byte(add_half_truncate(static_cast<float>(p[2]) * keep + blue));
    });
    clear_err();
    return 1;
}

}  // namespace
}  // namespace pixtune::detail

extern "C" int pixtune_colorize(const char* in_path, const char* out_path, int color_red, int color_green,
                                int color_blue, int intensity) {
    using namespace pixtune::detail;
    return run_sequence("colorize", in_path, out_path, [&](rgba_image& image) {
        return op_colorize(image, color_red, color_green, color_blue, intensity);
    });
}
