// SPDX-License-Identifier: MIT
// The kernels four lanes wide on 64-bit ARM: 128-bit vectors of Advanced
// SIMD (NEON), which every AArch64 processor has, so this unit needs no
// special flags. The library is built with -ffp-contract=off, so no
// multiply and add of these kernels becomes a fused fmla (that would change
// the bytes; scripts/check-builds.sh checks the library for any).
#if defined(__aarch64__)

#define PIXTUNE_LANES 4
#include "codec/png_lanes.h"
#include "kernels_lanes.h"
#include "codec/jpeg_lanes.h"

namespace pixtune::detail {

const kernel_table kernels_neon = lane_kernels;

}  // namespace pixtune::detail

#endif
