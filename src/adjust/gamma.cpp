// SPDX-License-Identifier: MIT
// Gamma: every level raised to the power 1 / gamma through one table, in
// single precision.
#include "adjustments.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"
#include "tone_table.h"

namespace pixtune::detail {
namespace {

// Tabulates level / 255 raised to 1 / gamma once per call, then maps the image through that table,
// so the cost of the power does not grow with the image. The file entry hands gamma to run_op,
// which is given wrap_gamma to unpack it for op_gamma.
void build_gamma_table(float gamma, level_table& table) {
    const float e = 1.0f / gamma;
    for (int level = 0; level < 256; ++level) {
        const float b = static_cast<float>(level) / 255.0f;
        table[level] = power_level(b, e);
    }
}

}  // namespace

int op_gamma(rgba_image* image, float gamma) {
    // Must precede the table, whose exponent divides by gamma; a rejected value leaves the image
    // untouched.
    if (!gamma_in_range(gamma)) return set_err("gamma: %g out of range 0.1..5.0", static_cast<double>(gamma));
    level_table table;
    build_gamma_table(gamma, table);
    apply_table(*image, table);
    clear_err();
    return 1;
}

int wrap_gamma(rgba_image* image, const op_params& params) { return op_gamma(image, params.number); }

}  // namespace pixtune::detail

extern "C" int pixtune_gamma(const char* in_path, const char* out_path, float gamma) {
    using namespace pixtune::detail;
    return run_op(in_path, out_path, "gamma", wrap_gamma, {{}, gamma});
}
