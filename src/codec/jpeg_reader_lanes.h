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
//   in its own form with the same results.
// - The colour conversion: 16-bit fixed point, each product's high half,
//   eight pixels a step in SSE2's 16-bit operations as well.
// Everything here has internal linkage, as in kernels_lanes.h.
#pragma once

#ifndef PIXTUNE_LANES
#error "include kernels_lanes.h before codec/jpeg_reader_lanes.h"
#endif

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace pixtune::detail {
namespace {
namespace jpeg_read {

// stb_image's constants: x * 4096, rounded.
constexpr int fix(float x) { return static_cast<int>(static_cast<double>(x * 4096) + 0.5); }

inline __m128i pair(int x, int y) {
    const short a = static_cast<short>(x), b = static_cast<short>(y);
    return _mm_setr_epi16(a, b, a, b, a, b, a, b);
}

// Lane by lane: a * c0 + b * c1 into out0 and a * d0 + b * d1 into out1,
// low and high halves apart, with (c0, c1) and (d0, d1) paired in c and d.
struct wide {
    __m128i lo, hi;
};
inline void rotate(__m128i a, __m128i b, __m128i c, __m128i d, wide& out0, wide& out1) {
    const __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
    out0 = {_mm_madd_epi16(lo, c), _mm_madd_epi16(hi, c)};
    out1 = {_mm_madd_epi16(lo, d), _mm_madd_epi16(hi, d)};
}
inline wide times4096(__m128i a) {
    return {_mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(), a), 4),
            _mm_srai_epi32(_mm_unpackhi_epi16(_mm_setzero_si128(), a), 4)};
}
inline wide operator+(wide a, wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline wide operator-(wide a, wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }

template <int shift>
inline void butterfly(wide a, wide b, __m128i bias, __m128i& sum, __m128i& difference) {
    const wide biased = {_mm_add_epi32(a.lo, bias), _mm_add_epi32(a.hi, bias)};
    const wide s = biased + b, d = biased - b;
    sum = _mm_packs_epi32(_mm_srai_epi32(s.lo, shift), _mm_srai_epi32(s.hi, shift));
    difference = _mm_packs_epi32(_mm_srai_epi32(d.lo, shift), _mm_srai_epi32(d.hi, shift));
}

// One pass over eight vectors: the one-dimensional transform across them.
// Eight vectors by name, so that they stay in registers.
struct rows {
    __m128i r0, r1, r2, r3, r4, r5, r6, r7;
};

template <int shift>
[[gnu::always_inline]] inline void idct_pass(rows& v, __m128i bias) {
    __m128i* const r[8] = {&v.r0, &v.r1, &v.r2, &v.r3, &v.r4, &v.r5, &v.r6, &v.r7};
    constexpr int a = fix(0.5411961f);
    wide t2, t3;
    rotate((*r[2]), (*r[6]), pair(a, a + fix(-1.847759065f)), pair(a + fix(0.765366865f), a), t2, t3);
    const wide t0 = times4096(_mm_add_epi16((*r[0]), (*r[4])));
    const wide t1 = times4096(_mm_sub_epi16((*r[0]), (*r[4])));
    const wide x0 = t0 + t3, x3 = t0 - t3, x1 = t1 + t2, x2 = t1 - t2;

    constexpr int p3 = fix(-1.961570560f), p4 = fix(-0.390180644f), p5 = fix(1.175875602f);
    wide y0, y2, y1, y3, y4, y5;
    rotate((*r[7]), (*r[3]), pair(p3 + fix(0.298631336f), p3), pair(p3, p3 + fix(3.072711026f)), y0, y2);
    rotate((*r[5]), (*r[1]), pair(p4 + fix(2.053119869f), p4), pair(p4, p4 + fix(1.501321110f)), y1, y3);
    rotate(_mm_add_epi16((*r[1]), (*r[7])), _mm_add_epi16((*r[3]), (*r[5])), pair(p5 + fix(-0.899976223f), p5),
           pair(p5, p5 + fix(-2.562915447f)), y4, y5);
    const wide x4 = y0 + y4, x5 = y1 + y5, x6 = y2 + y5, x7 = y3 + y4;
    butterfly<shift>(x0, x7, bias, (*r[0]), (*r[7]));
    butterfly<shift>(x1, x6, bias, (*r[1]), (*r[6]));
    butterfly<shift>(x2, x5, bias, (*r[2]), (*r[5]));
    butterfly<shift>(x3, x4, bias, (*r[3]), (*r[4]));
}

// An 8x8 transpose of 16-bit elements: three rounds of interleaving pairs
// of vectors four, two and one apart.
[[gnu::always_inline]] inline void interleave(__m128i& a, __m128i& b) {
    const __m128i low = _mm_unpacklo_epi16(a, b);
    b = _mm_unpackhi_epi16(a, b);
    a = low;
}
[[gnu::always_inline]] inline void transpose16(rows& v) {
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

}  // namespace jpeg_read

void jpeg_idct_lanes(const int16_t* coefficients, unsigned char* out, int stride) {
    auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k)); };
    jpeg_read::rows v = {load(0), load(1), load(2), load(3), load(4), load(5), load(6), load(7)};
    jpeg_read::idct_pass<10>(v, _mm_set1_epi32(512));
    jpeg_read::transpose16(v);
    jpeg_read::idct_pass<17>(v, _mm_set1_epi32(65536 + (128 << 17)));
    jpeg_read::transpose16(v);
    auto store = [&](int k, __m128i a, __m128i b) {
        const __m128i bytes = _mm_packus_epi16(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k * stride), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (k + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
    };
    store(0, v.r0, v.r1);
    store(2, v.r2, v.r3);
    store(4, v.r4, v.r5);
    store(6, v.r6, v.r7);
}

void jpeg_ycc_row_lanes(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* out,
                        int count) {
    // Eight pixels a step in 16-bit lanes: Y * 256 + 128 shifted down by 4,
    // Cb and Cr less 128 times 256, each product's high half.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(-0x80));
    const __m128i c0 = _mm_set1_epi16(static_cast<short>(1.40200f * 4096.0f + 0.5f));
    const __m128i c1 = _mm_set1_epi16(static_cast<short>(-static_cast<short>(0.71414f * 4096.0f + 0.5f)));
    const __m128i b0 = _mm_set1_epi16(static_cast<short>(-static_cast<short>(0.34414f * 4096.0f + 0.5f)));
    const __m128i b1 = _mm_set1_epi16(static_cast<short>(1.77200f * 4096.0f + 0.5f));
    const __m128i y_low = _mm_set1_epi8(static_cast<char>(128));
    const __m128i alpha = _mm_set1_epi16(255);
    for (int i = 0; i < count; i += 8) {
        const __m128i yb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + i));
        const __m128i crb = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)), flip);
        const __m128i cbb = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)), flip);
        const __m128i ys = _mm_srli_epi16(_mm_unpacklo_epi8(y_low, yb), 4);
        const __m128i crw = _mm_unpacklo_epi8(_mm_setzero_si128(), crb);
        const __m128i cbw = _mm_unpacklo_epi8(_mm_setzero_si128(), cbb);
        const __m128i r = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(c0, crw), ys), 4);
        const __m128i g = _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(b0, cbw), ys), _mm_mulhi_epi16(crw, c1)), 4);
        const __m128i b = _mm_srai_epi16(_mm_add_epi16(ys, _mm_mulhi_epi16(cbw, b1)), 4);
        const __m128i rb = _mm_packus_epi16(r, b);      // r0..r7 b0..b7
        const __m128i ga = _mm_packus_epi16(g, alpha);  // g0..g7 255 ...
        const __m128i rg = _mm_unpacklo_epi8(rb, ga), ba = _mm_unpackhi_epi8(rb, ga);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(rg, ba));
    }
}

}  // namespace
}  // namespace pixtune::detail
