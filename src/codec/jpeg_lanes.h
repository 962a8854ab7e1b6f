// SPDX-License-Identifier: MIT
// The JPEG writer's scan as a vector kernel, written once in the lanes of
// kernels_lanes.h and included after it by kernels_sse2.cpp (4 lanes),
// kernels_avx2.cpp (8 lanes) and kernels_neon.cpp (4 lanes). It gives the reference writer's bytes
// (stb_write_jpg) exactly:
//
// - An 8x8 block is eight rows of 8 floats, one vector per row at 8 lanes,
//   two at 4. The one-dimensional DCT runs across vectors, so that each lane
//   is one row or column going through the reference's operations in their
//   order; the rows' pass works on the transposed block, and a transpose
//   (data movement only) brings it back for the columns' pass.
// - The colour conversion takes a row of pixels at a time with the
//   reference's sums in their order; 4:2:0 averages each 2x2 of chroma as it
//   does, ((a + b) + c) + d, times 0.25.
// - Rounding to an integer: v < 0 ? v - 0.5f : v + 0.5f, then truncation,
//   as a select of -0.5f or 0.5f (v - 0.5f is v + -0.5f exactly) and one
//   conversion.
// - Past the right or bottom edge a block repeats the last column or row.
// - The Huffman coder walks a 64-bit mask of the non-zero coefficients
//   (counting trailing zeros for the runs of zeros) and packs the codes into
//   a 64-bit buffer, 32 bits out at a time, a 0 stuffed after every 0xFF; at
//   the end seven 1 bits and only the whole bytes go out, so the last byte is
//   padded with 1 bits and any bits beyond it are dropped.
// Everything here has internal linkage, as in kernels_lanes.h.
#pragma once

#ifndef PIXTUNE_LANES
#error "include kernels_lanes.h before codec/jpeg_lanes.h"
#endif

#include <cstdint>
#include <cstring>

#include "codec/jpeg_writer.h"

namespace pixtune::detail {
namespace {
namespace jpeg {

constexpr int per_row = 8 / lanes;  // vectors per row of a block

// A block, row by row: rows[y][h] holds columns h * lanes .. h * lanes + lanes - 1.
struct block {
    vf rows[8][per_row];
};

// ---- the transform ----

// The reference's one-dimensional DCT, on eight vectors: lane by lane, the
// same operations in the same order.
inline void dct8(vf& d0p, vf& d1p, vf& d2p, vf& d3p, vf& d4p, vf& d5p, vf& d6p, vf& d7p) {
    vf d0 = d0p, d1 = d1p, d2 = d2p, d3 = d3p, d4 = d4p, d5 = d5p, d6 = d6p, d7 = d7p;

    const vf tmp0 = d0 + d7;
    const vf tmp7 = d0 - d7;
    const vf tmp1 = d1 + d6;
    const vf tmp6 = d1 - d6;
    const vf tmp2 = d2 + d5;
    const vf tmp5 = d2 - d5;
    const vf tmp3 = d3 + d4;
    const vf tmp4 = d3 - d4;

    // the even part
    vf tmp10 = tmp0 + tmp3;
    const vf tmp13 = tmp0 - tmp3;
    vf tmp11 = tmp1 + tmp2;
    vf tmp12 = tmp1 - tmp2;

    d0 = tmp10 + tmp11;
    d4 = tmp10 - tmp11;

    const vf z1 = (tmp12 + tmp13) * 0.707106781f;
    d2 = tmp13 + z1;
    d6 = tmp13 - z1;

    // the odd part
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;

    const vf z5 = (tmp10 - tmp12) * 0.382683433f;
    const vf z2 = tmp10 * 0.541196100f + z5;
    const vf z4 = tmp12 * 1.306562965f + z5;
    const vf z3 = tmp11 * 0.707106781f;

    const vf z11 = tmp7 + z3;
    const vf z13 = tmp7 - z3;

    d5p = z13 + z2;
    d3p = z13 - z2;
    d1p = z11 + z4;
    d7p = z11 - z4;

    d0p = d0;
    d2p = d2;
    d4p = d4;
    d6p = d6;
}

// out = the transpose of in.
inline void transpose(const block& in, block& out) {
#if PIXTUNE_LANES == 8
    const __m256 t0 = _mm256_unpacklo_ps(in.rows[0][0], in.rows[1][0]);
    const __m256 t1 = _mm256_unpackhi_ps(in.rows[0][0], in.rows[1][0]);
    const __m256 t2 = _mm256_unpacklo_ps(in.rows[2][0], in.rows[3][0]);
    const __m256 t3 = _mm256_unpackhi_ps(in.rows[2][0], in.rows[3][0]);
    const __m256 t4 = _mm256_unpacklo_ps(in.rows[4][0], in.rows[5][0]);
    const __m256 t5 = _mm256_unpackhi_ps(in.rows[4][0], in.rows[5][0]);
    const __m256 t6 = _mm256_unpacklo_ps(in.rows[6][0], in.rows[7][0]);
    const __m256 t7 = _mm256_unpackhi_ps(in.rows[6][0], in.rows[7][0]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    out.rows[0][0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    out.rows[1][0] = _mm256_permute2f128_ps(s1, s5, 0x20);
    out.rows[2][0] = _mm256_permute2f128_ps(s2, s6, 0x20);
    out.rows[3][0] = _mm256_permute2f128_ps(s3, s7, 0x20);
    out.rows[4][0] = _mm256_permute2f128_ps(s0, s4, 0x31);
    out.rows[5][0] = _mm256_permute2f128_ps(s1, s5, 0x31);
    out.rows[6][0] = _mm256_permute2f128_ps(s2, s6, 0x31);
    out.rows[7][0] = _mm256_permute2f128_ps(s3, s7, 0x31);
#else
    // Four 4x4 quarters, each transposed into the mirror position.
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
#if defined(__aarch64__)
            // Interleaved pairs of rows, then their halves joined (zip1/zip2).
            const vf r0 = in.rows[4 * qy + 0][qx], r1 = in.rows[4 * qy + 1][qx];
            const vf r2 = in.rows[4 * qy + 2][qx], r3 = in.rows[4 * qy + 3][qx];
            const vf t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
            const vf t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
            out.rows[4 * qx + 0][qy] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
            out.rows[4 * qx + 1][qy] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
            out.rows[4 * qx + 2][qy] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
            out.rows[4 * qx + 3][qy] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#else
            __m128 r0 = in.rows[4 * qy + 0][qx], r1 = in.rows[4 * qy + 1][qx];
            __m128 r2 = in.rows[4 * qy + 2][qx], r3 = in.rows[4 * qy + 3][qx];
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            out.rows[4 * qx + 0][qy] = r0;
            out.rows[4 * qx + 1][qy] = r1;
            out.rows[4 * qx + 2][qy] = r2;
            out.rows[4 * qx + 3][qy] = r3;
#endif
        }
    }
#endif
}

// The reference's DCT of a block: every row, then every column.
inline void forward_dct(block& b) {
    block t;
    transpose(b, t);  // t.rows[x] holds column x: the rows' pass runs across lanes
    for (int h = 0; h < per_row; ++h)
        dct8(t.rows[0][h], t.rows[1][h], t.rows[2][h], t.rows[3][h], t.rows[4][h], t.rows[5][h], t.rows[6][h],
             t.rows[7][h]);
    transpose(t, b);
    for (int h = 0; h < per_row; ++h)
        dct8(b.rows[0][h], b.rows[1][h], b.rows[2][h], b.rows[3][h], b.rows[4][h], b.rows[5][h], b.rows[6][h],
             b.rows[7][h]);
}

// The lanes of a comparison's result (all ones or zero) as bits, lane 0 lowest.
inline uint32_t lane_bits(vi m) {
#if PIXTUNE_LANES == 4 && defined(__aarch64__)
    const uint32x4_t bits = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(reinterpret_cast<uint32x4_t>(m), bits));
#elif PIXTUNE_LANES == 8
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(reinterpret_cast<__m256i>(m))));
#else
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(m))));
#endif
}

// A transformed block quantised: each coefficient times its factor, rounded
// as the reference rounds, in natural order. Returns the mask of the
// non-zero coefficients in zigzag order, bit k for zigzag position k.
inline uint64_t quantise(const block& b, const float* factors, int32_t* natural) {
    uint64_t mask = 0;
    for (int y = 0; y < 8; ++y) {
        uint32_t row_mask = 0;
        for (int h = 0; h < per_row; ++h) {
            vf factor;
            std::memcpy(&factor, factors + y * 8 + h * lanes, sizeof factor);
            const vf v = b.rows[y][h] * factor;
            const vi q = truncate(v + (v < 0.0f ? splat(-0.5f) : splat(0.5f)));
            std::memcpy(natural + y * 8 + h * lanes, &q, sizeof q);
            row_mask |= lane_bits(q != 0) << (h * lanes);
        }
        mask |= jpeg_order.zigzag_bits[y][row_mask];
    }
    return mask;
}

// ---- the entropy coder ----

struct bit_sink {
    uint64_t pending = 0;  // the low `count` bits are still to go out, oldest highest
    int count = 0;         // 0..31 between calls
    unsigned char* at;     // where the next byte goes
};

inline void put_byte(bit_sink& s, unsigned byte) {
    *s.at++ = static_cast<unsigned char>(byte);
    if (byte == 0xFF) *s.at++ = 0;
}

// Appends `length` (at most 32) bits, the value's low ones.
inline void put_bits(bit_sink& s, uint32_t bits, int length) {
    s.pending = (s.pending << length) | bits;
    s.count += length;
    if (s.count < 32) return;
    s.count -= 32;
    const uint32_t word = static_cast<uint32_t>(s.pending >> s.count);
    // Whether any of its bytes is 0xFF: a zero byte of ~word.
    const uint32_t inverse = ~word;
    if (((inverse - 0x01010101u) & word & 0x80808080u) == 0) {
        const uint32_t big_endian = __builtin_bswap32(word);
        std::memcpy(s.at, &big_endian, 4);
        s.at += 4;
    } else {
        put_byte(s, word >> 24);
        put_byte(s, (word >> 16) & 255);
        put_byte(s, (word >> 8) & 255);
        put_byte(s, word & 255);
    }
}

// The end of the scan: seven 1 bits, then the whole bytes only.
inline void finish_bits(bit_sink& s) {
    put_bits(s, 0x7F, 7);
    while (s.count >= 8) {
        s.count -= 8;
        put_byte(s, static_cast<uint32_t>(s.pending >> s.count) & 255);
    }
}

// A value's size category (its bit length; 0 for 0) and its extra bits:
// the value itself, or for a negative one the low bits of value - 1.
inline int category(int value) {
    const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
    return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

inline uint32_t extra_bits(int value, int size) {
    return static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((uint32_t{1} << size) - 1);
}

// A symbol's code followed by a value's extra bits, in one piece.
inline void put_coded(bit_sink& s, const jpeg_codes& codes, int symbol, int value, int size) {
    put_bits(s, (uint32_t{codes.code[symbol]} << size) | extra_bits(value, size), codes.length[symbol] + size);
}

// One block's codes, from its coefficients in natural order and the zigzag
// mask of the non-zero ones; returns its DC value, the next block's
// predictor.
inline int code_block(bit_sink& s, const int32_t* natural, uint64_t nonzero, int previous_dc, const jpeg_codes& dc,
                      const jpeg_codes& ac) {
    const int diff = natural[0] - previous_dc;
    const int dc_size = category(diff);
    put_coded(s, dc, dc_size, diff, dc_size);
    uint64_t rest = nonzero & ~uint64_t{1};
    int next = 1;  // the first position not coded yet
    while (rest) {
        const int k = __builtin_ctzll(rest);
        rest &= rest - 1;
        int zeros = k - next;
        for (; zeros >= 16; zeros -= 16) put_bits(s, ac.code[0xF0], ac.length[0xF0]);
        const int value = natural[jpeg_order.natural[k]];
        const int size = category(value);
        put_coded(s, ac, (zeros << 4) + size, value, size);
        next = k + 1;
    }
    if (next != 64) put_bits(s, ac.code[0x00], ac.length[0x00]);  // end of block
    return natural[0];
}

inline int transform_and_code(bit_sink& s, block& b, const float* factors, int previous_dc, const jpeg_codes& dc,
                              const jpeg_codes& ac) {
    forward_dct(b);
    int32_t natural[64];
    const uint64_t nonzero = quantise(b, factors, natural);
    return code_block(s, natural, nonzero, previous_dc, dc, ac);
}

// ---- the colour conversion ----

// `span` pixels of row y from column x on, the last column repeated past
// the right edge.
inline const unsigned char* pixel_row(const jpeg_scan_job& job, int x, int y, int span, unsigned char* spare) {
    const unsigned char* row = job.rgba + static_cast<size_t>(y) * static_cast<size_t>(job.width) * 4;
    if (x + span <= job.width) return row + static_cast<size_t>(x) * 4;
    for (int c = 0; c < span; ++c) {
        const int col = x + c < job.width ? x + c : job.width - 1;
        std::memcpy(spare + 4 * c, row + static_cast<size_t>(col) * 4, 4);
    }
    return spare;
}

// Eight pixels to one row of Y, U and V (h: the row's vector index).
inline void convert_eight(const unsigned char* pixels, vf* y, vf* u, vf* v) {
    for (int h = 0; h < per_row; ++h) {
        vi px;
        std::memcpy(&px, pixels + 4 * lanes * h, sizeof px);
        const vf r = to_float(px & 255), g = to_float((px >> 8) & 255), b = to_float((px >> 16) & 255);
        y[h] = +0.29900f * r + 0.58700f * g + 0.11400f * b - 128.0f;
        u[h] = -0.16874f * r - 0.33126f * g + 0.50000f * b;
        v[h] = +0.50000f * r - 0.41869f * g - 0.08131f * b;
    }
}

// Every other lane of a pair of vectors from lane `first` on: the even
// columns (0) or the odd ones (1).
template <int first>
inline vf every_other(vf a, vf b) {
#if PIXTUNE_LANES == 8
    return __builtin_shufflevector(a, b, first, first + 2, first + 4, first + 6, first + 8, first + 10, first + 12,
                                   first + 14);
#else
    return __builtin_shufflevector(a, b, first, first + 2, first + 4, first + 6);
#endif
}

// One row of 16 chroma values (2 * per_row vectors) and the next, averaged
// over each 2x2 into a row of 8.
inline void average_2x2(const vf* top, const vf* bottom, vf* out) {
    for (int h = 0; h < per_row; ++h) {
        const vf a = every_other<0>(top[2 * h], top[2 * h + 1]);
        const vf b = every_other<1>(top[2 * h], top[2 * h + 1]);
        const vf c = every_other<0>(bottom[2 * h], bottom[2 * h + 1]);
        const vf d = every_other<1>(bottom[2 * h], bottom[2 * h + 1]);
        out[h] = (a + b + c + d) * 0.25f;
    }
}

// ---- the scan ----

// Hands the chunk over when a unit might not fit in what is left.
inline void make_room(bit_sink& s, jpeg_output& out) {
    out.used = static_cast<size_t>(s.at - out.bytes);
    if (out.used > jpeg_chunk_size - jpeg_unit_most) {
        jpeg_flush(out);
        s.at = out.bytes;
    }
}

inline void scan_444(const jpeg_scan_job& job, jpeg_output& out, bit_sink& s) {
    unsigned char spare[8 * 4];
    int dc_y = 0, dc_u = 0, dc_v = 0;
    for (int y = 0; y < job.height; y += 8) {
        for (int x = 0; x < job.width; x += 8) {
            make_room(s, out);
            block luma, cb, cr;
            for (int r = 0; r < 8; ++r) {
                const int row = y + r < job.height ? y + r : job.height - 1;
                convert_eight(pixel_row(job, x, row, 8, spare), luma.rows[r], cb.rows[r], cr.rows[r]);
            }
            dc_y = transform_and_code(s, luma, job.luma_factors, dc_y, jpeg_tables.dc_luma, jpeg_tables.ac_luma);
            dc_u = transform_and_code(s, cb, job.chroma_factors, dc_u, jpeg_tables.dc_chroma, jpeg_tables.ac_chroma);
            dc_v = transform_and_code(s, cr, job.chroma_factors, dc_v, jpeg_tables.dc_chroma, jpeg_tables.ac_chroma);
        }
    }
}

inline void scan_420(const jpeg_scan_job& job, jpeg_output& out, bit_sink& s) {
    unsigned char spare[16 * 4];
    int dc_y = 0, dc_u = 0, dc_v = 0;
    for (int y = 0; y < job.height; y += 16) {
        for (int x = 0; x < job.width; x += 16) {
            make_room(s, out);
            block luma[4];  // top left, top right, bottom left, bottom right
            vf cb[16][2 * per_row], cr[16][2 * per_row];
            for (int r = 0; r < 16; ++r) {
                const int row = y + r < job.height ? y + r : job.height - 1;
                const unsigned char* pixels = pixel_row(job, x, row, 16, spare);
                for (int half = 0; half < 2; ++half)
                    convert_eight(pixels + 32 * half, luma[(r / 8) * 2 + half].rows[r % 8], cb[r] + half * per_row,
                                  cr[r] + half * per_row);
            }
            for (block& b : luma)
                dc_y = transform_and_code(s, b, job.luma_factors, dc_y, jpeg_tables.dc_luma, jpeg_tables.ac_luma);
            block sub;
            for (int r = 0; r < 8; ++r) average_2x2(cb[2 * r], cb[2 * r + 1], sub.rows[r]);
            dc_u = transform_and_code(s, sub, job.chroma_factors, dc_u, jpeg_tables.dc_chroma, jpeg_tables.ac_chroma);
            for (int r = 0; r < 8; ++r) average_2x2(cr[2 * r], cr[2 * r + 1], sub.rows[r]);
            dc_v = transform_and_code(s, sub, job.chroma_factors, dc_v, jpeg_tables.dc_chroma, jpeg_tables.ac_chroma);
        }
    }
}

}  // namespace jpeg

void jpeg_scan_lanes(const jpeg_scan_job& job, jpeg_output& out) {
    jpeg::bit_sink s;
    s.at = out.bytes + out.used;
    if (job.subsample)
        jpeg::scan_420(job, out, s);
    else
        jpeg::scan_444(job, out, s);
    jpeg::make_room(s, out);
    jpeg::finish_bits(s);
    out.used = static_cast<size_t>(s.at - out.bytes);
}

}  // namespace
}  // namespace pixtune::detail
