// Sepia: a fixed 3 x 3 matrix applied to R, G and B of every pixel.
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

// One new channel from the old three: (r * wr + g * wg) + b * wb, in double
// precision, plus 0.5, truncated and clamped (white goes past 255). The sum
// runs left to right; that order decides the bytes.
unsigned char mix(double r, double g, double b, double wr, double wg, double wb) {
    return clamp_byte(add_half_truncate(r * wr + g * wg + b * wb));
}

int wrap_sepia(rgba_image* image, const op_params&) {
    for_each_pixel(*image, [](unsigned char* p) {
        const double r = p[0], g = p[1], b = p[2];  // all read before any is written
        p[0] = mix(r, g, b, 0.393, 0.769, 0.189);
        p[1] = mix(r, g, b, 0.349, 0.686, 0.168);
        p[2] = mix(r, g, b, 0.272, 0.534, 0.131);
    });
    clear_err();
    return 1;
}

}  // namespace
}  // namespace pixtune::detail

extern "C" int pixtune_sepia(const char* in_path, const char* out_path) {
    using namespace pixtune::detail;
    return run_op("sepia", in_path, out_path, wrap_sepia, no_params);
}
