// SPDX-License-Identifier: MIT
// The PNG writer's filters for a row of RGBA pixels, byte by byte: the
// portable form, and the head and tail of a row in the vector forms
// (png_lanes.h).
//
// Each of the five filters is tried; a row's score under a filter is the
// sum of its filtered bytes' magnitudes taken as signed bytes (summed in
// 32-bit wrapping arithmetic, compared signed), and the lowest score wins,
// the lowest filter on a tie. Beyond the image's left edge and above its
// first row every byte counts as 0: on the first row "up" is then "none",
// "average" halves the left byte alone and Paeth predicts the left byte,
// so there a tie always goes to none or sub over up or Paeth.
//
// Internal linkage, as every header of the kernels' units.
#pragma once

#include <cstdint>
#include <cstring>

namespace pixtune::detail {
namespace {
namespace png_filter {

constexpr int filter_count = 5;

inline unsigned char paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
    if (pb <= pc) return static_cast<unsigned char>(b);
    return static_cast<unsigned char>(c);
}

inline uint32_t magnitude(unsigned char r) { return r < 128 ? r : 256u - r; }

// The byte x under filter f, with a to its left, b above it and c above
// that (0 beyond the edges).
inline unsigned char residual(int f, int x, int a, int b, int c) {
    switch (f) {
        case 0: return static_cast<unsigned char>(x);
        case 1: return static_cast<unsigned char>(x - a);
        case 2: return static_cast<unsigned char>(x - b);
        case 3: return static_cast<unsigned char>(x - ((a + b) >> 1));
        default: return static_cast<unsigned char>(x - paeth(a, b, c));
    }
}

// Adds the magnitudes of bytes [from, to) of a row under every filter to
// score[f]. above is the row above (zeros for the first row).
inline void score_bytes(const unsigned char* z, const unsigned char* above, uint32_t from, uint32_t to,
                        uint32_t* score) {
    for (uint32_t i = from; i < to; ++i) {
        const int x = z[i], b = above[i];
        const int a = i >= 4 ? z[i - 4] : 0;
        const int c = i >= 4 ? above[i - 4] : 0;
        for (int f = 0; f < filter_count; ++f) score[f] += magnitude(residual(f, x, a, b, c));
    }
}

// Bytes [from, to) of a row under filter f, into out[from, to).
inline void filter_bytes(int f, const unsigned char* z, const unsigned char* above, uint32_t from, uint32_t to,
                         unsigned char* out) {
    for (uint32_t i = from; i < to; ++i) {
        const int a = i >= 4 ? z[i - 4] : 0;
        const int c = i >= 4 ? above[i - 4] : 0;
        out[i] = residual(f, z[i], a, above[i], c);
    }
}

// The filter a row's scores choose.
inline int chosen_filter(const uint32_t* score) {
    int best = 0;
    int32_t best_score = INT32_MAX;
    for (int f = 0; f < filter_count; ++f) {
        const auto s = static_cast<int32_t>(score[f]);
        if (s < best_score) {
            best_score = s;
            best = f;
        }
    }
    return best;
}

}  // namespace png_filter
}  // namespace
}  // namespace pixtune::detail
