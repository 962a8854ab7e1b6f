// SPDX-License-Identifier: MIT
// The PNG writer's choice of filter for a row of RGBA pixels, byte by byte:
// the portable form, and the head and tail of a row in the vector forms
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

// Bytes [from, to) of a row under every filter: residuals into
// scratch + f * bytes, magnitudes added to score[f]. above is the row above
// (zeros for the first row).
inline void filter_bytes(const unsigned char* z, const unsigned char* above, uint32_t from, uint32_t to,
                         uint32_t bytes, unsigned char* scratch, uint32_t* score) {
    for (uint32_t i = from; i < to; ++i) {
        const int x = z[i], b = above[i];
        const int a = i >= 4 ? z[i - 4] : 0;
        const int c = i >= 4 ? above[i - 4] : 0;
        const unsigned char r[filter_count] = {
            static_cast<unsigned char>(x), static_cast<unsigned char>(x - a), static_cast<unsigned char>(x - b),
            static_cast<unsigned char>(x - ((a + b) >> 1)), static_cast<unsigned char>(x - paeth(a, b, c))};
        for (int f = 0; f < filter_count; ++f) {
            scratch[f * bytes + i] = r[f];
            score[f] += magnitude(r[f]);
        }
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

// The filtered row as the data holds it: its filter's number, then the row.
inline void emit_row(const uint32_t* score, uint32_t bytes, const unsigned char* scratch, unsigned char* out) {
    const int f = chosen_filter(score);
    out[0] = static_cast<unsigned char>(f);
    std::memcpy(out + 1, scratch + static_cast<size_t>(f) * bytes, bytes);
}

}  // namespace png_filter
}  // namespace
}  // namespace pixtune::detail
