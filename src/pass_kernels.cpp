// SPDX-License-Identifier: MIT
// The pixel passes on each instruction set, and the table applier. A vector
// lane does exactly what the scalar code does to one pixel: the same IEEE
// operations (+, -, *, /, sqrt, truncating conversion) on the same
// precision, in the same order, never fused; so every set gives the same
// bytes. Alpha is carried over from the input word, never recomputed.
#include "pass_kernels.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#define PIXTUNE_X86_KERNELS 1
#include <emmintrin.h>

#include "pass_kernels_avx2.h"
#else
#define PIXTUNE_X86_KERNELS 0
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define PIXTUNE_LITTLE_ENDIAN 1
#else
#define PIXTUNE_LITTLE_ENDIAN 0
#endif

namespace pixtune::detail {
namespace {

// -1: the best set the machine has; otherwise a forced kernel_set.
std::atomic<int> forced_set{-1};

// The CPU's features are read once, by the runtime's constructor, before
// any call can reach here.
kernel_set best_set() {
#if PIXTUNE_X86_KERNELS
    return __builtin_cpu_supports("avx2") ? kernel_set::avx2 : kernel_set::sse2;
#else
    return kernel_set::portable;
#endif
}

// ---- one pixel at a time: the portable set, and the other sets' last pixels ----

// The definitions, pixel by pixel. Every vector form below does exactly
// these operations on each pixel.
inline void sepia_pixel(unsigned char* p) {
    // (r * wr + g * wg) + b * wb, plus 0.5, truncated; white goes past 255.
    const double r = p[0], g = p[1], b = p[2];  // all read before any is written
    p[0] = clamp_byte(add_half_truncate(r * 0.393 + g * 0.769 + b * 0.189));
    p[1] = clamp_byte(add_half_truncate(r * 0.349 + g * 0.686 + b * 0.168));
    p[2] = clamp_byte(add_half_truncate(r * 0.272 + g * 0.534 + b * 0.131));
}

inline void replace_pixel(unsigned char* p, const int from[3], const unsigned char to[3], int tolerance) {
    // The sum of the three channel differences, 0..765.
    const int distance = std::abs(p[0] - from[0]) + std::abs(p[1] - from[1]) + std::abs(p[2] - from[2]);
    if (distance > tolerance) return;
    p[0] = to[0];
    p[1] = to[1];
    p[2] = to[2];
}

// The vignette's factor at a horizontal offset dx from the centre, in a row
// whose squared vertical offset is dy2. dx * dx is rounded on its own before
// dy2 is added (two statements, never one fused rounding); this form, and
// (s * t) * t, decide the bytes.
inline float vignette_factor(float dx, float dy2, float r, float s) {
    float d2 = dx * dx;
    d2 = d2 + dy2;
    const float d = std::sqrt(d2);
    const float t = d / r;
    const float k = t > 1.0f ? s : (s * t) * t;
    return 1.0f - k;
}

inline void darken_pixel(unsigned char* p, float f) {
    p[0] = clamp_byte(add_half_truncate(static_cast<float>(p[0]) * f));
    p[1] = clamp_byte(add_half_truncate(static_cast<float>(p[1]) * f));
    p[2] = clamp_byte(add_half_truncate(static_cast<float>(p[2]) * f));
}

#if PIXTUNE_X86_KERNELS
// ---- SSE2: four pixels, one 32-bit lane each ----

inline __m128i load4(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store4(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// A channel of four pixels as four 32-bit ints.
inline __m128i channel(__m128i v, int shift) {
    return _mm_and_si128(_mm_srli_epi32(v, shift), _mm_set1_epi32(0xFF));
}

// Three 32-bit levels (each 0..255) back into pixels, alpha from v.
inline __m128i pack_rgb(__m128i v, __m128i r, __m128i g, __m128i b) {
    const __m128i alpha = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi32(g, 8));
    return _mm_or_si128(_mm_or_si128(rg, _mm_slli_epi32(b, 16)), alpha);
}

// Two lanes of ((r * wr + g * wg) + b * wb) + 0.5 in double, truncated to
// ints in the low two 32-bit lanes.
inline __m128i mix2(__m128d r, __m128d g, __m128d b, double wr, double wg, double wb) {
    __m128d y = _mm_add_pd(_mm_mul_pd(r, _mm_set1_pd(wr)), _mm_mul_pd(g, _mm_set1_pd(wg)));
    y = _mm_add_pd(y, _mm_mul_pd(b, _mm_set1_pd(wb)));
    y = _mm_add_pd(y, _mm_set1_pd(0.5));
    return _mm_cvttpd_epi32(y);
}

inline __m128i low_and_high(__m128i lo, __m128i hi) { return _mm_unpacklo_epi64(lo, hi); }

void invert_sse2(unsigned char* p, uint64_t n) {
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    uint64_t k = 0;
    for (; k + 4 <= n; k += 4, p += 16) store4(p, _mm_xor_si128(load4(p), rgb));
    for (; k < n; ++k, p += 4) {
        p[0] = static_cast<unsigned char>(255 - p[0]);
        p[1] = static_cast<unsigned char>(255 - p[1]);
        p[2] = static_cast<unsigned char>(255 - p[2]);
    }
}

uint64_t grayscale_sse2(unsigned char* p, uint64_t n) {
    uint64_t k = 0;
    for (; k + 4 <= n; k += 4, p += 16) {
        const __m128i v = load4(p);
        const __m128i r = channel(v, 0), g = channel(v, 8), b = channel(v, 16);
        const __m128i lo = mix2(_mm_cvtepi32_pd(r), _mm_cvtepi32_pd(g), _mm_cvtepi32_pd(b), 0.299, 0.587, 0.114);
        const __m128i r_hi = _mm_shuffle_epi32(r, 0xEE), g_hi = _mm_shuffle_epi32(g, 0xEE),
                      b_hi = _mm_shuffle_epi32(b, 0xEE);
        const __m128i hi =
            mix2(_mm_cvtepi32_pd(r_hi), _mm_cvtepi32_pd(g_hi), _mm_cvtepi32_pd(b_hi), 0.299, 0.587, 0.114);
        // White gives 255.5 before truncation: always a level, no clamp.
        const __m128i y = low_and_high(lo, hi);
        store4(p, pack_rgb(v, y, y, y));
    }
    return k;
}

// min(x, 255) for 32-bit lanes holding 0..32767: the 16-bit minimum does it,
// the upper halves being zero on both sides.
inline __m128i clamp_level(__m128i x) { return _mm_min_epi16(x, _mm_set1_epi32(255)); }

uint64_t sepia_sse2(unsigned char* p, uint64_t n) {
    uint64_t k = 0;
    for (; k + 4 <= n; k += 4, p += 16) {
        const __m128i v = load4(p);
        const __m128i r = channel(v, 0), g = channel(v, 8), b = channel(v, 16);
        __m128d rd = _mm_cvtepi32_pd(r), gd = _mm_cvtepi32_pd(g), bd = _mm_cvtepi32_pd(b);
        const __m128i r_lo = mix2(rd, gd, bd, 0.393, 0.769, 0.189);
        const __m128i g_lo = mix2(rd, gd, bd, 0.349, 0.686, 0.168);
        const __m128i b_lo = mix2(rd, gd, bd, 0.272, 0.534, 0.131);
        rd = _mm_cvtepi32_pd(_mm_shuffle_epi32(r, 0xEE));
        gd = _mm_cvtepi32_pd(_mm_shuffle_epi32(g, 0xEE));
        bd = _mm_cvtepi32_pd(_mm_shuffle_epi32(b, 0xEE));
        const __m128i r_hi = mix2(rd, gd, bd, 0.393, 0.769, 0.189);
        const __m128i g_hi = mix2(rd, gd, bd, 0.349, 0.686, 0.168);
        const __m128i b_hi = mix2(rd, gd, bd, 0.272, 0.534, 0.131);
        store4(p, pack_rgb(v, clamp_level(low_and_high(r_lo, r_hi)), clamp_level(low_and_high(g_lo, g_hi)),
                           clamp_level(low_and_high(b_lo, b_hi))));
    }
    return k;
}

uint64_t replace_sse2(unsigned char* p, uint64_t n, const int from[3], const unsigned char to[3], int tolerance) {
    const __m128i from_word = _mm_set1_epi32(from[0] | from[1] << 8 | from[2] << 16);
    const __m128i to_word = _mm_set1_epi32(to[0] | to[1] << 8 | to[2] << 16);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i limit = _mm_set1_epi32(tolerance);
    uint64_t k = 0;
    for (; k + 4 <= n; k += 4, p += 16) {
        const __m128i v = load4(p);
        // |a - b| per byte as the saturating differences both ways; alpha's
        // difference dropped, so the lane's bytes above 16 hold blue's only.
        __m128i d = _mm_or_si128(_mm_subs_epu8(v, from_word), _mm_subs_epu8(from_word, v));
        d = _mm_andnot_si128(alpha, d);
        const __m128i distance =
            _mm_add_epi32(_mm_add_epi32(channel(d, 0), channel(d, 8)), _mm_srli_epi32(d, 16));
        const __m128i keep = _mm_cmpgt_epi32(distance, limit);
        const __m128i replaced = _mm_or_si128(_mm_and_si128(v, alpha), to_word);
        store4(p, _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, replaced)));
    }
    return k;
}

// Four pixels' R, G, B, A as floats: the pixel's four bytes in four lanes.
inline __m128 pixel_floats(__m128i v16, int which) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = which < 2 ? _mm_unpacklo_epi8(v16, zero) : _mm_unpackhi_epi8(v16, zero);
    const __m128i ints = (which & 1) == 0 ? _mm_unpacklo_epi16(words, zero) : _mm_unpackhi_epi16(words, zero);
    return _mm_cvtepi32_ps(ints);
}

// Four pixels each multiplied by its own factor (f0..f3 in f), plus 0.5,
// truncated; f lies in 0..1, so every channel stays a level. Alpha's lane is
// computed too and then replaced by the input's alpha.
inline __m128i darken4(__m128i v, __m128 f) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i q0 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(pixel_floats(v, 0), _mm_shuffle_ps(f, f, 0x00)), half));
    const __m128i q1 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(pixel_floats(v, 1), _mm_shuffle_ps(f, f, 0x55)), half));
    const __m128i q2 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(pixel_floats(v, 2), _mm_shuffle_ps(f, f, 0xAA)), half));
    const __m128i q3 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(pixel_floats(v, 3), _mm_shuffle_ps(f, f, 0xFF)), half));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_or_si128(_mm_andnot_si128(alpha, bytes), _mm_and_si128(alpha, v));
}

// Columns x.. of a row (and of its mirror row), four at a time; returns
// the first column not done.
int32_t vignette_row_sse2(unsigned char* row, unsigned char* mirror, int32_t x, int32_t width, float cx, float dy2,
                          float r, float s) {
    const __m128 vcx = _mm_set1_ps(cx), vdy2 = _mm_set1_ps(dy2), vr = _mm_set1_ps(r), vs = _mm_set1_ps(s);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128i xs = _mm_add_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(x));
    for (; x + 4 <= width; x += 4, xs = _mm_add_epi32(xs, _mm_set1_epi32(4))) {
        const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(xs), vcx);
        __m128 d2 = _mm_mul_ps(dx, dx);
        d2 = _mm_add_ps(d2, vdy2);
        const __m128 t = _mm_div_ps(_mm_sqrt_ps(d2), vr);
        const __m128 near = _mm_mul_ps(_mm_mul_ps(vs, t), t);
        const __m128 beyond = _mm_cmpgt_ps(t, one);
        const __m128 k = _mm_or_ps(_mm_and_ps(beyond, vs), _mm_andnot_ps(beyond, near));
        const __m128 f = _mm_sub_ps(one, k);
        unsigned char* p = row + 4 * static_cast<int64_t>(x);
        store4(p, darken4(load4(p), f));
        if (mirror) {
            unsigned char* q = mirror + 4 * static_cast<int64_t>(x);
            store4(q, darken4(load4(q), f));
        }
    }
    return x;
}
#endif  // PIXTUNE_X86_KERNELS

}  // namespace

kernel_set kernels_in_use() {
    const int forced = forced_set.load(std::memory_order_relaxed);
    return forced >= 0 ? static_cast<kernel_set>(forced) : best_set();
}

bool kernels_available(kernel_set set) {
    switch (set) {
        case kernel_set::portable:
            return true;
        case kernel_set::sse2:
            return PIXTUNE_X86_KERNELS != 0;
        case kernel_set::avx2:
            return best_set() == kernel_set::avx2;
    }
    return false;
}

bool force_kernels(kernel_set set) {
    if (!kernels_available(set)) return false;
    forced_set.store(static_cast<int>(set), std::memory_order_relaxed);
    return true;
}

void unforce_kernels() { forced_set.store(-1, std::memory_order_relaxed); }

// From this many pixels on, a pixel's two halves go through two tables of
// 65,536 byte pairs each: red with green, and blue with alpha (alpha mapped
// to itself). Two lookups a pixel instead of three, and no masking; the
// 256 KB of tables cost well under the time they save. Measured on a 12 MP
// photograph: 0.77 ns a pixel against 1.04 for three word tables and 0.90
// for AVX2 gathers.
constexpr uint64_t pair_tables_from = uint64_t(1) << 18;

void apply_tables(rgba_image& image, const level_table& red, const level_table& green, const level_table& blue) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
#if PIXTUNE_LITTLE_ENDIAN
    // A pixel as one 32-bit word, R in its low byte.
    uint16_t* pairs = n >= pair_tables_from ? static_cast<uint16_t*>(std::malloc(2 * 65536 * sizeof(uint16_t))) : nullptr;
    if (pairs) {
        uint16_t* red_green = pairs;
        uint16_t* blue_alpha = pairs + 65536;
        for (int high = 0; high < 256; ++high) {
            const auto green_byte = static_cast<uint16_t>(green[high] << 8);
            const auto alpha_byte = static_cast<uint16_t>(high << 8);
            for (int low = 0; low < 256; ++low) {
                red_green[256 * high + low] = static_cast<uint16_t>(red[low] | green_byte);
                blue_alpha[256 * high + low] = static_cast<uint16_t>(blue[low] | alpha_byte);
            }
        }
        for (uint64_t k = 0; k < n; ++k, p += 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            w = red_green[w & 0xFFFF] | static_cast<uint32_t>(blue_alpha[w >> 16]) << 16;
            std::memcpy(p, &w, 4);
        }
        std::free(pairs);
        return;
    }
    // Small images, or no memory for the pair tables: each table gives the
    // new level already in its channel's byte, alpha's byte is kept.
    uint32_t red_word[256], green_word[256], blue_word[256];
    for (int level = 0; level < 256; ++level) {
        red_word[level] = red[level];
        green_word[level] = static_cast<uint32_t>(green[level]) << 8;
        blue_word[level] = static_cast<uint32_t>(blue[level]) << 16;
    }
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        w = (w & 0xFF000000u) | red_word[w & 0xFF] | green_word[(w >> 8) & 0xFF] | blue_word[(w >> 16) & 0xFF];
        std::memcpy(p, &w, 4);
    }
#else
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        p[0] = red[p[0]];
        p[1] = green[p[1]];
        p[2] = blue[p[2]];
    }
#endif
}

void invert_pass(rgba_image& image) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
#if PIXTUNE_X86_KERNELS
    if (kernels_in_use() != kernel_set::portable) {
        invert_sse2(p, n);  // the memory is the limit: wider vectors gain nothing
        return;
    }
#endif
    for (uint64_t k = 0; k < n; ++k, p += 4) {
        p[0] = static_cast<unsigned char>(255 - p[0]);
        p[1] = static_cast<unsigned char>(255 - p[1]);
        p[2] = static_cast<unsigned char>(255 - p[2]);
    }
}

void grayscale_pass(rgba_image& image) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    uint64_t k = 0;
#if PIXTUNE_X86_KERNELS
    const kernel_set set = kernels_in_use();
    if (set == kernel_set::avx2) k = avx2::grayscale(p, n);
    if (set != kernel_set::portable) k += grayscale_sse2(p + 4 * k, n - k);
    p += 4 * k;
#endif
    for (; k < n; ++k, p += 4) p[0] = p[1] = p[2] = luma(p);
}

void sepia_pass(rgba_image& image) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    uint64_t k = 0;
#if PIXTUNE_X86_KERNELS
    const kernel_set set = kernels_in_use();
    if (set == kernel_set::avx2) k = avx2::sepia(p, n);
    if (set != kernel_set::portable) k += sepia_sse2(p + 4 * k, n - k);
    p += 4 * k;
#endif
    for (; k < n; ++k, p += 4) sepia_pixel(p);
}

void replace_pass(rgba_image& image, const int from[3], const int to[3], int tolerance) {
    const unsigned char to_bytes[3] = {static_cast<unsigned char>(to[0]), static_cast<unsigned char>(to[1]),
                                       static_cast<unsigned char>(to[2])};
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    uint64_t k = 0;
#if PIXTUNE_X86_KERNELS
    // SSE2 already runs at the memory's pace.
    if (kernels_in_use() != kernel_set::portable) {
        k = replace_sse2(p, n, from, to_bytes, tolerance);
        p += 4 * k;
    }
#endif
    for (; k < n; ++k, p += 4) replace_pixel(p, from, to_bytes, tolerance);
}

void vignette_pass(rgba_image& image, int strength, int radius) {
    const float s = static_cast<float>(strength) / 100.0f;
    const int smaller = image.width < image.height ? image.width : image.height;
    // The percentage becomes a fraction first, then scales the side.
    const float r = (static_cast<float>(radius) / 100.0f) * static_cast<float>(smaller);
    const float cx = static_cast<float>(image.width - 1) * 0.5f;
    const float cy = static_cast<float>(image.height - 1) * 0.5f;
    const int64_t stride = 4 * static_cast<int64_t>(image.width);
    const kernel_set set = kernels_in_use();

    if (set == kernel_set::portable) {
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
        const float dy2 = dy * dy;
        unsigned char* row = image.pixels + stride * y;
        unsigned char* mirror = y_mirror != y ? image.pixels + stride * y_mirror : nullptr;
        int32_t x = 0;
#if PIXTUNE_X86_KERNELS
        if (set == kernel_set::avx2) x = avx2::vignette_row(row, mirror, image.width, cx, dy2, r, s);
        x = vignette_row_sse2(row, mirror, x, image.width, cx, dy2, r, s);
#endif
        for (; x < image.width; ++x) {
            const float dx = static_cast<float>(x) - cx;
            const float f = vignette_factor(dx, dy2, r, s);
            darken_pixel(row + 4 * static_cast<int64_t>(x), f);
            if (mirror) darken_pixel(mirror + 4 * static_cast<int64_t>(x), f);
        }
    }
}

}  // namespace pixtune::detail
