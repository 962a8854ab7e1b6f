// SPDX-License-Identifier: MIT
// The pixel passes on every instruction set this machine has, forced in
// turn, against the pixel-by-pixel definitions they replace (kept below as
// they were written before the passes were vectorised and turned into
// tables): not one byte may differ. Table adjustments over every level and
// a grid of parameters; grayscale, sepia and replace over every RGB triple;
// the vignette over odd sizes and single rows and columns.
#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "channel_tables.h"
#include "fixture.h"
#include "kernel_sets.h"
#include "kernels.h"
#include "passes.h"
#include "pixel_pass.h"
#include "pixtune.h"

namespace {

using pixtune::detail::kernel_set;
using pixtune::detail::level_table;
using pixtune::detail::rgba_image;

// ---- the definitions, pixel by pixel, as they stood ----
namespace ref {

using pixtune::detail::pixel_count;

// Calls visit once per pixel in memory order with a pointer to its four bytes. The visitor gets no
// position, so a pass that depends on x and y, such as darken, has to run its own loops. An image
// without pixels makes no call.
template <class Visit>
void each_pixel(rgba_image& image, Visit&& visit) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    for (uint64_t k = 0; k < n; ++k, p += 4) visit(p);
}

// The fourth byte, alpha, is neither looked up nor written. The three tables are only read, so one
// table may be passed for all of them, which is how map_table works.
void map_tables(rgba_image& image, const level_table& red, const level_table& green, const level_table& blue) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        p[0] = red[p[0]];
        p[1] = green[p[1]];
        p[2] = blue[p[2]];
    }
}

void map_table(rgba_image& image, const level_table& table) { map_tables(image, table, table, table); }

// The argument is an int so that results outside a byte arrive whole and can be limited: 300
// becomes 255 and -5 becomes 0. Narrowing first would wrap them round instead.
unsigned char clamp_byte(int value) {
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}
// Rounds to nearest only for values of zero and above, because the cast drops the fraction toward
// zero: 2.5 gives 3, but -2.7 gives -2. Callers that can go negative pass the result to
// clamp_byte, which turns it into 0 either way. The two overloads keep the sum in the caller's own
// precision, so an argument changed from float to double could give another byte.
int add_half_truncate(float value) { return static_cast<int>(value + 0.5f); }
int add_half_truncate(double value) { return static_cast<int>(value + 0.5); }
// For signed shifts, where add_half_truncate would be lopsided: 2.5 gives 3 and -2.5 gives -3, so
// a shift up and the same shift down have equal size.
int round_half_away(float value) { return static_cast<int>(value >= 0.0f ? value + 0.5f : value - 0.5f); }
// The weights add up to 1, so the result stays within a byte and needs no clamp. For 100, 150, 200
// the sum is 29.9 + 88.05 + 22.8 = 140.75, which becomes 141. Red and green are added first and
// blue last; this order is part of the definition, since doubles added in another order may round
// differently.
unsigned char luma(const unsigned char* pixel) {
    double y = static_cast<double>(pixel[0]) * 0.299 + static_cast<double>(pixel[1]) * 0.587;
    y = y + static_cast<double>(pixel[2]) * 0.114;
    return static_cast<unsigned char>(add_half_truncate(y));
}
constexpr float percent_to_levels = 2.55f;

// Expects base in 0 to 1 and a positive exponent. The power then stays in 0 to 1 and the scaled
// value in 0 to 255, which is why there is no clamp before the cast.
unsigned char power_level(float base, float exponent) {
    const float p = powf(base, exponent);
    return static_cast<unsigned char>(add_half_truncate(p * 255.0f));
}

// Builds the whole mapping first, then applies it to all three channels alike. A value of 50 gives
// an offset of 12750 / 100 = 127, so level 100 becomes 227 and level 200 is held at 255.
void brightness(rgba_image& image, int value) {
    const int offset = value * 255 / 100;  // truncates toward zero: 1 gives 2, -1 gives -2
    level_table table;
    for (int level = 0; level < 256; ++level) table[level] = clamp_byte(level + offset);
    map_table(image, table);
}

// Scales the distance of each level from 128, which itself never moves. At -100 the factor is 0
// and every level becomes 128; at 100 it is 2, so level 64 becomes 0 and level 200 reaches 272 and
// is held at 255.
void contrast(rgba_image& image, int value) {
    const float factor = static_cast<float>(value + 100) / 100.0f;  // one rounding; value / 100 + 1 differs
    level_table table;
    for (int level = 0; level < 256; ++level) {
        float s = static_cast<float>(level) - 128.0f;
        s = s * factor;
        s = s + 128.0f;
        table[level] = clamp_byte(add_half_truncate(s));
    }
    map_table(image, table);
}

void invert(rgba_image& image) {
    each_pixel(image, [](unsigned char* p) {
        p[0] = static_cast<unsigned char>(255 - p[0]);
        p[1] = static_cast<unsigned char>(255 - p[1]);
        p[2] = static_cast<unsigned char>(255 - p[2]);
    });
}

// The exponent is 1 / gamma, so a gamma above 1 brightens the middle while 0 and 255 stay where
// they are. With gamma 2, level 64 is 0.251 of the range, its root is 0.501, and the result is
// 128. Gamma must be above zero.
void gamma(rgba_image& image, float gamma) {
    level_table table;
    const float e = 1.0f / gamma;
    for (int level = 0; level < 256; ++level) {
        const float b = static_cast<float>(level) / 255.0f;
        table[level] = power_level(b, e);
    }
    map_table(image, table);
}

// Maps black to 0 and white to 255 with a gamma curve between them. White must be greater than
// black, or the division has a zero or negative span. With 100 and 101 the inverse is 1 and the
// offset 100, so the table is a plain step: up to level 100 it gives 0, from 101 on it gives 255.
void levels(rgba_image& image, int black, int white, float gamma) {
    level_table table;
    const float e = 1.0f / gamma;
    const float inv = 1.0f / static_cast<float>(white - black);
    const float off = static_cast<float>(black) * inv;
    for (int level = 0; level < 256; ++level) {
        // The level is scaled and the scaled black point subtracted, rather than black being
        // subtracted first. The two forms are equal on paper but round differently in float.
        float t = static_cast<float>(level) * inv;
        t = t - off;
        // Limiting t here, before the power, keeps power_level's precondition; a negative base
        // with a fractional exponent would give a NaN.
        if (t < 0.0f)
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        table[level] = power_level(t, e);
    }
    map_table(image, table);
}

// Takes one flag per level that occurs in the channel and stretches the span from the lowest to
// the highest of them over 0 to 255.
void build_stretch_table(const unsigned char (&seen)[256], level_table& table) {
    int lo = -1, hi = -1;
    for (int level = 0; level < 256; ++level) {
        if (!seen[level]) continue;
        if (lo < 0) lo = level;
        hi = level;
    }
    // Start from the identity, so that a channel that cannot be stretched passes through
    // unchanged. Levels outside lo to hi keep it too, but by definition they do not occur in the
    // image.
    for (int level = 0; level < 256; ++level) table[level] = static_cast<unsigned char>(level);
    // Covers an image without pixels, where both are still -1, and a channel with a single level,
    // where the span would be zero and the division below would fail.
    if (hi <= lo) return;
    // With lo 0 and hi 6, level 3 lies at exactly 127.5; the integer form gives (3 * 510 + 6) / 12
    // = 128. The ends map exactly: lo gives 0 and hi gives 255.
    const int span = hi - lo;
    // (p - lo) * 255 / span rounded to nearest, a half rounding up
    for (int level = lo; level <= hi; ++level)
        table[level] = static_cast<unsigned char>(((level - lo) * 510 + span) / (2 * span));
}

// Needs two trips over the image: the tables depend on the lowest and highest level of the whole
// channel, so no pixel may be written until all have been seen. The channels are stretched
// independently of one another.
void auto_levels(rgba_image& image) {
    unsigned char seen[3][256] = {};
    each_pixel(image, [&](unsigned char* p) {
        seen[0][p[0]] = 1;
        seen[1][p[1]] = 1;
        seen[2][p[2]] = 1;
    });
    level_table red, green, blue;
    build_stretch_table(seen[0], red);
    build_stretch_table(seen[1], green);
    build_stretch_table(seen[2], blue);
    map_tables(image, red, green, blue);
}

// Sizes the slope and tangent arrays in build_curve_lut, which does not check count itself. A
// caller must keep it between 2 and this limit.
constexpr int max_points = 64;

// Draws a smooth cubic curve through the points and samples it at every level: first the slope of
// each segment, then a tangent at each point, then a cubic between each pair. The xs must strictly
// increase, since every segment width is a divisor, and the ys must fit in a byte because the end
// values are cast without a clamp.
void build_curve_lut(const int* xs, const int* ys, int count, level_table& table) {
    // count is 2 or more, so every slope read below has been written; the
    // zeros only spare the compiler from proving it.
    double slope[max_points - 1] = {};
    for (int k = 0; k + 1 < count; ++k)
        slope[k] = static_cast<double>(ys[k + 1] - ys[k]) / static_cast<double>(xs[k + 1] - xs[k]);

    double tangent[max_points];
    // An end point has one neighbouring segment and takes its slope. With only two points both
    // tangents equal that slope, and the cubic becomes a straight line.
    tangent[0] = slope[0];
    tangent[count - 1] = slope[count - 2];
    for (int k = 1; k + 1 < count; ++k) {
        const double left = slope[k - 1], right = slope[k];
        // The slope changes sign or is zero here, so the point is a peak, a dip or the edge of a
        // flat stretch, and the curve is made level at it. This also keeps zero slopes out of the
        // divisions below.
        if (left * right <= 0.0) {
            tangent[k] = 0.0;
            continue;
        }
        const double a = static_cast<double>(xs[k] - xs[k - 1]);
        const double b = static_cast<double>(xs[k + 1] - xs[k]);
        // A weighted harmonic mean of the two slopes, which leans toward the flatter one. For the
        // points (0,0), (10,100), (255,110) the slopes are 10 and 0.0408, the widths 10 and 245,
        // and the tangent is 500 / (49 + 245), about 1.70, where a plain average would give about
        // 5.
        tangent[k] = (2.0 * b + a) / (2.0 * b / left + a / right);
    }

    // Levels up to the first point and from the last one on hold that point's y; the curve is not
    // extended beyond its ends.
    const int first = xs[0], last = xs[count - 1];
    // The segment only moves forward, because levels are visited in rising order. It cannot run
    // past the final segment, since levels at or beyond the last x have already been handled.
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
        // Position within the segment, above 0 and at most 1. A level that falls on an inner point
        // belongs to the segment ending there, has t = 1 and gets exactly that point's y.
        const double t = static_cast<double>(level - xs[s]) / h;
        const double t2 = t * t;
        const double t3 = t * t2;
        // The four cubic Hermite weights. h00 and h01 belong to the two end points and h10 and h11
        // to their tangents; halfway along they are 0.5, 0.5, 0.125 and -0.125. The tangents are
        // also multiplied by h below, because t covers the segment in one unit while the slopes
        // are per level.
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
        // The cubic can swing outside the byte range between its points, so it is limited as a
        // double before the cast. The last branch therefore only sees values from 0 to 255, where
        // adding a half rounds correctly.
        if (v < 0.0)
            table[level] = 0;
        else if (v > 255.0)
            table[level] = 255;
        else
            table[level] = static_cast<unsigned char>(add_half_truncate(v));
    }
}

// With per_channel zero, one curve of count points serves all three channels. With any other
// value, xs and ys hold three curves one after another, red, green, blue: with count 3, green
// starts at index 3 and blue at index 6.
void curves(rgba_image& image, int count, const int* xs, const int* ys, int per_channel) {
    const int curves = per_channel == 0 ? 1 : 3;
    level_table tables[3];
    for (int c = 0; c < curves; ++c) build_curve_lut(xs + c * count, ys + c * count, count, tables[c]);
    if (curves == 1)
        map_table(image, tables[0]);
    else
        map_tables(image, tables[0], tables[1], tables[2]);
}

// Scales red and blue in opposite directions and leaves green alone. Temperature 1 gives factors
// 1.04 and 0.96, so a byte of 100 becomes 104 in red and 96 in blue. At 25 the blue factor reaches
// 0 and beyond that it is negative; the clamp then holds the channel at 0.
void white_balance(rgba_image& image, int temperature) {
    if (temperature != 0) {
        const float t = static_cast<float>(temperature) * 0.04f;
        const float red = 1.0f + t;
        const float blue = 1.0f - t;
        each_pixel(image, [red, blue](unsigned char* p) {
            p[0] = clamp_byte(add_half_truncate(static_cast<float>(p[0]) * red));
            p[2] = clamp_byte(add_half_truncate(static_cast<float>(p[2]) * blue));
        });
    }
}

// Mixes each byte with the target colour in proportion to intensity: 0 leaves the image as it is
// and 100 replaces it with the flat colour. At intensity 37 with a red target of 255, a red byte
// of 100 becomes 63 + 94.35, which rounds to 157. The colour's share is computed once, outside the
// loop, and its rounding there is part of the result.
void colorize(rgba_image& image, int color_red, int color_green, int color_blue, int intensity) {
    const float x = static_cast<float>(intensity) / 100.0f;
    const float keep = 1.0f - x;
    const float red = static_cast<float>(color_red) * x;
    const float green = static_cast<float>(color_green) * x;
    const float blue = static_cast<float>(color_blue) * x;
    each_pixel(image, [=](unsigned char* p) {
        p[0] = clamp_byte(add_half_truncate(static_cast<float>(p[0]) * keep + red));
        p[1] = clamp_byte(add_half_truncate(static_cast<float>(p[1]) * keep + green));
        p[2] = clamp_byte(add_half_truncate(static_cast<float>(p[2]) * keep + blue));
    });
}

// How strongly one level belongs to each range, each from 0 to 1. The ranges overlap, so the three
// need not add up to 1.
struct tonal_weights {
    float shadows, midtones, highlights;
};

tonal_weights weights_of(int v) {
    tonal_weights w{};
    w.shadows = v <= 87 ? 1.0f : v <= 126 ? static_cast<float>(127 - v) / 40.0f : 0.0f;
    w.midtones = v <= 64    ? 0.0f
                 : v <= 103 ? static_cast<float>(v - 64) / 40.0f
                 : v <= 191 ? 1.0f
                 : v <= 230 ? static_cast<float>(231 - v) / 40.0f
                            : 0.0f;
    // 0 up to 128: at 127 the ramp's fraction would be negative.
    w.highlights = v <= 128 ? 0.0f : v <= 167 ? static_cast<float>(v - 128) / 40.0f : 1.0f;
    return w;
}

// One channel's adjustments in the three ranges, in percent.
struct range_adjustments {
    float shadows, midtones, highlights;
};

// Summed left to right, shadows, midtones, then highlights: this order
// decides the last bit.
float range_sum(const tonal_weights& w, const range_adjustments& a) {
    return w.shadows * a.shadows + w.midtones * a.midtones + w.highlights * a.highlights;
}

// The byte moved by d percent of 255, rounded half away from zero.
unsigned char shifted(int v, float d) { return clamp_byte(v + round_half_away(d * percent_to_levels)); }

// Raising one channel lowers the other two. With only red shadows at 20, a pixel of 50, 50, 50 has
// shadow weight 1 everywhere, so red moves by 51 to 101 while green and blue move by -51 and are
// held at 0. Each new byte depends on the old byte of its own channel alone; that allows writing
// in place and lets the same adjustment be expressed as three tables.
void balance(rgba_image& image, const range_adjustments& red, const range_adjustments& green,
             const range_adjustments& blue) {
    each_pixel(image, [&](unsigned char* p) {
        // Each channel is weighted by its own byte: its own sums count
        // with a plus sign, the other two channels' with a minus sign.
        // Red and green subtract the others one by one; blue subtracts
        // the sum of red's and green's. The grouping decides the bytes.
        const tonal_weights wr = weights_of(p[0]);
        p[0] = shifted(p[0], range_sum(wr, red) - range_sum(wr, green) - range_sum(wr, blue));
        const tonal_weights wg = weights_of(p[1]);
        p[1] = shifted(p[1], range_sum(wg, green) - range_sum(wg, red) - range_sum(wg, blue));
        const tonal_weights wb = weights_of(p[2]);
        p[2] = shifted(p[2], range_sum(wb, blue) - (range_sum(wb, red) + range_sum(wb, green)));
    });
}

// values: shadows R G B, midtones R G B, highlights R G B.
void color_balance(rgba_image& image, const int (&values)[9]) {
    // With all nine at zero every shift would be zero as well, so returning early gives the same
    // image without the work.
    bool any = false;
    for (int value : values) any = any || value != 0;
    if (!any) return;
    // The input is grouped by range and balance wants it grouped by channel, so each channel picks
    // every third value.
    const range_adjustments red{static_cast<float>(values[0]), static_cast<float>(values[3]),
                                static_cast<float>(values[6])};
    const range_adjustments green{static_cast<float>(values[1]), static_cast<float>(values[4]),
                                  static_cast<float>(values[7])};
    const range_adjustments blue{static_cast<float>(values[2]), static_cast<float>(values[5]),
                                 static_cast<float>(values[8])};
    balance(image, red, green, blue);
}

// luma reads all three bytes and returns before the first assignment writes any of them, so
// working in place is correct.
void grayscale(rgba_image& image) {
    each_pixel(image, [](unsigned char* p) { p[0] = p[1] = p[2] = luma(p); });
}

unsigned char mix(double r, double g, double b, double wr, double wg, double wb) {
    return clamp_byte(add_half_truncate(r * wr + g * wg + b * wb));
}

// The weights of the red row add up to 1.351 and those of the green row to 1.203, so bright pixels
// overflow and rely on the clamp in mix: white gives 344.5 in red, held at 255. The blue row adds
// up to 0.937, and white gives 239 there.
void sepia(rgba_image& image) {
    each_pixel(image, [](unsigned char* p) {
        const double r = p[0], g = p[1], b = p[2];  // all read before any is written
        p[0] = mix(r, g, b, 0.393, 0.769, 0.189);
        p[1] = mix(r, g, b, 0.349, 0.686, 0.168);
        p[2] = mix(r, g, b, 0.272, 0.534, 0.131);
    });
}

// Distance is the sum of the three channel differences, from 0 to 765, and the limit is inclusive.
// Tolerance 0 matches only the exact colour; a pixel off by 10, 10 and 5 has distance 25 and is
// replaced from tolerance 25 up. Alpha is kept.
void replace(rgba_image& image, int from_red, int from_green, int from_blue, int to_red, int to_green, int to_blue,
             int tolerance) {
    const auto red = static_cast<unsigned char>(to_red);
    const auto green = static_cast<unsigned char>(to_green);
    const auto blue = static_cast<unsigned char>(to_blue);
    each_pixel(image, [&](unsigned char* p) {
        const int distance = std::abs(p[0] - from_red) + std::abs(p[1] - from_green) + std::abs(p[2] - from_blue);
        if (distance > tolerance) return;
        p[0] = red;
        p[1] = green;
        p[2] = blue;
    });
}

// Darkens by distance from the centre: not at all in the middle, growing with the square of the
// distance up to the radius, and by the full strength beyond it. At strength 50, a pixel halfway
// to the radius loses 0.5 * 0.25 = 12.5 percent and one outside it half. The radius must be above
// zero, since the distance is divided by it.
void darken(rgba_image& image, int strength, int radius) {
    const float s = static_cast<float>(strength) / 100.0f;
    // Using the shorter side for both directions keeps the shape a circle on images that are not
    // square.
    const int smaller = image.width < image.height ? image.width : image.height;
    // The percentage becomes a fraction first, then scales the side.
    const float r = (static_cast<float>(radius) / 100.0f) * static_cast<float>(smaller);
    // The centre in pixel coordinates: on a pixel for an odd side, between two for an even one.
    // Width 2 gives 0.5, so both columns are equally far from it.
    const float cx = static_cast<float>(image.width - 1) * 0.5f;
    const float cy = static_cast<float>(image.height - 1) * 0.5f;

    // The pointer runs on from one row to the next without being reset, which relies on rows being
    // stored without padding.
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
            // At t = 1 the square form equals s as well, so there is no visible edge where the two
            // cases meet.
            const float k = t > 1.0f ? s : (s * t) * t;
            const float f = 1.0f - k;
            p[0] = clamp_byte(add_half_truncate(static_cast<float>(p[0]) * f));
            p[1] = clamp_byte(add_half_truncate(static_cast<float>(p[1]) * f));
            p[2] = clamp_byte(add_half_truncate(static_cast<float>(p[2]) * f));
        }
    }
}

}  // namespace ref

// ---- the sets to run, and images ----

using fixture::forced;
using fixture::machine_sets;
using fixture::named_set;

// Owns the pixel bytes, so copying a block gives an independent image. What image() returns only
// points into the vector and must not be used after the block is destroyed or its pixels are
// resized.
struct block {
    int32_t width = 0, height = 0;
    std::vector<unsigned char> pixels;
    rgba_image image() { return rgba_image{width, height, pixels.data()}; }
};

// The generator's sequence is fixed by the C++ standard, so a seed gives the same image on every
// machine and a failure can be repeated. Each byte is the top eight bits of one 32-bit draw.
block random_block(int32_t width, int32_t height, uint32_t seed) {
    block b{width, height, std::vector<unsigned char>(4 * static_cast<size_t>(width) * static_cast<size_t>(height))};
    std::mt19937 random(seed);
    for (unsigned char& byte : b.pixels) byte = static_cast<unsigned char>(random() >> 24);
    return b;
}

// 259 pixels: every level in each channel (red rising, green falling, blue
// in a stride of 37), alpha varying, and three more so that the vector
// loops leave a remainder.
block every_level() {
    // 37 and 13 are odd, so multiplying by them modulo 256 reaches each value exactly once over
    // the first 256 pixels. Blue and alpha therefore cover every level too, in a different order
    // from red and green.
    block b{259, 1, std::vector<unsigned char>(4 * 259)};
    for (int x = 0; x < 259; ++x) {
        const int v = x % 256;
        b.pixels[4 * x + 0] = static_cast<unsigned char>(v);
        b.pixels[4 * x + 1] = static_cast<unsigned char>(255 - v);
        b.pixels[4 * x + 2] = static_cast<unsigned char>((v * 37 + 11) % 256);
        b.pixels[4 * x + 3] = static_cast<unsigned char>((v * 13 + 5) % 256);
    }
    return b;
}

// The first differing pixel, for a readable failure.
std::string first_difference(const block& want, const block& got) {
    // Byte k belongs to pixel k / 4 and channel k % 4: byte 10 is reported as pixel 2, channel 2,
    // which is blue. Channel 3 is alpha. Equal blocks give an empty string.
    for (size_t k = 0; k < want.pixels.size(); ++k) {
        if (want.pixels[k] == got.pixels[k]) continue;
        const size_t px = k / 4;
        std::string s = "pixel " + std::to_string(px) + " channel " + std::to_string(k % 4) + ": want " +
                        std::to_string(want.pixels[k]) + ", got " + std::to_string(got.pixels[k]);
        return s;
    }
    return "";
}

// Runs pass on a copy of input on every set and compares with want.
template <class Pass>
void expect_every_set(const block& input, const block& want, Pass&& pass, const std::string& what) {
    // Passes write in place, so every set starts from a fresh copy of input. The inner braces end
    // the life of f before the comparison is made.
    for (const named_set& s : machine_sets()) {
        block got = input;
        {
            forced f(s.set);
            rgba_image image = got.image();
            pass(image);
        }
        // Compares all four bytes of every pixel, so a pass that disturbs alpha fails too. A
        // failed ASSERT leaves only this function; callers that loop over many cases must check
        // for a fatal failure themselves if they want to stop.
        ASSERT_TRUE(got.pixels == want.pixels) << what << " on " << s.name << ": " << first_difference(want, got);
    }
}

template <class Reference, class Pass>
void expect_same(const block& input, Reference&& reference, Pass&& pass, const std::string& what) {
    // The reference runs once, on its own copy, and its result serves all the sets. The untouched
    // input is what the passes receive.
    block want = input;
    rgba_image image = want.image();
    reference(image);
    expect_every_set(input, want, pass, what);
}

// ---- the table applier ----

TEST(TableApplier, AnyTablesOnAnyLengthMatchTheByteLoop) {
    std::mt19937 random(12);
    level_table red, green, blue;
    for (int level = 0; level < 256; ++level) {
        red[level] = static_cast<unsigned char>(random() >> 24);
        green[level] = static_cast<unsigned char>(random() >> 24);
        blue[level] = static_cast<unsigned char>(random() >> 24);
    }
    // Lengths around the vector widths, a large one, and one with every level.
    for (int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1000, (1 << 18) + 3}) {
        // Length 0 is included: both sides must then leave the image empty. The tables are random
        // and differ per channel, so the applier cannot rely on them being smooth or rising, and
        // mixed-up channels would show.
        const block input = random_block(n, 1, static_cast<uint32_t>(n));
        expect_same(
            input, [&](rgba_image& image) { ref::map_tables(image, red, green, blue); },
            [&](rgba_image& image) { pixtune::detail::apply_tables(image, red, green, blue); },
            "length " + std::to_string(n));
    }
    const block levels = every_level();
    expect_same(
        levels, [&](rgba_image& image) { ref::map_tables(image, red, green, blue); },
        [&](rgba_image& image) { pixtune::detail::apply_tables(image, red, green, blue); }, "every level");
}

// ---- the three adjustments that became tables ----

TEST(ChannelTables, WhiteBalanceEveryTemperature) {
    const block input = every_level();
    // Zero is among the values. The reference leaves the image alone there, so the tables must
    // come out as the identity at every level.
    for (int temperature = -50; temperature <= 50; ++temperature) {
        expect_same(
            input, [&](rgba_image& image) { ref::white_balance(image, temperature); },
            [&](rgba_image& image) {
                level_table r, g, b;
                pixtune::detail::white_balance_tables(temperature, r, g, b);
                pixtune::detail::apply_tables(image, r, g, b);
            },
            "temperature " + std::to_string(temperature));
    }
}

TEST(ChannelTables, ColorizeGrid) {
    const block input = every_level();
    const int components[] = {0, 1, 64, 127, 128, 200, 254, 255};
    for (int intensity = 0; intensity <= 100; ++intensity) {
        for (int k = 0; k < 8; ++k) {
            // Steps of 3 and 5 through the list give each channel a different component in every
            // case; k = 0 gives 0, 127, 200. Swapped channels therefore cannot cancel out.
            const int cr = components[k], cg = components[(k + 3) % 8], cb = components[(k + 5) % 8];
            expect_same(
                input, [&](rgba_image& image) { ref::colorize(image, cr, cg, cb, intensity); },
                [&](rgba_image& image) {
                    level_table r, g, b;
                    pixtune::detail::colorize_tables(cr, cg, cb, intensity, r, g, b);
                    pixtune::detail::apply_tables(image, r, g, b);
                },
                "colour " + std::to_string(cr) + "," + std::to_string(cg) + "," + std::to_string(cb) +
                    " intensity " + std::to_string(intensity));
        }
    }
}

TEST(ChannelTables, ColorBalanceGrid) {
    const block input = every_level();
    // Fourteen values, a count that the random draw below repeats as a literal; change the two
    // together.
    const int values[] = {-100, -99, -51, -50, -17, -1, 0, 1, 3, 33, 50, 77, 99, 100};
    std::vector<std::array<int, 9>> cases;
    // Each of the nine alone at every value, then mixtures.
    for (int slot = 0; slot < 9; ++slot) {
        for (int v : values) {
            std::array<int, 9> c{};
            c[slot] = v;
            cases.push_back(c);
        }
    }
    // Two kinds of mixture follow: 400 drawn from the chosen values above, then 400 from the full
    // range of -100 to 100. The seed is fixed, so the cases are the same on every run.
    std::mt19937 random(9);
    for (int k = 0; k < 400; ++k) {
        std::array<int, 9> c{};
        for (int& v : c) v = values[random() % 14];
        cases.push_back(c);
    }
    for (int k = 0; k < 400; ++k) {
        std::array<int, 9> c{};
        // The remainder is converted to int before 100 is subtracted; in unsigned arithmetic a
        // remainder below 100 would wrap round.
        for (int& v : c) v = static_cast<int>(random() % 201) - 100;
        cases.push_back(c);
    }
    for (const std::array<int, 9>& c : cases) {
        int v[9];
        for (int k = 0; k < 9; ++k) v[k] = c[static_cast<size_t>(k)];
        std::string name = "values";
        for (int x : c) name += " " + std::to_string(x);
        bool any = false;
        for (int x : c) any = any || x != 0;
        expect_same(
            input, [&](rgba_image& image) { ref::color_balance(image, v); },
            [&](rgba_image& image) {
                // Mirrors the reference, which returns early on nine zeros: no tables are built
                // for that case.
                if (!any) return;
                level_table r, g, b;
                pixtune::detail::color_balance_tables(v, r, g, b);
                pixtune::detail::apply_tables(image, r, g, b);
            },
            name);
    }
}

// ---- every table adjustment through its exported function ----

// One input file written once; each call writes a PNG that is read back.
class ThroughTheLibrary : public testing::Test {
protected:
    void SetUp() override {
        input_ = every_level();
        fixture::image img;
        img.width = input_.width;
        img.height = input_.height;
        img.pixels = input_.pixels;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its input file.
        ASSERT_TRUE(fixture::write_image(in_, img));
    }

    // The call on every set, each against the reference applied in memory.
    template <class Reference, class Call>
    void expect_call(Reference&& reference, Call&& call, const std::string& what) {
        // The expected bytes are computed in memory and never go through a file. PNG is lossless,
        // so what is read back can be compared with them byte for byte.
        block want = input_;
        rgba_image image = want.image();
        reference(image);
        for (const named_set& s : machine_sets()) {
            forced f(s.set);
            // Each set overwrites the same output file, and it is read back before the next set
            // runs. A return of 1 means success; for anything else the message carries the
            // library's last error.
            ASSERT_EQ(call(in_.c_str(), out_.c_str()), 1) << what << ": " << pixtune_last_error();
            const fixture::image got = fixture::read_image(out_);
            block result{got.width, got.height, got.pixels};
            ASSERT_TRUE(result.pixels == want.pixels) << what << " on " << s.name << ": "
                                                      << first_difference(want, result);
        }
    }

    // Must stay ahead of the two paths: members are initialised in the order they are declared,
    // and both paths are made from this directory.
    fixture::temp_dir dir_;
    const std::string in_ = dir_.path("in.png"), out_ = dir_.path("out.png");
    block input_;
};

TEST_F(ThroughTheLibrary, BrightnessAndContrastEveryValue) {
    // A failed check leaves only expect_call, not this test, so the loop carries on and reports
    // every value that goes wrong.
    for (int value = -100; value <= 100; ++value) {
        expect_call([&](rgba_image& image) { ref::brightness(image, value); },
                    [&](const char* in, const char* out) { return pixtune_brightness(in, out, value); },
                    "brightness " + std::to_string(value));
        expect_call([&](rgba_image& image) { ref::contrast(image, value); },
                    [&](const char* in, const char* out) { return pixtune_contrast(in, out, value); },
                    "contrast " + std::to_string(value));
    }
}

TEST_F(ThroughTheLibrary, InvertGammaAndLevels) {
    expect_call([](rgba_image& image) { ref::invert(image); },
                [](const char* in, const char* out) { return pixtune_invert(in, out); }, "invert");
    // From exponent 10 at gamma 0.1 to exponent 0.2 at gamma 5, with 0.99 and 1.01 close on either
    // side of the unchanged image.
    const float gammas[] = {0.1f, 0.15f, 0.3f, 0.5f, 0.75f, 0.99f, 1.0f, 1.01f, 1.5f, 2.2f, 3.0f, 4.4f, 5.0f};
    for (float g : gammas) {
        expect_call([&](rgba_image& image) { ref::gamma(image, g); },
                    [&](const char* in, const char* out) { return pixtune_gamma(in, out, g); },
                    "gamma " + std::to_string(g));
    }
    // Pairs of black and white point, black always the lower. Those one apart turn the table into
    // a step, at both ends of the range and in the middle.
    const int points[][2] = {{0, 255}, {0, 50}, {5, 250}, {16, 235}, {100, 101}, {127, 128}, {200, 255}, {0, 1},
                             {254, 255}};
    for (const auto& pw : points) {
        for (float g : {0.1f, 0.8f, 1.0f, 1.7f, 5.0f}) {
            expect_call([&](rgba_image& image) { ref::levels(image, pw[0], pw[1], g); },
                        [&](const char* in, const char* out) { return pixtune_levels(in, out, pw[0], pw[1], g); },
                        "levels " + std::to_string(pw[0]) + " " + std::to_string(pw[1]) + " " + std::to_string(g));
        }
    }
}

TEST_F(ThroughTheLibrary, CurvesSharedAndPerChannel) {
    // Several curves share these arrays. The first uses entries 0 to 2, a steep rise followed by
    // an almost flat run; the second uses the five from entry 3, which fall, rise and fall again,
    // so its points at 64 and 128 get level tangents.
    const int xs[] = {0, 10, 255, 0, 64, 128, 192, 255, 30, 220};
    const int ys[] = {0, 100, 110, 255, 10, 200, 40, 0, 220, 30};
    expect_call([&](rgba_image& image) { ref::curves(image, 3, xs, ys, 0); },
                [&](const char* in, const char* out) { return pixtune_curves(in, out, 3, xs, ys, 0); }, "curves 3");
    expect_call([&](rgba_image& image) { ref::curves(image, 5, xs + 3, ys + 3, 0); },
                [&](const char* in, const char* out) { return pixtune_curves(in, out, 5, xs + 3, ys + 3, 0); },
                "curves 5");
    // Three curves of three points each, in the order red, green, blue. Green runs only from 20 to
    // 230, so levels outside that must hold its end values, and blue falls throughout.
    const int cx[] = {0, 128, 255, 20, 100, 230, 0, 60, 255};
    const int cy[] = {10, 160, 240, 0, 180, 255, 255, 90, 0};
    expect_call([&](rgba_image& image) { ref::curves(image, 3, cx, cy, 3); },
                [&](const char* in, const char* out) { return pixtune_curves(in, out, 3, cx, cy, 3); },
                "curves per channel");
}

// The ChannelTables tests call the table builders directly. Here the same adjustments go through
// the exported functions, which also covers how those pass their parameters on.
TEST_F(ThroughTheLibrary, TheThreeChannelTablesAsCalled) {
    for (int temperature : {-50, -37, -25, -1, 1, 13, 25, 49, 50}) {
        expect_call([&](rgba_image& image) { ref::white_balance(image, temperature); },
                    [&](const char* in, const char* out) { return pixtune_white_balance(in, out, temperature); },
                    "white balance " + std::to_string(temperature));
    }
    expect_call([](rgba_image& image) { ref::colorize(image, 255, 128, 0, 37); },
                [](const char* in, const char* out) { return pixtune_colorize(in, out, 255, 128, 0, 37); },
                "colorize");
    // The parameters in the exported function's order reach the tables in it.
    const int v[9] = {-30, 20, 10, 5, -15, 40, 60, -70, 100};
    expect_call([&](rgba_image& image) { ref::color_balance(image, v); },
                [&](const char* in, const char* out) {
                    return pixtune_color_balance(in, out, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
                },
                "colour balance");
}

TEST(AutoLevelsPass, StretchesOnEverySet) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    // A narrow random range per channel, so every stretch is a real one.
    block input = random_block(97, 13, 4);
    for (size_t k = 0; k < input.pixels.size(); ++k) {
        // Red falls in 40 to 139, green in 0 to 6 and blue in 200 to 255, so the three channels
        // need three different tables. Alpha keeps its random bytes.
        if (k % 4 == 0) input.pixels[k] = static_cast<unsigned char>(40 + input.pixels[k] % 100);
        if (k % 4 == 1) input.pixels[k] = static_cast<unsigned char>(input.pixels[k] % 7);
        if (k % 4 == 2) input.pixels[k] = static_cast<unsigned char>(200 + input.pixels[k] % 56);
    }
    fixture::image img;
    img.width = input.width;
    img.height = input.height;
    img.pixels = input.pixels;
    ASSERT_TRUE(fixture::write_image(in, img));
    block want = input;
    rgba_image image = want.image();
    ref::auto_levels(image);
    for (const named_set& s : machine_sets()) {
        forced f(s.set);
        ASSERT_EQ(pixtune_auto_levels(in.c_str(), out.c_str()), 1);
        ASSERT_TRUE(fixture::read_image(out).pixels == want.pixels) << s.name;
    }
}

// ---- grayscale, sepia and replace over every RGB triple ----

// 65,536 pixels: red fixed, every green and blue; alpha varies with all three.
void fill_triples(block& b, int red) {
    // The caller passes the same block for all 256 reds. Its size does not change after the first
    // call, so the later ones only overwrite the bytes.
    b.width = 256;
    b.height = 256;
    b.pixels.resize(4 * 65536);
    for (int g = 0; g < 256; ++g) {
        for (int bl = 0; bl < 256; ++bl) {
            unsigned char* p = &b.pixels[4 * static_cast<size_t>(g * 256 + bl)];
            p[0] = static_cast<unsigned char>(red);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(bl);
            p[3] = static_cast<unsigned char>(red ^ g ^ (bl * 3) ^ 0x5A);
        }
    }
}

// Covers all 16,777,216 triples as 256 images of one red each, which needs 262,144 bytes per image
// instead of one image 256 times as large.
template <class Reference, class Pass>
void expect_every_triple(Reference&& reference, Pass&& pass, const std::string& what) {
    block input;
    for (int red = 0; red < 256; ++red) {
        fill_triples(input, red);
        expect_same(input, reference, pass, what + ", red " + std::to_string(red));
        // A fatal failure returns only from the helper it occurred in, so without this check a
        // broken pass would be reported again for each remaining red.
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(EveryTriple, Grayscale) {
    expect_every_triple([](rgba_image& image) { ref::grayscale(image); },
                        [](rgba_image& image) { pixtune::detail::grayscale_pass(image); }, "grayscale");
}

TEST(EveryTriple, Sepia) {
    expect_every_triple([](rgba_image& image) { ref::sepia(image); },
                        [](rgba_image& image) { pixtune::detail::sepia_pass(image); }, "sepia");
}

TEST(EveryTriple, Invert) {
    expect_every_triple([](rgba_image& image) { ref::invert(image); },
                        [](rgba_image& image) { pixtune::detail::invert_pass(image); }, "invert");
}

struct replace_case {
    int from[3], to[3], tolerance;
};

TEST(EveryTriple, Replace) {
    // Tolerance 1 around 10, 250, 127 matches seven triples: the colour itself and the six that
    // differ by one in a single channel.
    const replace_case cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 0},       // one colour, at a corner
        {{255, 255, 255}, {1, 2, 3}, 255},     // the widest tolerance, from the other corner
        {{128, 64, 200}, {0, 255, 0}, 100},
        {{10, 250, 127}, {200, 200, 200}, 1},  // the edge of the tolerance
    };
    for (const replace_case& c : cases) {
        const std::string name = "replace from " + std::to_string(c.from[0]) + "," + std::to_string(c.from[1]) +
                                 "," + std::to_string(c.from[2]) + " tolerance " + std::to_string(c.tolerance);
        expect_every_triple(
            [&](rgba_image& image) {
                ref::replace(image, c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], c.tolerance);
            },
            [&](rgba_image& image) { pixtune::detail::replace_pass(image, c.from, c.to, c.tolerance); }, name);
        if (HasFatalFailure()) return;
    }
}

TEST(PerPixelPasses, ShortAndOddLengths) {
    const replace_case c{{100, 150, 200}, {7, 8, 9}, 255};
    // None of these lengths is a multiple of four, so 16-byte registers of four pixels cannot
    // cover any of them exactly, and the first three do not fill even one.
    for (int32_t n : {1, 2, 3, 5, 7, 9, 11, 13, 15, 17, 19, 23}) {
        const block input = random_block(n, 1, static_cast<uint32_t>(100 + n));
        const std::string name = "length " + std::to_string(n);
        expect_same(input, [](rgba_image& image) { ref::grayscale(image); },
                    [](rgba_image& image) { pixtune::detail::grayscale_pass(image); }, "grayscale " + name);
        expect_same(input, [](rgba_image& image) { ref::sepia(image); },
                    [](rgba_image& image) { pixtune::detail::sepia_pass(image); }, "sepia " + name);
        expect_same(input, [](rgba_image& image) { ref::invert(image); },
                    [](rgba_image& image) { pixtune::detail::invert_pass(image); }, "invert " + name);
        expect_same(
            input,
            [&](rgba_image& image) {
                ref::replace(image, c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], c.tolerance);
            },
            [&](rgba_image& image) { pixtune::detail::replace_pass(image, c.from, c.to, c.tolerance); },
            "replace " + name);
    }
}

// ---- the vignette ----

TEST(VignettePass, SizesAndParameters) {
    // Odd and even sides put the centre on a pixel or between two. In a single row or column the
    // shorter side is 1: for 640 by 1 at radius 1 the circle is 0.01 wide and the nearest pixel is
    // 0.5 away, so every pixel takes the full strength.
    const int32_t sizes[][2] = {{1, 1},  {1, 2},   {2, 1},   {1, 37},  {37, 1},  {2, 2},    {3, 5},
                                {8, 8},  {9, 9},   {17, 9},  {16, 15}, {64, 48}, {101, 67}, {640, 1},
                                {1, 640}, {333, 200}};
    const int strengths[] = {1, 37, 50, 99, 100};
    // Starts at 1 because the reference divides by the radius.
    const int radii[] = {1, 2, 10, 33, 50, 71, 100};
    uint32_t seed = 1;
    for (const auto& size : sizes) {
        const block input = random_block(size[0], size[1], seed++);
        for (int strength : strengths) {
            for (int radius : radii) {
                expect_same(
                    input, [&](rgba_image& image) { ref::darken(image, strength, radius); },
                    [&](rgba_image& image) { pixtune::detail::vignette_pass(image, strength, radius); },
                    std::to_string(size[0]) + "x" + std::to_string(size[1]) + " strength " +
                        std::to_string(strength) + " radius " + std::to_string(radius));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Forcing takes exactly the sets the machine has; the table in use is the
// forced set's, none for the portable set; and without forcing the passes
// take the best set, asked of the processor.
TEST(KernelSets, ForcingAndTheTableInUse) {
    using pixtune::detail::vector_kernels;
    // Read before this test forces anything, so that the value can be compared at the end, after
    // forcing is lifted.
    const kernel_set best = pixtune::detail::kernels_in_use();
    EXPECT_TRUE(pixtune::detail::kernels_available(kernel_set::portable));
    EXPECT_TRUE(pixtune::detail::kernels_available(best));
    for (const named_set& s : {named_set{kernel_set::portable, "portable"}, named_set{kernel_set::sse2, "sse2"},
                               named_set{kernel_set::avx2, "avx2"}, named_set{kernel_set::neon, "neon"}}) {
        const bool available = pixtune::detail::kernels_available(s.set);
        // All four sets are tried on every machine, not just the available ones, so that refusing
        // a missing set is tested as well as accepting a present one.
        ASSERT_EQ(pixtune::detail::force_kernels(s.set), available) << s.name;
        if (!available) continue;
        EXPECT_EQ(pixtune::detail::kernels_in_use(), s.set) << s.name;
        const pixtune::detail::kernel_table* table = vector_kernels();
        // Only the tables of the architecture being built are named, since the labels for the
        // others are left out by the preprocessor. A set that claims to be available without
        // belonging here lands in the default branch and fails.
        switch (s.set) {
            case kernel_set::portable: EXPECT_EQ(table, nullptr); break;
#if defined(__x86_64__)
            case kernel_set::sse2: EXPECT_EQ(table, &pixtune::detail::kernels_sse2); break;
            case kernel_set::avx2: EXPECT_EQ(table, &pixtune::detail::kernels_avx2); break;
#elif defined(__aarch64__)
            case kernel_set::neon: EXPECT_EQ(table, &pixtune::detail::kernels_neon); break;
#endif
            default: ADD_FAILURE() << s.name << " is available on a machine without its kernels"; break;
        }
    }
    // Forcing has to be lifted first; otherwise kernels_in_use would report the last set forced
    // instead of the library's own choice.
    pixtune::detail::unforce_kernels();
    EXPECT_EQ(pixtune::detail::kernels_in_use(), best);
#if defined(__x86_64__)
    // SSE2 is part of the x86-64 baseline, so it must be available on every such processor. AVX2
    // is not, so the expected choice is taken from the compiler's own processor check,
    // independently of the library.
    EXPECT_TRUE(pixtune::detail::kernels_available(kernel_set::sse2));
    EXPECT_EQ(best, __builtin_cpu_supports("avx2") ? kernel_set::avx2 : kernel_set::sse2);
#elif defined(__aarch64__)
    EXPECT_EQ(best, kernel_set::neon);
#endif
    // Leaves a record in the test log of which sets the comparisons covered on this machine, since
    // a passing run says nothing about the others.
    std::printf("kernel sets on this machine:");
    for (const named_set& s : machine_sets()) std::printf(" %s", s.name);
    std::printf("\n");
}

}  // namespace
