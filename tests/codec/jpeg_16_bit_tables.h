// SPDX-License-Identifier: MIT
// A JPEG whose dequantised coefficients reach the ends of 16 bits: a file's
// quantisation tables rewritten as 16-bit ones, every value `scale` times
// the file's. The inverse DCT's intermediate values then pass the 16-bit
// range, which a decoder computing in 16 bits saturates and one computing in
// 32 does not. Used by the reader's tests and by the builds stage's inputs
// (tests/builds/make_inputs.cpp, built on its own: standard headers only).
#pragma once

#include <cstddef>
#include <vector>

namespace jpeg_16_bit_tables {

// The segments up to the scan are copied but DQT, rewritten; the rest as it
// is. A file that is not a sequence of segments is copied from where it
// stops being one.
inline std::vector<unsigned char> scaled(const std::vector<unsigned char>& in, int scale) {
    std::vector<unsigned char> out(in.begin(), in.begin() + (in.size() < 2 ? in.size() : 2));
    size_t k = 2;
    while (k + 4 <= in.size() && in[k] == 0xFF && in[k + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(in[k + 2]) << 8 | in[k + 3];
        if (k + 2 + length > in.size()) break;
        if (in[k + 1] != 0xDB) {
            out.insert(out.end(), in.begin() + static_cast<long>(k), in.begin() + static_cast<long>(k + 2 + length));
        } else {
            std::vector<unsigned char> tables;
            for (size_t t = k + 4; t + 65 <= k + 2 + length && in[t] >> 4 == 0; t += 65) {
                tables.push_back(static_cast<unsigned char>(0x10 | (in[t] & 15)));
                for (size_t i = 1; i <= 64; ++i) {
                    const int v = in[t + i] * scale;
                    const int q = v > 65535 ? 65535 : v;
                    tables.push_back(static_cast<unsigned char>(q >> 8));
                    tables.push_back(static_cast<unsigned char>(q));
                }
            }
            const size_t n = tables.size() + 2;
            out.insert(out.end(), {0xFF, 0xDB, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
            out.insert(out.end(), tables.begin(), tables.end());
        }
        k += 2 + length;
    }
    if (k < in.size()) out.insert(out.end(), in.begin() + static_cast<long>(k), in.end());
    return out;
}

}  // namespace jpeg_16_bit_tables
