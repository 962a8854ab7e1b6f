// SPDX-License-Identifier: MIT
// The kernels eight lanes wide, built with -mavx2 (and never -mfma: a fused
// multiply-add would change the bytes). Only kernels.cpp reaches them,
// through the table, and only after the processor has said it has AVX2.
#if defined(__x86_64__)

#ifndef __AVX2__
#error "kernels_avx2.cpp must be compiled with -mavx2"
#endif
#ifdef __FMA__
#error "kernels_avx2.cpp must not be compiled with -mfma"
#endif

#define PIXTUNE_LANES 8
#include "codec/png_lanes.h"
#include "kernels_lanes.h"
#include "codec/jpeg_lanes.h"
#include "codec/jpeg_reader_lanes.h"

namespace pixtune::detail {

const kernel_table kernels_avx2 = lane_kernels;

}  // namespace pixtune::detail

#endif
