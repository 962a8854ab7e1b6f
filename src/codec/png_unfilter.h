// SPDX-License-Identifier: MIT
// The PNG reader's unfiltering of a row, byte by byte: the portable form,
// the reference the vector forms (png_lanes.h) are tested against, and the
// head and tail of a row in them.
//
// A row's bytes are rebuilt from its filtered bytes (`raw`), the rebuilt
// bytes to their left (`bpp` bytes back: one pixel, or one byte below 8
// bits a pixel) and the rebuilt row above (`prior`). Beyond the left edge,
// and above the first row of an image or of an interlaced pass (prior is
// null), every byte counts as 0: there "up" is "none", "average" halves the
// left byte alone and Paeth predicts the left byte, as stb_image's own
// first-row forms do. `out` may be `raw` itself (in place), or lie before
// it in the same block (the reader rebuilds RGBA rows over the data they
// come from): each byte is read before it, or any byte after it, is
// written.
//
// Internal linkage, as every header of the kernels' units.
#pragma once

#include <cstdint>
#include <cstring>

namespace pixtune::detail {
namespace {
namespace png_unfilter {

inline int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Bytes [from, to) of a row under filter f (0..4), the bytes before `from`
// already rebuilt.
inline void row_bytes(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior, uint32_t bpp,
                      uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
        const int a = k >= bpp ? out[k - bpp] : 0;
        const int b = prior ? prior[k] : 0;
        const int c = prior && k >= bpp ? prior[k - bpp] : 0;
        int predicted = 0;
        switch (f) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) >> 1; break;
            case 4: predicted = paeth(a, b, c); break;
            default: break;
        }
        out[k] = static_cast<unsigned char>(raw[k] + predicted);
    }
}

// A whole row, with the pixel size fixed at compile time so that the
// compiler keeps a pixel's bytes in independent chains.
template <uint32_t bpp>
void row_fixed(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior, uint32_t bytes) {
    const uint32_t head = bytes < bpp ? bytes : bpp;
    row_bytes(f, raw, out, prior, bpp, 0, head);
    if (f == 0) {
        if (out != raw) std::memmove(out + head, raw + head, bytes - head);
        return;
    }
    if (!prior) {  // the first row: only the left neighbour counts
        if (f == 2) {
            if (out != raw) std::memmove(out + head, raw + head, bytes - head);
        } else if (f == 3) {
            for (uint32_t k = head; k < bytes; ++k) out[k] = static_cast<unsigned char>(raw[k] + (out[k - bpp] >> 1));
        } else {
            for (uint32_t k = head; k < bytes; ++k) out[k] = static_cast<unsigned char>(raw[k] + out[k - bpp]);
        }
        return;
    }
    switch (f) {
        case 1:
            for (uint32_t k = head; k < bytes; ++k) out[k] = static_cast<unsigned char>(raw[k] + out[k - bpp]);
            break;
        case 2:
            for (uint32_t k = head; k < bytes; ++k) out[k] = static_cast<unsigned char>(raw[k] + prior[k]);
            break;
        case 3:
            for (uint32_t k = head; k < bytes; ++k)
                out[k] = static_cast<unsigned char>(raw[k] + ((out[k - bpp] + prior[k]) >> 1));
            break;
        default:
            for (uint32_t k = head; k < bytes; ++k)
                out[k] = static_cast<unsigned char>(raw[k] + paeth(out[k - bpp], prior[k], prior[k - bpp]));
            break;
    }
}

// The portable form of a row: bpp is 1, 2, 3, 4, 6 or 8.
inline void row(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior, uint32_t bytes,
                uint32_t bpp) {
    switch (bpp) {
        case 1: row_fixed<1>(f, raw, out, prior, bytes); break;
        case 2: row_fixed<2>(f, raw, out, prior, bytes); break;
        case 3: row_fixed<3>(f, raw, out, prior, bytes); break;
        case 4: row_fixed<4>(f, raw, out, prior, bytes); break;
        case 6: row_fixed<6>(f, raw, out, prior, bytes); break;
        default: row_fixed<8>(f, raw, out, prior, bytes); break;
    }
}

}  // namespace png_unfilter
}  // namespace
}  // namespace pixtune::detail
