// SPDX-License-Identifier: MIT
// Tone curves: a smooth curve through control points, one shared by R, G and
// B or one per channel, turned into tables by cubic Hermite interpolation in
// double precision.
#include "adjustments.h"
#include "error.h"
#include "pipeline.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace pixtune::detail {
namespace {

constexpr int max_points = 64;

bool count_valid(int count) {
    if (count >= 2 && count <= max_points) return true;
    return set_err("curves: need 2..%d control points, got %d", max_points, count);
}

bool channel_mode_valid(int per_channel) {
    if (per_channel == 0 || per_channel == 3) return true;
    return set_err("curves: per_channel must be 0 (shared) or 3 (RGB)");
}

// The check of one curve's count points, made after decoding: every point
// in range first, then the order of the input levels.
bool points_valid(const int* xs, const int* ys, int count) {
    for (int k = 0; k < count; ++k) {
        if (!is_level(xs[k]) || !is_level(ys[k])) return set_err("curves: points must be in 0..255");
    }
    for (int k = 0; k + 1 < count; ++k) {
        if (xs[k + 1] <= xs[k]) return set_err("curves: x points must be strictly increasing");
    }
    return true;
}

// Checks count points (xs[k], ys[k]) and fills the table from them: 1, or
// 0 with the message set and the table untouched. Tangents are a weighted
// harmonic mean of the neighbouring slopes, weight 2b on the left and a on
// the right: not the usual monotone weighting, so the curve may overshoot
// its points between them (points (0,0), (10,100), (255,110) peak at 164).
int build_curve_lut(const int* xs, const int* ys, int count, level_table& table) {
    if (!count_valid(count) || !points_valid(xs, ys, count)) return 0;
    // count is 2 or more, so every slope read below has been written; the
    // zeros only spare the compiler from proving it.
    double slope[max_points - 1] = {};
    for (int k = 0; k + 1 < count; ++k)
        slope[k] = static_cast<double>(ys[k + 1] - ys[k]) / static_cast<double>(xs[k + 1] - xs[k]);

    double tangent[max_points];
    tangent[0] = slope[0];
    tangent[count - 1] = slope[count - 2];
    for (int k = 1; k + 1 < count; ++k) {
        const double left = slope[k - 1], right = slope[k];
        if (left * right <= 0.0) {
            tangent[k] = 0.0;
            continue;
        }
        const double a = static_cast<double>(xs[k] - xs[k - 1]);
        const double b = static_cast<double>(xs[k + 1] - xs[k]);
        tangent[k] = (2.0 * b + a) / (2.0 * b / left + a / right);
    }

    const int first = xs[0], last = xs[count - 1];
    int s = 0;  // the segment: xs[s] < level <= xs[s + 1]
    for (int level = 0; level < 256; ++level) {
        if (level <= first) {
            table[level] = static_cast<unsigned char>(ys[0]);
            continue;
        }
        if (level >= last) {
            table[level] = static_cast<unsigned char>(ys[count - 1]);
            continue;
        }
        while (xs[s + 1] < level) ++s;
        const double h = static_cast<double>(xs[s + 1] - xs[s]);
        const double t = static_cast<double>(level - xs[s]) / h;
        const double t2 = t * t;
        const double t3 = t * t2;
        const double h00 = ((t3 + t3) - t2 * 3.0) + 1.0;
        const double h10 = (t3 - (t2 + t2)) + t;
        const double h01 = t2 * 3.0 - (t3 + t3);
        const double h11 = t3 - t2;
        // Summed in this order, one statement each: the left tangent's term,
        // the left point's, the right point's, the right tangent's. Another
        // order rounds differently, and this one decides the table.
        double v = h10 * h * tangent[s];
        v = v + static_cast<double>(ys[s]) * h00;
        v = v + static_cast<double>(ys[s + 1]) * h01;
        v = v + h11 * h * tangent[s + 1];
        if (v < 0.0)
            table[level] = 0;
        else if (v > 255.0)
            table[level] = 255;
        else
            table[level] = static_cast<unsigned char>(add_half_truncate(v));
    }
    return 1;
}

}  // namespace

int check_curve_shape(const op_params& params) {
    const curve_params& c = params.curve;
    if (!c.xs || !c.ys) return set_err("curves: NULL curve points");
    return count_valid(c.count) && channel_mode_valid(c.per_channel);
}

// Each curve in turn, red, green, blue, is checked and built; no pixel
// changes before the last curve has passed.
int op_curves(rgba_image* image, const curve_params& curve) {
    if (!channel_mode_valid(curve.per_channel)) return 0;
    const int curves = curve.per_channel == 0 ? 1 : 3;
    const int count = curve.count;
    level_table tables[3];
    for (int c = 0; c < curves; ++c) {
        if (!build_curve_lut(curve.xs + c * count, curve.ys + c * count, count, tables[c])) return 0;
    }
    if (curves == 1)
        apply_table(*image, tables[0]);
    else
        apply_tables(*image, tables[0], tables[1], tables[2]);
    clear_err();
    return 1;
}

// The shape again, for a chain's step, whose checks all come after decoding.
int wrap_curves(rgba_image* image, const op_params& params) {
    return check_curve_shape(params) && op_curves(image, params.curve);
}

}  // namespace pixtune::detail

extern "C" int pixtune_curves(const char* in_path, const char* out_path, int count, const int* xs, const int* ys,
                              int per_channel) {
    using namespace pixtune::detail;
    // The shape of the points is checked before any file is opened; the
    // points themselves after decoding, as every other parameter is.
    return run_checked_op(in_path, out_path, "curves", check_curve_shape, wrap_curves,
                          {{}, 0.0f, {count, xs, ys, per_channel}});
}
