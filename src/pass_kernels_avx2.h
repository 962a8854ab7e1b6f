// SPDX-License-Identifier: MIT
// The AVX2 halves of the passes in pass_kernels.cpp, compiled on their own
// with -mavx2 (src/pass_kernels_avx2.cpp). Called only on a machine that has
// AVX2. This header and that file share no inline function with the rest of
// the library: a copy compiled for AVX2 could otherwise be the one the linker
// keeps for every caller.
#pragma once

#include <cstdint>

namespace pixtune::detail::avx2 {

// Each works on whole groups of eight pixels from the start of the block and
// returns how many pixels it did (n rounded down to a multiple of 8); the
// caller does the rest.
uint64_t grayscale(unsigned char* p, uint64_t n);
uint64_t sepia(unsigned char* p, uint64_t n);

// One row of the vignette, and its mirror row (the same distances from the
// centre) when mirror is not null; returns the columns done.
int32_t vignette_row(unsigned char* row, unsigned char* mirror, int32_t width, float cx, float dy2, float r,
                     float s);

}  // namespace pixtune::detail::avx2
