// SPDX-License-Identifier: MIT
// The PNG writer's vector forms, written once for PIXTUNE_LANES 32-bit lanes
// (16 or 32 bytes) and compiled into the SSE2, AVX2 and NEON kernel tables
// (kernels_sse2.cpp, kernels_avx2.cpp, kernels_neon.cpp, which include this
// before kernels_lanes.h). Integer work only: the same bytes as the scalar forms
// in png_writer.cpp, which the tests check on every set.
//   - The filters: one pass over a row computes all five filtered forms a
//     vector at a time (Paeth's predictor in bytes, below) and sums their
//     magnitudes with the sum-of-absolute-differences instruction; a second
//     writes the chosen one alone. The first pixel and the tail that fills
//     no whole vector go through the scalar code (png_filter.h).
//   - The match search: match lengths compared a vector at a time, the
//     first difference found from the compare's byte mask.
//   - Adler-32, a vector of bytes at a time (below).
// And the reader's unfiltering (png_unfilter_row_lanes): "up" a vector at a
// time; "sub", "average" and Paeth, whose every byte waits for the one a
// pixel to its left, a pixel at a time in a 16-byte vector (pixels of 2,
// 3, 4, 6 and 8 bytes): "sub" and "average" in bytes, with the byte forms
// below, Paeth in 16-bit lanes (paeth_pixels). The first pixel, the first
// row (no row above) and pixels of one byte (whose chain is shorter in the
// portable code) go through png_unfilter.h.
#pragma once

#ifndef PIXTUNE_LANES
#error "define PIXTUNE_LANES before including codec/png_lanes.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/png_deflate.h"
#include "codec/png_filter.h"
#include "codec/png_unfilter.h"

#if PIXTUNE_LANES == 4 && defined(__SSE2__)
#include <emmintrin.h>
#elif PIXTUNE_LANES == 8 && defined(__AVX2__)
#include <immintrin.h>
#elif PIXTUNE_LANES == 4 && defined(__aarch64__)
#include <arm_neon.h>
#else
#error "no byte mask for this lane count and instruction set"
#endif

#pragma GCC diagnostic ignored "-Wpsabi"

namespace pixtune::detail {
namespace {
namespace png_lanes {

constexpr uint32_t width = PIXTUNE_LANES * 4;  // bytes in a vector
typedef unsigned char vbytes __attribute__((vector_size(PIXTUNE_LANES * 4)));
typedef uint64_t vsum __attribute__((vector_size(PIXTUNE_LANES * 4)));

inline vbytes load(const unsigned char* p) {
    vbytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(unsigned char* p, vbytes v) { std::memcpy(p, &v, sizeof v); }

// Bit k set where byte k of a and b are equal.
inline uint32_t equal_mask(vbytes a, vbytes b) {
#if PIXTUNE_LANES == 4 && defined(__aarch64__)
    // NEON has no byte mask: each equal byte keeps its bit of its half, and
    // each half's bits are added across it.
    const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t kept = vandq_u8(reinterpret_cast<uint8x16_t>(a == b), bits);
    return static_cast<uint32_t>(vaddv_u8(vget_low_u8(kept))) |
           static_cast<uint32_t>(vaddv_u8(vget_high_u8(kept))) << 8;
#elif PIXTUNE_LANES == 4
    return static_cast<uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(a == b)));
#else
    return static_cast<uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(a == b)));
#endif
}

// The sums of each 8 bytes' values, in 64-bit lanes.
inline vsum byte_sums(vbytes v) {
#if PIXTUNE_LANES == 4 && defined(__aarch64__)
    return reinterpret_cast<vsum>(vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(reinterpret_cast<uint8x16_t>(v)))));
#elif PIXTUNE_LANES == 4
    return reinterpret_cast<vsum>(_mm_sad_epu8(reinterpret_cast<__m128i>(v), _mm_setzero_si128()));
#else
    return reinterpret_cast<vsum>(_mm256_sad_epu8(reinterpret_cast<__m256i>(v), _mm256_setzero_si256()));
#endif
}

// A residual's magnitude as a signed byte: r below 128, 256 - r from there.
// These byte forms take any vector of bytes: the reader's unfiltering
// works a pixel at a time in a 16-byte one.
template <class V>
inline V magnitude(V r) {
    const vbytes negated = -r;
    return r < negated ? r : negated;
}

// (a + b) >> 1 without leaving bytes.
template <class V>
inline V average(V a, V b) { return (a & b) + ((a ^ b) >> 1); }

// |x - y| of bytes.
template <class V>
inline V distance(V x, V y) { return (x > y ? x : y) - (x < y ? x : y); }

// Paeth's predictor without leaving bytes. pa = |b - c| and pb = |a - c|
// fit a byte; pc = |(a - c) + (b - c)| is pa + pb when the two differences
// have the same sign and |pa - pb| otherwise. The sum can pass 255: it is
// held at 255 instead, which changes no comparison with pa or pb (each at
// most 255, and a sum that passes 255 is above both).
template <class V>
inline V paeth(V a, V b, V c) {
    const V pa = distance(b, c), pb = distance(a, c);
    const V sum = pa + pb;
    const V held = sum < pa ? static_cast<V>(sum | 0xFF) : sum;
    const V pc = (a < c) == (b < c) ? held : distance(pa, pb);
    return ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
}

inline uint32_t match_length(const unsigned char* a, const unsigned char* b, uint32_t limit) {
    uint32_t n = 0;
    for (; n + width <= limit; n += width) {
        const uint32_t same = equal_mask(load(a + n), load(b + n));
        constexpr uint32_t all = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        if (same != all) return n + static_cast<uint32_t>(__builtin_ctz(~same));
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Adler-32 a vector at a time. Over a block of K vectors of W bytes that
// starts at s1, s2:
//   s1' = s1 + (the sum of all bytes)
//   s2' = s2 + K W s1 + W (the sum, over the vectors, of the bytes of the
//         vectors before each) + (each byte times W minus its place in its
//         vector)
// The sums of bytes come from the sum-of-absolute-differences instruction
// into 64-bit lanes, the weighted ones from the multiply-add of 16-bit
// bytes and weights into 32-bit lanes, which hold a block of 5,536 bytes
// easily; the remainder of the data, less than a vector, goes byte by byte.
// On NEON the sums come from pairwise widening adds and the weighted ones
// from widening multiplies of 8 bytes by their weights into 16-bit lanes
// (at most 255 * 16), added pairwise into the 32-bit lanes.
inline uint32_t adler32(const unsigned char* data, size_t count) {
#if PIXTUNE_LANES == 4 && defined(__aarch64__)
    typedef uint8x16_t reg;
    const uint8x8_t weights_low = {16, 15, 14, 13, 12, 11, 10, 9};
    const uint8x8_t weights_high = {8, 7, 6, 5, 4, 3, 2, 1};
#elif PIXTUNE_LANES == 4
    typedef __m128i reg;
    const reg zero = _mm_setzero_si128();
    const reg weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const reg weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
#define PNG_LANES_OP(name) _mm_##name
#else
    typedef __m256i reg;
    const reg zero = _mm256_setzero_si256();
    // Unpacking takes bytes 0-7 and 16-23 to the low halves, 8-15 and 24-31 to the high.
    const reg weights_low = _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
    const reg weights_high = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
#define PNG_LANES_OP(name) _mm256_##name
#endif
    constexpr size_t block = 5536;  // a multiple of 16 and 32, below 5,552
    uint64_t s1 = 1, s2 = 0;
    while (count >= width) {
        const size_t vectors = (count < block ? count : block) / width;
#if PIXTUNE_LANES == 4 && defined(__aarch64__)
        uint64x2_t sums = vdupq_n_u64(0), prefix = sums;
        uint32x4_t weighted = vdupq_n_u32(0);
        for (size_t k = 0; k < vectors; ++k) {
            reg v;
            std::memcpy(&v, data + k * width, sizeof v);
            prefix = vaddq_u64(prefix, sums);
            sums = vaddq_u64(sums, vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(v))));
            weighted = vpadalq_u16(weighted, vmull_u8(vget_low_u8(v), weights_low));
            weighted = vpadalq_u16(weighted, vmull_u8(vget_high_u8(v), weights_high));
        }
#else
        reg sums = zero, prefix = zero, weighted = zero;
        for (size_t k = 0; k < vectors; ++k) {
            reg v;
            std::memcpy(&v, data + k * width, sizeof v);
            prefix = PNG_LANES_OP(add_epi64)(prefix, sums);
            sums = PNG_LANES_OP(add_epi64)(sums, PNG_LANES_OP(sad_epu8)(v, zero));
            weighted = PNG_LANES_OP(add_epi32)(
                weighted, PNG_LANES_OP(madd_epi16)(PNG_LANES_OP(unpacklo_epi8)(v, zero), weights_low));
            weighted = PNG_LANES_OP(add_epi32)(
                weighted, PNG_LANES_OP(madd_epi16)(PNG_LANES_OP(unpackhi_epi8)(v, zero), weights_high));
        }
#endif
        uint64_t sum = 0, before = 0, weight = 0;
        uint64_t s[width / 8], p[width / 8];
        uint32_t w[width / 4];
        std::memcpy(s, &sums, sizeof s);
        std::memcpy(p, &prefix, sizeof p);
        std::memcpy(w, &weighted, sizeof w);
        for (uint32_t k = 0; k < width / 8; ++k) sum += s[k], before += p[k];
        for (uint32_t k = 0; k < width / 4; ++k) weight += w[k];
        s2 = (s2 + vectors * width * s1 + width * before + weight) % 65521;
        s1 = (s1 + sum) % 65521;
        data += vectors * width;
        count -= vectors * width;
    }
#undef PNG_LANES_OP
    for (; count > 0; --count) {
        s1 += *data++;
        s2 += s1;
    }
    return static_cast<uint32_t>((s2 % 65521) << 16 | (s1 % 65521));
}

// One pixel's bytes in the low bytes of a 16-byte vector, the rest zero.
// A pixel goes between memory and the vector through a 64-bit integer,
// assembled from whole-word loads: bytes copied straight into a vector, 3
// or 6 of them, would go through the stack (and stall on it), and a wider
// load or store would touch the next pixel's bytes, or pass the block's
// end.
typedef unsigned char vpixel __attribute__((vector_size(16)));
typedef uint64_t vquads __attribute__((vector_size(16)));
typedef int16_t vwide __attribute__((vector_size(16)));  // a pixel's bytes as 16-bit lanes, for Paeth
typedef unsigned char vhalf __attribute__((vector_size(8)));

// A pixel's n bytes as the low bytes of an integer, in loads of whole words.
template <uint32_t n>
inline uint64_t read_bytes(const unsigned char* p) {
    if constexpr (n == 3 || n == 6) {
        uint16_t low;
        std::memcpy(&low, p, 2);
        uint64_t x = low;
        if constexpr (n == 3) {
            x |= static_cast<uint64_t>(p[2]) << 16;
        } else {
            uint32_t high;
            std::memcpy(&high, p + 2, 4);
            x |= static_cast<uint64_t>(high) << 16;
        }
        return x;
    } else if constexpr (n == 2) {
        uint16_t x;
        std::memcpy(&x, p, 2);
        return x;
    } else if constexpr (n == 4) {
        uint32_t x;
        std::memcpy(&x, p, 4);
        return x;
    } else {
        uint64_t x;
        std::memcpy(&x, p, 8);
        return x;
    }
}

template <uint32_t n>
inline void write_bytes(unsigned char* p, uint64_t x) {
    if constexpr (n == 3 || n == 6) {
        const auto low = static_cast<uint16_t>(x);
        std::memcpy(p, &low, 2);
        if constexpr (n == 3) {
            p[2] = static_cast<unsigned char>(x >> 16);
        } else {
            const auto high = static_cast<uint32_t>(x >> 16);
            std::memcpy(p + 2, &high, 4);
        }
    } else if constexpr (n == 2) {
        const auto half = static_cast<uint16_t>(x);
        std::memcpy(p, &half, 2);
    } else if constexpr (n == 4) {
        const auto word = static_cast<uint32_t>(x);
        std::memcpy(p, &word, 4);
    } else {
        std::memcpy(p, &x, 8);
    }
}

template <uint32_t bpp>
inline vpixel load_pixel(const unsigned char* p) {
    return reinterpret_cast<vpixel>(vquads{read_bytes<bpp>(p), 0});
}

template <uint32_t bpp>
inline void store_pixel(unsigned char* p, vpixel v) {
    write_bytes<bpp>(p, reinterpret_cast<vquads>(v)[0]);
}

template <uint32_t bpp>
inline vwide load_wide(const unsigned char* p) {
    return __builtin_convertvector(reinterpret_cast<vhalf>(read_bytes<bpp>(p)), vwide);
}

template <uint32_t bpp>
inline void store_wide(unsigned char* p, vwide v) {
    write_bytes<bpp>(p, reinterpret_cast<uint64_t>(__builtin_convertvector(v, vhalf)));
}

// Paeth over the whole pixels of bytes [bpp, end), in 16-bit lanes, where
// the chain from one pixel to the next is shortest: with b and c from the
// row above, pa = |b - c| needs nothing of the left pixel a, and the
// predictor is c plus a - c, b - c or 0, so the filtered byte plus c can
// wait ready. What each pixel waits for is then
//   e = a - c, pb = |e|, pc = |e + (b - c)|;
//   a when pa <= pb and pa <= pc, else b when pb <= pc, else c;
// stb_image's choice, with its ties. Returns the end of the last pixel.
template <uint32_t bpp>
uint32_t paeth_pixels(const unsigned char* raw, unsigned char* out, const unsigned char* prior, uint32_t end) {
    vwide a = load_wide<bpp>(out);
    uint32_t k = bpp;
    for (; k < end; k += bpp) {
        const vwide b = load_wide<bpp>(prior + k), c = load_wide<bpp>(prior + k - bpp);
        const vwide d = b - c;
        const vwide pa = d < 0 ? -d : d;
        const vwide ready = load_wide<bpp>(raw + k) + c;
        const vwide e = a - c;
        const vwide pb = e < 0 ? -e : e;
        const vwide sum = e + d;
        const vwide pc = sum < 0 ? -sum : sum;
        const vwide nearest = pb < pc ? pb : pc;
        const vwide from_b_or_c = pb > pc ? vwide{} : d;
        a = (ready + (pa > nearest ? from_b_or_c : e)) & 0xFF;
        store_wide<bpp>(out + k, a);
    }
    return k;
}

// "sub", "average" or Paeth over bytes [bpp, bytes) of a row with a row above.
template <uint32_t bpp>
void unfilter_pixels(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior, uint32_t bytes) {
    vpixel a = load_pixel<bpp>(out);
    uint32_t k = bpp;
    // Rows of pixels of 3 bytes or more hold whole pixels; any bytes past
    // the last whole one would go byte by byte.
    const uint32_t end = bytes - (bytes % bpp);
    switch (f) {
        case 1:
            for (; k < end; k += bpp) store_pixel<bpp>(out + k, a = load_pixel<bpp>(raw + k) + a);
            break;
        case 3:
            for (; k < end; k += bpp)
                store_pixel<bpp>(out + k, a = load_pixel<bpp>(raw + k) + average(a, load_pixel<bpp>(prior + k)));
            break;
        default: k = paeth_pixels<bpp>(raw, out, prior, end); break;
    }
    png_unfilter::row_bytes(f, raw, out, prior, bpp, k, bytes);
}


}  // namespace png_lanes

void png_filter_row_lanes(const unsigned char* row, const unsigned char* above, uint32_t bytes, unsigned char* out) {
    using namespace png_lanes;
    uint32_t score[png_filter::filter_count] = {};
    const uint32_t head = bytes < 4 ? bytes : 4;
    png_filter::score_bytes(row, above, 0, head, score);
    vsum sums[png_filter::filter_count] = {};
    uint32_t i = head;
    for (; i + width <= bytes; i += width) {
        const vbytes z = load(row + i), a = load(row + i - 4), b = load(above + i), c = load(above + i - 4);
        sums[0] += byte_sums(magnitude(z));
        sums[1] += byte_sums(magnitude(z - a));
        sums[2] += byte_sums(magnitude(z - b));
        sums[3] += byte_sums(magnitude(z - average(a, b)));
        sums[4] += byte_sums(magnitude(z - paeth(a, b, c)));
    }
    png_filter::score_bytes(row, above, i, bytes, score);
    for (int f = 0; f < png_filter::filter_count; ++f)
        for (uint32_t k = 0; k < width / 8; ++k) score[f] += static_cast<uint32_t>(sums[f][k]);

    // The chosen filter, alone, into the data.
    const int f = png_filter::chosen_filter(score);
    out[0] = static_cast<unsigned char>(f);
    unsigned char* to = out + 1;
    png_filter::filter_bytes(f, row, above, 0, head, to);
    for (i = head; i + width <= bytes; i += width) {
        const vbytes z = load(row + i), a = load(row + i - 4), b = load(above + i);
        switch (f) {
            case 0: store(to + i, z); break;
            case 1: store(to + i, z - a); break;
            case 2: store(to + i, z - b); break;
            case 3: store(to + i, z - average(a, b)); break;
            default: store(to + i, z - paeth(a, b, load(above + i - 4))); break;
        }
    }
    png_filter::filter_bytes(f, row, above, i, bytes, to);
}

size_t png_compress_lanes(const unsigned char* data, size_t count, int32_t* buckets, unsigned char* counts,
                          unsigned char* out) {
    struct forms {
        static uint32_t match_length(const unsigned char* a, const unsigned char* b, uint32_t limit) {
            return png_lanes::match_length(a, b, limit);
        }
        static uint32_t adler32(const unsigned char* data, size_t n) { return png_lanes::adler32(data, n); }
    };
    return png_deflate::compress<forms>(data, count, buckets, counts, out);
}

void png_unfilter_row_lanes(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior,
                            uint32_t bytes, uint32_t bpp) {
    using namespace png_lanes;
    // One byte a pixel: the portable form's chain is the shorter.
    if (f == 0 || !prior || (f != 2 && bpp == 1)) {
        png_unfilter::row(f, raw, out, prior, bytes, bpp);
        return;
    }
    if (f == 2) {
        // A store ends before the next load's bytes when out lies before raw.
        uint32_t i = 0;
        for (; i + width <= bytes; i += width) store(out + i, load(raw + i) + load(prior + i));
        png_unfilter::row_bytes(2, raw, out, prior, bpp, i, bytes);
        return;
    }
    const uint32_t head = bytes < bpp ? bytes : bpp;
    png_unfilter::row_bytes(f, raw, out, prior, bpp, 0, head);
    if (head == bytes) return;
    switch (bpp) {
        case 2: unfilter_pixels<2>(f, raw, out, prior, bytes); break;
        case 3: unfilter_pixels<3>(f, raw, out, prior, bytes); break;
        case 4: unfilter_pixels<4>(f, raw, out, prior, bytes); break;
        case 6: unfilter_pixels<6>(f, raw, out, prior, bytes); break;
        default: unfilter_pixels<8>(f, raw, out, prior, bytes); break;
    }
}

}  // namespace
}  // namespace pixtune::detail
