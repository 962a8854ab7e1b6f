// SPDX-License-Identifier: MIT
// Every pass's vector kernel, written once for a vector of PIXTUNE_LANES
// 32-bit lanes in GCC's vector extensions, and compiled by kernels_sse2.cpp
// (4 lanes), kernels_avx2.cpp (8 lanes, built with -mavx2) and, on 64-bit
// ARM, kernels_neon.cpp (4 lanes). Everything here has internal linkage, so
// that the AVX2 unit's code is reached only through its kernel table, after
// the processor has been checked.
//
// A lane holds one pixel and repeats the scalar code of its pass (in
// src/adjust/ and hsv.cpp) operation for operation and in the same order.
// +, -, *, /, the square root and the conversions are correctly rounded
// IEEE operations in a lane as in a scalar register; the build fuses nothing
// (-ffp-contract=off, and -mavx2 brings no FMA); float or double to int
// conversion truncates (cvttps2dq, cvttpd2dq; fcvtzs on ARM) as
// static_cast<int> does. A
// branch of the scalar code becomes a select: both arms are computed and a
// comparison picks one per lane, so a lane gets the value its branch would
// give. Where an arm would divide by zero in a lane that then discards it,
// the divisor is replaced by 1 first, so the kernels raise no floating-point
// exception the scalar code does not.
//
// Three scalar steps are dropped because the values allow it (the tests
// check every byte triple, or every level, on every set against the scalar
// pass):
// - hsv_to_rgb's fmod(h, 1) and its "+ 1 below 0": every hue it is given
//   here lies in 0 <= h < 1 (rgb_to_hsv's, and hue's turned value below),
//   where fmod(h, 1) is h and nothing is negative.
// - hue's fmod(turn + h, 1): the sum lies in 0 <= x < 2, where fmod(x, 1) is
//   x below 1 and x - 1 from 1 on, and x - 1 is exact there (Sterbenz).
// - the clamps at 0 where a result cannot be negative (luma, sepia, the
//   vignette): the weights and factors are all at least 0.
#pragma once

#ifndef PIXTUNE_LANES
#error "define PIXTUNE_LANES before including kernels_lanes.h"
#endif

#include <cstdint>
#include <cstring>

#include "kernels.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the kernels read a pixel's R, G, B, A as one little-endian 32-bit word"
#endif

// The one operation the vector extensions have no operator for.
#if PIXTUNE_LANES == 4 && defined(__SSE2__)
#include <emmintrin.h>
#elif PIXTUNE_LANES == 8 && defined(__AVX__)
#include <immintrin.h>
#elif PIXTUNE_LANES == 4 && defined(__aarch64__)
#include <arm_neon.h>
#else
#error "no square root for this lane count and instruction set"
#endif

// A vector of doubles is twice the width of the set's registers. Passing one
// by value would differ between sets, but every function here has internal
// linkage and is used only inside the including unit, so no such value
// crosses a unit. (The compiler reports this at the unit's end, so the
// warning stays off for the rest of it.)
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pixtune::detail {
namespace {

constexpr int lanes = PIXTUNE_LANES;
typedef float vf __attribute__((vector_size(PIXTUNE_LANES * 4)));
typedef int32_t vi __attribute__((vector_size(PIXTUNE_LANES * 4)));
typedef double vd __attribute__((vector_size(PIXTUNE_LANES * 8)));

inline vf splat(float x) {
    vf v;
    for (int k = 0; k < lanes; ++k) v[k] = x;
    return v;
}

inline vi splat(int32_t x) {
    vi v;
    for (int k = 0; k < lanes; ++k) v[k] = x;
    return v;
}

inline vf to_float(vi x) { return __builtin_convertvector(x, vf); }
inline vd to_double(vi x) { return __builtin_convertvector(x, vd); }
inline vi truncate(vf x) { return __builtin_convertvector(x, vi); }  // toward zero
inline vi truncate(vd x) { return __builtin_convertvector(x, vi); }  // toward zero

inline vf square_root(vf x) {
#if PIXTUNE_LANES == 4 && defined(__aarch64__)
    return vsqrtq_f32(x);
#elif PIXTUNE_LANES == 4
    return _mm_sqrt_ps(x);
#else
    return _mm256_sqrt_ps(x);
#endif
}

// The lanes 0, 1, 2, ...
inline vi lane_numbers() {
    vi v;
    for (int k = 0; k < lanes; ++k) v[k] = k;
    return v;
}

inline vi absolute(vi x) { return x < 0 ? -x : x; }

inline vi clamp_level(vi x) {
    x = x < 0 ? splat(0) : x;
    return x > 255 ? splat(255) : x;
}

inline vi at_most_255(vi x) { return x > 255 ? splat(255) : x; }

// A lane holds one pixel, R in the lowest byte.
inline vi red_of(vi px) { return px & 255; }
inline vi green_of(vi px) { return (px >> 8) & 255; }
inline vi blue_of(vi px) { return (px >> 16) & 255; }
inline vi with_rgb(vi px, vi r, vi g, vi b) { return (px & splat(int32_t(0xff000000u))) | r | (g << 8) | (b << 16); }

struct hsv_lanes {
    vf h, s, v;
};

// rgb_to_hsv, lane by lane.
inline hsv_lanes to_hsv(vi r, vi g, vi b) {
    const vf zero = splat(0.0f), one = splat(1.0f);
    const vf red = to_float(r) / 255.0f;
    const vf green = to_float(g) / 255.0f;
    const vf blue = to_float(b) / 255.0f;
    vf max = red, min = red;
    max = green > max ? green : max;
    max = blue > max ? blue : max;
    min = green < min ? green : min;
    min = blue < min ? blue : min;
    const vf delta = max - min;

    hsv_lanes out;
    const vi lit = max > 0.0f;
    out.s = lit ? delta / (lit ? max : one) : zero;
    // The scalar branches in their order: no delta, red is the maximum, green
    // is, blue is. Each picks the difference and the sector offset it adds.
    const vi coloured = delta > 0.0f;
    const vi red_max = red == max;
    const vi green_max = green == max;
    const vf k = blue > green ? splat(6.0f) : zero;
    const vf difference = red_max ? green - blue : green_max ? blue - red : red - green;
    const vf offset = red_max ? k : green_max ? splat(2.0f) : splat(4.0f);
    const vf hue = (difference / (coloured ? delta : one) + offset) / 6.0f;
    out.h = coloured ? hue : zero;
    out.v = max;
    return out;
}

struct rgb_lanes {
    vi r, g, b;
};

// hsv_to_rgb for a hue already in 0 <= turn < 1, before the clamp.
inline rgb_lanes to_rgb(vf turn, vf s, vf v) {
    const vf x = turn * 6.0f;
    const vi i = truncate(x);  // 0..6; 6 is sector 0, as i % 6 makes it
    const vf f = x - to_float(i);
    const vf p = (1.0f - s) * v;
    const vf q = (1.0f - f * s) * v;
    const vf t = (1.0f - (1.0f - f) * s) * v;

    // The switch, one channel at a time: sector -> (red, green, blue) is
    // 0 (v, t, p), 1 (q, v, p), 2 (p, v, t), 3 (p, q, v), 4 (t, p, v), 5 (v, p, q).
    const vi s1 = i == 1, s2 = i == 2, s3 = i == 3, s4 = i == 4, s5 = i == 5;
    const vf red = s1 ? q : (s2 | s3) ? p : s4 ? t : v;
    const vf green = (s1 | s2) ? v : s3 ? q : (s4 | s5) ? p : t;
    const vf blue = s2 ? t : (s3 | s4) ? v : s5 ? q : p;

    rgb_lanes out;
    out.r = truncate(red * 255.0f + 0.5f);
    out.g = truncate(green * 255.0f + 0.5f);
    out.b = truncate(blue * 255.0f + 0.5f);
    return out;
}

inline vi store_hsv(vi px, vf turn, vf s, vf v) {
    const rgb_lanes c = to_rgb(turn, s, v);
    return with_rgb(px, clamp_level(c.r), clamp_level(c.g), clamp_level(c.b));
}

// Runs step (one vector of pixels in, the changed vector out) over n pixels;
// the last n % lanes go through a zero-padded copy, so that every pixel takes
// the same lane code and no byte past the image is read or written.
template <class Step>
inline void for_each_lane_group(unsigned char* pixels, uint64_t n, const Step& step) {
    uint64_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        vi px;
        std::memcpy(&px, pixels + 4 * k, sizeof px);
        px = step(px);
        std::memcpy(pixels + 4 * k, &px, sizeof px);
    }
    if (k < n) {
        const size_t bytes = static_cast<size_t>(n - k) * 4;
        vi px = splat(0);
        std::memcpy(&px, pixels + 4 * k, bytes);
        px = step(px);
        std::memcpy(pixels + 4 * k, &px, bytes);
    }
}

// ---- invert, grayscale, sepia, replace, vignette ----

void invert_lanes(unsigned char* pixels, uint64_t n) {
    for_each_lane_group(pixels, n, [](vi px) { return px ^ 0x00ffffff; });  // 255 - c for each of R, G, B
}

// luma(), lane by lane: the red term plus the green term, then blue, then
// the half, in double precision.
inline vi luma_lanes(vi px) {
    vd y = to_double(red_of(px)) * 0.299 + to_double(green_of(px)) * 0.587;
    y = y + to_double(blue_of(px)) * 0.114;
    return truncate(y + 0.5);
}

void grayscale_lanes(unsigned char* pixels, uint64_t n) {
    for_each_lane_group(pixels, n, [](vi px) {
        const vi y = luma_lanes(px);
        return with_rgb(px, y, y, y);
    });
}

// One new sepia channel: (r * wr + g * wg) + b * wb, plus 0.5, truncated,
// at most 255 (white goes past it).
inline vi sepia_channel(vd r, vd g, vd b, double wr, double wg, double wb) {
    return at_most_255(truncate(r * wr + g * wg + b * wb + 0.5));
}

void sepia_lanes(unsigned char* pixels, uint64_t n) {
    for_each_lane_group(pixels, n, [](vi px) {
        const vd r = to_double(red_of(px)), g = to_double(green_of(px)), b = to_double(blue_of(px));
        return with_rgb(px, sepia_channel(r, g, b, 0.393, 0.769, 0.189), sepia_channel(r, g, b, 0.349, 0.686, 0.168),
                        sepia_channel(r, g, b, 0.272, 0.534, 0.131));
    });
}

void replace_lanes(unsigned char* pixels, uint64_t n, const replace_params& params) {
    const replace_params q = params;
    for_each_lane_group(pixels, n, [q](vi px) {
        const vi distance =
            absolute(red_of(px) - q.from[0]) + absolute(green_of(px) - q.from[1]) + absolute(blue_of(px) - q.from[2]);
        return distance > q.tolerance ? px : with_rgb(px, splat(q.to[0]), splat(q.to[1]), splat(q.to[2]));
    });
}

// darken_pixel, lane by lane: each channel times the pixel's factor, plus
// 0.5, truncated; the factor lies in 0..1.
inline vi darken_lanes(vi px, vf f) {
    const vi r = at_most_255(truncate(to_float(red_of(px)) * f + 0.5f));
    const vi g = at_most_255(truncate(to_float(green_of(px)) * f + 0.5f));
    const vi b = at_most_255(truncate(to_float(blue_of(px)) * f + 0.5f));
    return with_rgb(px, r, g, b);
}

// vignette_factor, lane by lane, for the columns in x: dx * dx rounded,
// then dy2 added.
inline vf vignette_factor_lanes(vi x, const vignette_params& q) {
    const vf dx = to_float(x) - q.cx;
    vf d2 = dx * dx;
    d2 = d2 + q.dy2;
    const vf t = square_root(d2) / q.r;
    const vf k = t > 1.0f ? splat(q.s) : (q.s * t) * t;
    return 1.0f - k;
}

inline void darken_group(unsigned char* p, vf f) {
    vi px;
    std::memcpy(&px, p, sizeof px);
    px = darken_lanes(px, f);
    std::memcpy(p, &px, sizeof px);
}

// The last `count` pixels of a row (fewer than lanes), through a
// zero-padded copy.
inline void darken_short_group(unsigned char* p, int32_t count, vf f) {
    const size_t bytes = static_cast<size_t>(count) * 4;
    vi px = splat(0);
    std::memcpy(&px, p, bytes);
    px = darken_lanes(px, f);
    std::memcpy(p, &px, bytes);
}

void vignette_row_lanes(unsigned char* row, unsigned char* mirror, int32_t width, const vignette_params& params) {
    const vignette_params q = params;
    vi x = lane_numbers();
    int32_t start = 0;
    for (; start + lanes <= width; start += lanes, x += lanes) {
        const vf f = vignette_factor_lanes(x, q);
        darken_group(row + 4 * static_cast<int64_t>(start), f);
        if (mirror) darken_group(mirror + 4 * static_cast<int64_t>(start), f);
    }
    if (start < width) {
        const vf f = vignette_factor_lanes(x, q);
        darken_short_group(row + 4 * static_cast<int64_t>(start), width - start, f);
        if (mirror) darken_short_group(mirror + 4 * static_cast<int64_t>(start), width - start, f);
    }
}

// ---- saturation, hue, selective ----

void saturation_lanes(unsigned char* pixels, uint64_t n, float factor) {
    for_each_lane_group(pixels, n, [factor](vi px) {
        const hsv_lanes c = to_hsv(red_of(px), green_of(px), blue_of(px));
        vf scaled = factor * c.s;
        scaled = scaled > 1.0f ? splat(1.0f) : scaled;
        return store_hsv(px, c.h, scaled, c.v);
    });
}

void hue_lanes(unsigned char* pixels, uint64_t n, float turn) {
    for_each_lane_group(pixels, n, [turn](vi px) {
        const hsv_lanes c = to_hsv(red_of(px), green_of(px), blue_of(px));
        const vf x = turn + c.h;
        const vf turned = x >= 1.0f ? x - 1.0f : x;
        const vi changed = store_hsv(px, turned, c.s, c.v);
        return c.s <= 0.0f ? px : changed;  // greys, white and black keep their bytes
    });
}

// round_half_away, lane by lane.
inline vi round_half_away_lanes(vf x) { return truncate(x >= 0.0f ? x + 0.5f : x - 0.5f); }

void selective_lanes(unsigned char* pixels, uint64_t n, const selective_params& params) {
    const selective_params q = params;
    for_each_lane_group(pixels, n, [q](vi px) {
        const vi r = red_of(px), g = green_of(px), b = blue_of(px);
        const hsv_lanes c = to_hsv(r, g, b);
        const vi degrees = truncate(c.h * 360.0f + 0.5f);
        vi distance = degrees - q.center;
        distance = distance < 0 ? -distance : distance;
        distance = distance > 180 ? 360 - distance : distance;
        const vi selected = (distance <= q.hue_range) & (truncate(c.s * 100.0f + 0.5f) >= q.sat_min);
        vf w;
        if (q.sat_min == 0) {
            w = splat(1.0f);
        } else if (q.sat_min == 100) {
            w = c.s >= 1.0f ? splat(1.0f) : splat(0.0f);
        } else {
            const vf above = c.s - q.m;
            w = above / q.width;
            w = w < 0.0f ? splat(0.0f) : w > 1.0f ? splat(1.0f) : w;
        }
        const vi nr = clamp_level(r + round_half_away_lanes(q.full_red * w));
        const vi ng = clamp_level(g + round_half_away_lanes(q.full_green * w));
        const vi nb = clamp_level(b + round_half_away_lanes(q.full_blue * w));
        return selected ? with_rgb(px, nr, ng, nb) : px;
    });
}

void to_hsv_lanes(const unsigned char* pixels, uint64_t n, float* h, float* s, float* v) {
    for (uint64_t k = 0; k < n; k += lanes) {
        const size_t count = n - k < static_cast<uint64_t>(lanes) ? static_cast<size_t>(n - k) : lanes;
        vi px = splat(0);
        std::memcpy(&px, pixels + 4 * k, count * 4);
        const hsv_lanes c = to_hsv(red_of(px), green_of(px), blue_of(px));
        std::memcpy(h + k, &c.h, count * sizeof(float));
        std::memcpy(s + k, &c.s, count * sizeof(float));
        std::memcpy(v + k, &c.v, count * sizeof(float));
    }
}

void to_rgb_lanes(const float* h, const float* s, const float* v, uint64_t n, int* r, int* g, int* b) {
    for (uint64_t k = 0; k < n; k += lanes) {
        const size_t count = n - k < static_cast<uint64_t>(lanes) ? static_cast<size_t>(n - k) : lanes;
        vf hh = splat(0.0f), ss = splat(0.0f), vv = splat(0.0f);
        std::memcpy(&hh, h + k, count * sizeof(float));
        std::memcpy(&ss, s + k, count * sizeof(float));
        std::memcpy(&vv, v + k, count * sizeof(float));
        const rgb_lanes c = to_rgb(hh, ss, vv);
        std::memcpy(r + k, &c.r, count * sizeof(int));
        std::memcpy(g + k, &c.g, count * sizeof(int));
        std::memcpy(b + k, &c.b, count * sizeof(int));
    }
}

// The codecs' kernels, each in its own header under codec/, which the
// including unit includes after this one.
void jpeg_scan_lanes(const jpeg_scan_job& job, jpeg_output& out);
#if defined(__x86_64__)
// The JPEG reader's forms are written in SSE2's operations: elsewhere the
// table has none, and the reader takes its scalar references.
void jpeg_idct_lanes(const int16_t* coefficients, unsigned char* out, int stride);
void jpeg_ycc_row_lanes(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* out,
                        int count);
#else
constexpr decltype(kernel_table::jpeg_idct) jpeg_idct_lanes = nullptr;
constexpr decltype(kernel_table::jpeg_ycc_row) jpeg_ycc_row_lanes = nullptr;
#endif
#if defined(__x86_64__) && defined(__AVX2__)
// two blocks at once in AVX2's 256-bit vectors, and its build of the upsamplers
void jpeg_idct_pair_lanes(const int16_t* first, unsigned char* out0, int stride0, const int16_t* second,
                          unsigned char* out1, int stride1);
void jpeg_upsample_lanes(const unsigned char* near, const unsigned char* far, unsigned char* out, int w, int hs,
                         int vs);
#else
constexpr decltype(kernel_table::jpeg_idct_pair) jpeg_idct_pair_lanes = nullptr;
constexpr decltype(kernel_table::jpeg_upsample) jpeg_upsample_lanes = nullptr;
#endif

constexpr kernel_table lane_kernels = {invert_lanes,     grayscale_lanes, sepia_lanes,  replace_lanes,
                                       vignette_row_lanes, saturation_lanes, hue_lanes, selective_lanes,
                                       to_hsv_lanes,     to_rgb_lanes,
                                       // the PNG writer
                                       png_filter_row_lanes, png_compress_lanes,
                                       // the PNG reader
                                       png_unfilter_row_lanes,
                                       // the JPEG writer
                                       jpeg_scan_lanes,
                                       // the JPEG reader
                                       jpeg_idct_lanes, jpeg_ycc_row_lanes, jpeg_idct_pair_lanes,
                                       jpeg_upsample_lanes};

}  // namespace
}  // namespace pixtune::detail
