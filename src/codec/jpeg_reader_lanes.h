// SPDX-License-Identifier: MIT
// The JPEG reader's kernels, included after kernels_lanes.h by
// kernels_sse2.cpp and kernels_avx2.cpp. Each gives, element for element,
// what stb_image computes on x86-64, where it takes its SSE2 forms; the
// scalar references beside the reader (jpeg_reader.cpp) repeat them one
// element at a time, and the tests hold the kernels to them.
//
// - The inverse DCT: stb_image's integer transform in 16-bit lanes, as its
//   SSE2 form has it: sums of two coefficients wrap at 16 bits, products
//   are summed in pairs into 32 bits (wrapping), each pass's results are
//   saturated to 16 bits, the samples to 0..255. SSE2 has the pairwise
//   multiply-add these need and the vector extensions have no operator for
//   it, so it is written in SSE2's operations, which the AVX2 unit encodes
//   in its own form with the same results. The AVX2 unit also has a form
//   for two blocks at once, one in each 128-bit half of its vectors, where
//   every operation used works within the halves: each block's bytes are
//   the one-block form's.
// - The colour conversion: 16-bit fixed point, each product's high half,
//   eight pixels a step in SSE2's 16-bit operations as well (sixteen in the
//   AVX2 unit, eight in each half, the last eight of a row as SSE2's).
// Everything here has internal linkage, as in kernels_lanes.h.
#pragma once

#ifndef PIXTUNE_LANES
#error "include kernels_lanes.h before codec/jpeg_reader_lanes.h"
#endif

#include <emmintrin.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "codec/jpeg_upsample.h"

namespace pixtune::detail {
namespace {
namespace jpeg_read {

// The vector types as template arguments lose their may_alias attribute,
// which nothing here needs: the vectors are values, never pointers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// stb_image's constants: x * 4096, rounded.
constexpr int fix(float x) { return static_cast<int>(static_cast<double>(x * 4096) + 0.5); }

// SSE2's 16-bit operations on one block's rows (__m128i) and, in AVX2's
// unit, on two blocks' rows side by side (__m256i: one block in each half,
// every operation below working within the halves): the same results lane
// for lane. One set of names for both, the intrinsics' prefix (_mm or
// _mm256) the only difference.
#define PIXTUNE_JPEG_READ_OPS(V, P)                                                        \
    inline V add16(V a, V b) { return P##_add_epi16(a, b); }                               \
    inline V sub16(V a, V b) { return P##_sub_epi16(a, b); }                               \
    inline V add32(V a, V b) { return P##_add_epi32(a, b); }                               \
    inline V sub32(V a, V b) { return P##_sub_epi32(a, b); }                               \
    inline V low16(V a, V b) { return P##_unpacklo_epi16(a, b); }                          \
    inline V high16(V a, V b) { return P##_unpackhi_epi16(a, b); }                         \
    inline V madd(V a, V b) { return P##_madd_epi16(a, b); }                               \
    inline V pack32(V a, V b) { return P##_packs_epi32(a, b); }                            \
    template <int shift>                                                                   \
    inline V shift32(V a) {                                                                \
        return P##_srai_epi32(a, shift);                                                   \
    }                                                                                      \
    inline void splat(V& v, int32_t x) { v = P##_set1_epi32(x); }                          \
    inline V mulhi16(V a, V b) { return P##_mulhi_epi16(a, b); }                           \
    inline V shift16(V a) { return P##_srai_epi16(a, 4); }                                 \
    inline V bytes16(V a, V b) { return P##_packus_epi16(a, b); }                          \
    inline V low8(V a, V b) { return P##_unpacklo_epi8(a, b); }                            \
    inline V high8(V a, V b) { return P##_unpackhi_epi8(a, b); }                           \
    inline void splat16(V& v, int x) { v = P##_set1_epi16(static_cast<short>(x)); }
PIXTUNE_JPEG_READ_OPS(__m128i, _mm)
#ifdef __AVX2__
PIXTUNE_JPEG_READ_OPS(__m256i, _mm256)
#endif
#undef PIXTUNE_JPEG_READ_OPS

template <class V>
inline V pair(int x, int y) {
    V v;
    splat(v, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16 | static_cast<uint16_t>(x)));
    return v;
}

// Lane by lane: a * c0 + b * c1 into out0 and a * d0 + b * d1 into out1,
// low and high halves apart, with (c0, c1) and (d0, d1) paired in c and d.
template <class V>
struct wide {
    V lo, hi;
};
template <class V>
inline void rotate(V a, V b, V c, V d, wide<V>& out0, wide<V>& out1) {
    const V lo = low16(a, b), hi = high16(a, b);
    out0 = {madd(lo, c), madd(hi, c)};
    out1 = {madd(lo, d), madd(hi, d)};
}
template <class V>
inline wide<V> times4096(V a) {
    V zero;
    splat(zero, 0);
    return {shift32<4>(low16(zero, a)), shift32<4>(high16(zero, a))};
}
template <class V>
inline wide<V> operator+(wide<V> a, wide<V> b) {
    return {add32(a.lo, b.lo), add32(a.hi, b.hi)};
}
template <class V>
inline wide<V> operator-(wide<V> a, wide<V> b) {
    return {sub32(a.lo, b.lo), sub32(a.hi, b.hi)};
}

template <int shift, class V>
inline void butterfly(wide<V> a, wide<V> b, V bias, V& sum, V& difference) {
    const wide<V> biased = {add32(a.lo, bias), add32(a.hi, bias)};
    const wide<V> s = biased + b, d = biased - b;
    sum = pack32(shift32<shift>(s.lo), shift32<shift>(s.hi));
    difference = pack32(shift32<shift>(d.lo), shift32<shift>(d.hi));
}

// One pass over eight vectors: the one-dimensional transform across them.
// Eight vectors by name, so that they stay in registers.
template <class V>
struct rows {
    V r0, r1, r2, r3, r4, r5, r6, r7;
};

template <int shift, class V>
[[gnu::always_inline]] inline void idct_pass(rows<V>& v, V bias) {
    constexpr int a = fix(0.5411961f);
    wide<V> t2, t3;
    rotate(v.r2, v.r6, pair<V>(a, a + fix(-1.847759065f)), pair<V>(a + fix(0.765366865f), a), t2, t3);
    const wide<V> t0 = times4096(add16(v.r0, v.r4));
    const wide<V> t1 = times4096(sub16(v.r0, v.r4));
    const wide<V> x0 = t0 + t3, x3 = t0 - t3, x1 = t1 + t2, x2 = t1 - t2;

    constexpr int p3 = fix(-1.961570560f), p4 = fix(-0.390180644f), p5 = fix(1.175875602f);
    wide<V> y0, y2, y1, y3, y4, y5;
    rotate(v.r7, v.r3, pair<V>(p3 + fix(0.298631336f), p3), pair<V>(p3, p3 + fix(3.072711026f)), y0, y2);
    rotate(v.r5, v.r1, pair<V>(p4 + fix(2.053119869f), p4), pair<V>(p4, p4 + fix(1.501321110f)), y1, y3);
    rotate(add16(v.r1, v.r7), add16(v.r3, v.r5), pair<V>(p5 + fix(-0.899976223f), p5),
           pair<V>(p5, p5 + fix(-2.562915447f)), y4, y5);
    const wide<V> x4 = y0 + y4, x5 = y1 + y5, x6 = y2 + y5, x7 = y3 + y4;
    butterfly<shift>(x0, x7, bias, v.r0, v.r7);
    butterfly<shift>(x1, x6, bias, v.r1, v.r6);
    butterfly<shift>(x2, x5, bias, v.r2, v.r5);
    butterfly<shift>(x3, x4, bias, v.r3, v.r4);
}

// An 8x8 transpose of 16-bit elements: three rounds of interleaving pairs
// of vectors four, two and one apart.
template <class V>
[[gnu::always_inline]] inline void interleave(V& a, V& b) {
    const V low = low16(a, b);
    b = high16(a, b);
    a = low;
}
template <class V>
[[gnu::always_inline]] inline void transpose16(rows<V>& v) {
    interleave(v.r0, v.r4);
    interleave(v.r1, v.r5);
    interleave(v.r2, v.r6);
    interleave(v.r3, v.r7);
    interleave(v.r0, v.r2);
    interleave(v.r1, v.r3);
    interleave(v.r4, v.r6);
    interleave(v.r5, v.r7);
    interleave(v.r0, v.r1);
    interleave(v.r2, v.r3);
    interleave(v.r4, v.r5);
    interleave(v.r6, v.r7);
}

// Both passes, with the transposes between and after them.
template <class V>
[[gnu::always_inline]] inline void idct_rows(rows<V>& v) {
    V bias;
    splat(bias, 512);
    idct_pass<10>(v, bias);
    transpose16(v);
    splat(bias, 65536 + (128 << 17));
    idct_pass<17>(v, bias);
    transpose16(v);
}

// Eight pixels of RGBA (in each half) from Y * 16 + 8 and (Cb - 128) * 256,
// (Cr - 128) * 256 in 16-bit lanes: pixels 0-3 in `low`, 4-7 in `high`.
template <class V>
inline void ycc_pixels(V ys, V crw, V cbw, V& low, V& high) {
    V c0, c1, b0, b1, alpha;
    splat16(c0, static_cast<short>(1.40200f * 4096.0f + 0.5f));
    splat16(c1, -static_cast<short>(0.71414f * 4096.0f + 0.5f));
    splat16(b0, -static_cast<short>(0.34414f * 4096.0f + 0.5f));
    splat16(b1, static_cast<short>(1.77200f * 4096.0f + 0.5f));
    splat16(alpha, 255);
    const V r = shift16(add16(mulhi16(c0, crw), ys));
    const V g = shift16(add16(add16(mulhi16(b0, cbw), ys), mulhi16(crw, c1)));
    const V b = shift16(add16(ys, mulhi16(cbw, b1)));
    const V rb = bytes16(r, b);      // r0..r7 b0..b7
    const V ga = bytes16(g, alpha);  // g0..g7 255 ...
    const V rg = low8(rb, ga), ba = high8(rb, ga);
    low = low16(rg, ba);
    high = high16(rg, ba);
}

// The transform, and its rows of samples handed two at a time to `store`.
template <class V, class Store>
[[gnu::always_inline]] inline void transform(rows<V> v, Store store) {
    idct_rows(v);
    store(0, v.r0, v.r1);
    store(2, v.r2, v.r3);
    store(4, v.r4, v.r5);
    store(6, v.r6, v.r7);
}

// Rows k and k + 1 of a block's samples, packed in `bytes`.
inline void store_rows(__m128i bytes, unsigned char* out, int stride, int k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (k + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
}

}  // namespace jpeg_read

void jpeg_idct_lanes(const int16_t* coefficients, unsigned char* out, int stride) {
    auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k)); };
    jpeg_read::transform(jpeg_read::rows<__m128i>{load(0), load(1), load(2), load(3), load(4), load(5), load(6), load(7)},
                         [&](int k, __m128i a, __m128i b) {
                             jpeg_read::store_rows(_mm_packus_epi16(a, b), out, stride, k);
                         });
}

#ifdef __AVX2__
// Two blocks at once, the first in the low half of every vector.
void jpeg_idct_pair_lanes(const int16_t* first, unsigned char* out0, int stride0, const int16_t* second,
                          unsigned char* out1, int stride1) {
    auto load = [&](int k) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + 8 * k),
                                   reinterpret_cast<const __m128i*>(first + 8 * k));
    };
    jpeg_read::transform(jpeg_read::rows<__m256i>{load(0), load(1), load(2), load(3), load(4), load(5), load(6), load(7)},
                         [&](int k, __m256i a, __m256i b) {
                             const __m256i bytes = _mm256_packus_epi16(a, b);
                             jpeg_read::store_rows(_mm256_castsi256_si128(bytes), out0, stride0, k);
                             jpeg_read::store_rows(_mm256_extracti128_si256(bytes, 1), out1, stride1, k);
                         });
}
#endif

#ifdef __AVX2__
// The kernels' units build at -O2, whose vectoriser leaves these loops
// scalar; at -O3 they take AVX2's vectors.
[[gnu::optimize("O3")]] void jpeg_upsample_lanes(const unsigned char* near, const unsigned char* far,
                                                 unsigned char* out, int w, int hs, int vs) {
    jpeg_upsample(near, far, out, w, hs, vs);
}
#endif

void jpeg_ycc_row_lanes(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* out,
                        int count) {
    // Eight pixels a step in 16-bit lanes (sixteen in AVX2's unit, eight in
    // each half): Y * 16 + 8, Cb and Cr less 128 times 256, each product's
    // high half.
    int i = 0;
#ifdef __AVX2__
    const __m128i flip = _mm_set1_epi8(static_cast<char>(-0x80));
    for (; i + 16 <= count; i += 16) {
        auto widen = [&](const unsigned char* p) {
            return _mm256_cvtepi8_epi16(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), flip));
        };
        const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)));
        __m256i low, high;  // pixels 0-3 and 8-11, 4-7 and 12-15
        jpeg_read::ycc_pixels(_mm256_or_si256(_mm256_slli_epi16(y16, 4), _mm256_set1_epi16(8)),
                              _mm256_slli_epi16(widen(cr), 8), _mm256_slli_epi16(widen(cb), 8), low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), _mm256_permute2x128_si256(low, high, 0x31));
    }
#endif
    for (; i < count; i += 8) {
        auto load = [&](const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)); };
        const __m128i ys = _mm_srli_epi16(_mm_unpacklo_epi8(_mm_set1_epi8(static_cast<char>(128)), load(y)), 4);
        auto widen = [&](const unsigned char* p) {
            return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_xor_si128(load(p), _mm_set1_epi8(static_cast<char>(-0x80))));
        };
        __m128i low, high;
        jpeg_read::ycc_pixels(ys, widen(cr), widen(cb), low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), high);
    }
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace pixtune::detail
