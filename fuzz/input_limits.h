// SPDX-License-Identifier: MIT
// What the fuzz targets skip: files can declare far more than they hold (the
// library sets no limit of its own), and an input that declares more than
// max_decoded_pixels (JPEG sizes rounded up to whole blocks of the largest
// sampling), or a PNG data chunk longer than max_chunk_bytes, would spend
// the fuzzer's time on allocating rather than on parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz_input {

constexpr uint64_t max_decoded_pixels = uint64_t{1} << 20;
constexpr uint64_t max_chunk_bytes = uint64_t{1} << 24;

inline uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

inline uint64_t round_up(uint64_t v, uint64_t step) { return (v + step - 1) / step * step; }

// The size the file declares, in pixels, as the decoder would read it; 0
// where it cannot be told (the decoder then fails on the header).
inline uint64_t declared_pixels(const uint8_t* d, size_t n) {
    if (n >= 8 && d[0] == 0x89) {
        // PNG: IHDR must come first, after any CgBI chunks.
        size_t at = 8;
        while (at + 16 <= n) {  // a shorter IHDR reads as width or height 0
            if (std::memcmp(d + at + 4, "CgBI", 4) == 0) {
                at += 12 + static_cast<size_t>(be32(d + at));
                continue;
            }
            if (std::memcmp(d + at + 4, "IHDR", 4) != 0) return 0;
            return uint64_t{be32(d + at + 8)} * be32(d + at + 12);
        }
        return 0;
    }
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') {
        uint8_t h[26] = {0};
        std::memcpy(h, d, n < sizeof h ? n : sizeof h);
        if (le32(h + 14) == 12) {
            const auto width = static_cast<uint64_t>(h[18] | h[19] << 8), height = static_cast<uint64_t>(h[20] | h[21] << 8);
            return width * height;
        }
        const auto height = static_cast<int32_t>(le32(h + 22));
        const uint64_t rows = height < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(height))
                                         : static_cast<uint64_t>(height);
        return uint64_t{le32(h + 18)} * rows;
    }
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) {
        // JPEG: the first frame header, past the segments before it.
        size_t at = 2;
        while (at + 1 < n) {
            if (d[at] != 0xFF) {
                ++at;  // padding between segments
                continue;
            }
            while (at + 1 < n && d[at + 1] == 0xFF) ++at;
            if (at + 1 >= n) break;
            const uint8_t m = d[at + 1];
            if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
                // Planes are kept in whole blocks of up to 32 x 32 pixels.
                uint8_t f[7] = {0};
                std::memcpy(f, d + at + 2, n - (at + 2) < 7 ? n - (at + 2) : 7);
                return round_up(static_cast<uint32_t>(f[3] << 8 | f[4]), 32) *
                       round_up(static_cast<uint32_t>(f[5] << 8 | f[6]), 32);
            }
            if (at + 3 >= n) break;
            at += 2 + static_cast<size_t>(d[at + 2] << 8 | d[at + 3]);
        }
        return 0;
    }
    return 0;
}

// The decoder takes a PNG data chunk's length as it stands and allocates for
// it before reading.
inline bool long_png_chunk(const uint8_t* d, size_t n) {
    if (n < 8 || d[0] != 0x89) return false;
    for (size_t at = 8; at + 8 <= n;) {
        const uint32_t length = be32(d + at);
        if (length > max_chunk_bytes && std::memcmp(d + at + 4, "IDAT", 4) == 0) return true;
        if (length >= n) break;
        at += 12 + length;
    }
    return false;
}

// Whether the fuzz targets leave the input alone (and out of the corpus).
inline bool skipped(const uint8_t* d, size_t n) {
    return declared_pixels(d, n) > max_decoded_pixels || long_png_chunk(d, n);
}

}  // namespace fuzz_input
