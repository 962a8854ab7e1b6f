// SPDX-License-Identifier: MIT
// stb_image's three upsamplers that take two rows of samples (nearer and
// farther) into one row: twice as tall (1x2), twice as wide (2x1) and both
// (2x2), the same sums it makes. Plain loops, inline: the JPEG reader
// compiles them for any machine, the AVX2 unit (codec/jpeg_reader_lanes.h)
// for its wider vectors, with the same results.
#pragma once

namespace pixtune::detail {
namespace {

// A row of w samples to w * hs (hs 1 or 2, vs 1 or 2, not both 1).
[[gnu::always_inline]] inline void jpeg_upsample(const unsigned char* near, const unsigned char* far, unsigned char* out, int w, int hs,
                          int vs) {
    if (hs == 1) {
        for (int i = 0; i < w; ++i) out[i] = static_cast<unsigned char>((3 * near[i] + far[i] + 2) >> 2);
    } else if (vs == 1) {
        if (w == 1) {
            out[0] = out[1] = near[0];
            return;
        }
        out[0] = near[0];
        out[1] = static_cast<unsigned char>((near[0] * 3 + near[1] + 2) >> 2);
        int i = 1;
        for (; i < w - 1; ++i) {
            const int n = 3 * near[i] + 2;
            out[i * 2] = static_cast<unsigned char>((n + near[i - 1]) >> 2);
            out[i * 2 + 1] = static_cast<unsigned char>((n + near[i + 1]) >> 2);
        }
        out[i * 2] = static_cast<unsigned char>((near[w - 2] * 3 + near[w - 1] + 2) >> 2);
        out[i * 2 + 1] = near[w - 1];
    } else {
        if (w == 1) {
            out[0] = out[1] = static_cast<unsigned char>((3 * near[0] + far[0] + 2) >> 2);
            return;
        }
        out[0] = static_cast<unsigned char>((3 * near[0] + far[0] + 2) >> 2);
        for (int i = 1; i < w; ++i) {
            const int t0 = 3 * near[i - 1] + far[i - 1], t1 = 3 * near[i] + far[i];
            out[i * 2 - 1] = static_cast<unsigned char>((3 * t0 + t1 + 8) >> 4);
            out[i * 2] = static_cast<unsigned char>((3 * t1 + t0 + 8) >> 4);
        }
        out[w * 2 - 1] = static_cast<unsigned char>((3 * near[w - 1] + far[w - 1] + 2) >> 2);
    }
}

}  // namespace
}  // namespace pixtune::detail
