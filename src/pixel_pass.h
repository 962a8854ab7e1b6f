// SPDX-License-Identifier: MIT
// Small helpers every adjustment leans on: walking the pixels, 256-entry
// tables, and the rounding rules that turn a result into a byte.
#pragma once

#include <cstdint>

#include "image.h"

namespace pixtune::detail {

// A table from a channel's old level to its new one.
using level_table = unsigned char[256];

inline uint64_t pixel_count(const rgba_image& image) {
    return static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
}

// Calls visit(unsigned char* pixel) for every pixel in memory order; the
// visitor changes bytes 0 to 2 only.
template <class Visit>
inline void for_each_pixel(rgba_image& image, Visit&& visit) {
    unsigned char* p = image.pixels;
    const uint64_t n = pixel_count(image);
    for (uint64_t k = 0; k < n; ++k, p += 4) visit(p);
}

// Maps R, G and B of every pixel through one table each; alpha stays
// (src/pixel_pass.cpp).
void apply_tables(rgba_image& image, const level_table& red, const level_table& green, const level_table& blue);

// The same over `pixels` of three bytes (R, G, B) from `in` into `out`,
// which may be `in`.
void apply_tables_rgb(const unsigned char* in, unsigned char* out, uint64_t pixels, const level_table& red,
                      const level_table& green, const level_table& blue);

inline void apply_table(rgba_image& image, const level_table& table) {
    apply_tables(image, table, table, table);
}

// Parameter ranges several adjustments share, both ends included: a level,
// a colour of three levels, a share in percent, a shift in percent either way.
inline bool is_level(int value) { return value >= 0 && value <= 255; }
inline bool is_color(int red, int green, int blue) { return is_level(red) && is_level(green) && is_level(blue); }
inline bool is_percent(int value) { return value >= 0 && value <= 100; }
inline bool is_signed_percent(int value) { return value >= -100 && value <= 100; }

inline unsigned char clamp_byte(int value) {
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A result becomes a level by adding 0.5 and truncating toward zero.
inline int add_half_truncate(float value) { return static_cast<int>(value + 0.5f); }
inline int add_half_truncate(double value) { return static_cast<int>(value + 0.5); }

// Round half away from zero, as the percent shifts need.
inline int round_half_away(float value) {
    return static_cast<int>(value >= 0.0f ? value + 0.5f : value - 0.5f);
}

// The luma grey of a pixel, in double precision, summed red term plus green
// term, then blue, then the half. The weights are positive and white gives
// 255.5 before truncation, so the result is always a byte.
inline unsigned char luma(const unsigned char* pixel) {
    double y = static_cast<double>(pixel[0]) * 0.299 + static_cast<double>(pixel[1]) * 0.587;
    y = y + static_cast<double>(pixel[2]) * 0.114;
    return static_cast<unsigned char>(add_half_truncate(y));
}

// A shift given in percent of the channel range, scaled to levels: the
// single-precision constant nearest 2.55.
constexpr float percent_to_levels = 2.55f;

}  // namespace pixtune::detail
