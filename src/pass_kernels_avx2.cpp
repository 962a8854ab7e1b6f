// SPDX-License-Identifier: MIT
// AVX2 forms of the passes: eight pixels at a time, each lane doing the
// scalar code's operations in its order and precision. Built with -mavx2
// alone: no FMA, and -ffp-contract=off as everywhere, so no multiply and add
// are ever fused. Nothing here is inline-shared with other files (see
// pass_kernels_avx2.h).
#include "pass_kernels_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace pixtune::detail::avx2 {
namespace {

inline __m256i load8(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store8(unsigned char* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline __m256i alpha_mask() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }

inline __m256i channel(__m256i v, int shift) {
    return _mm256_and_si256(_mm256_srli_epi32(v, shift), _mm256_set1_epi32(0xFF));
}

// Three 32-bit levels back into pixels, alpha from v.
inline __m256i pack_rgb(__m256i v, __m256i r, __m256i g, __m256i b) {
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi32(g, 8));
    return _mm256_or_si256(_mm256_or_si256(rg, _mm256_slli_epi32(b, 16)), _mm256_and_si256(v, alpha_mask()));
}

// Four lanes of ((r * wr + g * wg) + b * wb) + 0.5 in double, truncated.
inline __m128i mix4(__m256d r, __m256d g, __m256d b, double wr, double wg, double wb) {
    __m256d y = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(wr)), _mm256_mul_pd(g, _mm256_set1_pd(wg)));
    y = _mm256_add_pd(y, _mm256_mul_pd(b, _mm256_set1_pd(wb)));
    y = _mm256_add_pd(y, _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(y);
}

inline __m256d low_doubles(__m256i v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
inline __m256d high_doubles(__m256i v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }
inline __m256i join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

}  // namespace

uint64_t grayscale(unsigned char* p, uint64_t n) {
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8, p += 32) {
        const __m256i v = load8(p);
        const __m256i r = channel(v, 0), g = channel(v, 8), b = channel(v, 16);
        const __m128i lo = mix4(low_doubles(r), low_doubles(g), low_doubles(b), 0.299, 0.587, 0.114);
        const __m128i hi = mix4(high_doubles(r), high_doubles(g), high_doubles(b), 0.299, 0.587, 0.114);
        const __m256i y = join(lo, hi);  // at most 255.5 before truncation: a level
        store8(p, pack_rgb(v, y, y, y));
    }
    return k;
}

uint64_t sepia(unsigned char* p, uint64_t n) {
    const __m256i top = _mm256_set1_epi32(255);
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8, p += 32) {
        const __m256i v = load8(p);
        const __m256i r = channel(v, 0), g = channel(v, 8), b = channel(v, 16);
        __m256d rd = low_doubles(r), gd = low_doubles(g), bd = low_doubles(b);
        const __m128i r_lo = mix4(rd, gd, bd, 0.393, 0.769, 0.189);
        const __m128i g_lo = mix4(rd, gd, bd, 0.349, 0.686, 0.168);
        const __m128i b_lo = mix4(rd, gd, bd, 0.272, 0.534, 0.131);
        rd = high_doubles(r), gd = high_doubles(g), bd = high_doubles(b);
        const __m128i r_hi = mix4(rd, gd, bd, 0.393, 0.769, 0.189);
        const __m128i g_hi = mix4(rd, gd, bd, 0.349, 0.686, 0.168);
        const __m128i b_hi = mix4(rd, gd, bd, 0.272, 0.534, 0.131);
        store8(p, pack_rgb(v, _mm256_min_epi32(join(r_lo, r_hi), top), _mm256_min_epi32(join(g_lo, g_hi), top),
                           _mm256_min_epi32(join(b_lo, b_hi), top)));
    }
    return k;
}

namespace {

// Two pixels (eight bytes at p) times their factors (f, one per pixel,
// spread over its four lanes), plus 0.5, truncated.
inline __m256i darken2(const unsigned char* p, __m256 f) {
    const __m256i ints = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m256 product = _mm256_mul_ps(_mm256_cvtepi32_ps(ints), f);
    return _mm256_cvttps_epi32(_mm256_add_ps(product, _mm256_set1_ps(0.5f)));
}

inline void darken8(unsigned char* p, __m256 f) {
    const __m256i v = load8(p);
    const __m256 f01 = _mm256_permutevar8x32_ps(f, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    const __m256 f23 = _mm256_permutevar8x32_ps(f, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
    const __m256 f45 = _mm256_permutevar8x32_ps(f, _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5));
    const __m256 f67 = _mm256_permutevar8x32_ps(f, _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7));
    // The packs work within 128-bit halves: the pixels come out in the
    // order 0 2 4 6 1 3 5 7, put back by the last permutation.
    const __m256i w0 = _mm256_packs_epi32(darken2(p, f01), darken2(p + 8, f23));
    const __m256i w1 = _mm256_packs_epi32(darken2(p + 16, f45), darken2(p + 24, f67));
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w0, w1), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    store8(p, _mm256_or_si256(_mm256_andnot_si256(alpha_mask(), bytes), _mm256_and_si256(alpha_mask(), v)));
}

}  // namespace

int32_t vignette_row(unsigned char* row, unsigned char* mirror, int32_t width, float cx, float dy2, float r,
                     float s) {
    const __m256 vcx = _mm256_set1_ps(cx), vdy2 = _mm256_set1_ps(dy2), vr = _mm256_set1_ps(r),
                 vs = _mm256_set1_ps(s), one = _mm256_set1_ps(1.0f);
    __m256i xs = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8, xs = _mm256_add_epi32(xs, _mm256_set1_epi32(8))) {
        // dx * dx rounded, then dy2 added; sqrt and the division correctly
        // rounded, as the scalar sqrtf and / are.
        const __m256 dx = _mm256_sub_ps(_mm256_cvtepi32_ps(xs), vcx);
        __m256 d2 = _mm256_mul_ps(dx, dx);
        d2 = _mm256_add_ps(d2, vdy2);
        const __m256 t = _mm256_div_ps(_mm256_sqrt_ps(d2), vr);
        const __m256 near = _mm256_mul_ps(_mm256_mul_ps(vs, t), t);
        const __m256 k = _mm256_blendv_ps(near, vs, _mm256_cmp_ps(t, one, _CMP_GT_OQ));
        const __m256 f = _mm256_sub_ps(one, k);
        darken8(row + 4 * static_cast<int64_t>(x), f);
        if (mirror) darken8(mirror + 4 * static_cast<int64_t>(x), f);
    }
    return x;
}

}  // namespace pixtune::detail::avx2

#endif  // __x86_64__
