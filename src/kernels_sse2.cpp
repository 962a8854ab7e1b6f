// SPDX-License-Identifier: MIT
// The kernels four lanes wide. SSE2 is part of x86-64, so this unit needs no
// special flags and its kernels run on every x86-64 processor.
#if defined(__x86_64__)

#define PIXTUNE_LANES 4
#include "codec/png_lanes.h"
#include "kernels_lanes.h"
#include "codec/jpeg_lanes.h"
#include "codec/jpeg_reader_lanes.h"

namespace pixtune::detail {

const kernel_table kernels_sse2 = lane_kernels;

}  // namespace pixtune::detail

#endif
