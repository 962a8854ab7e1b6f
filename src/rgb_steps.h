// SPDX-License-Identifier: MIT
// Steps over an image in memory of three bytes a pixel (R, G, B, no alpha),
// as a host hands them: the bytes the same steps give that image widened to
// RGBA with alpha 255 (what the decoder makes of a file without alpha),
// worked out without widening the whole image wherever the steps allow it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline.h"

namespace pixtune::detail {

// What a step's new pixel depends on.
enum class step_reach {
    channel,  // each channel's own old level only: three tables
    pixel,    // the pixel's own three levels only
    image,    // more: its place (vignette), or the whole image (auto-levels)
};

// An operation's reach: image for any the list does not know.
step_reach reach_of(pixel_op op);

// RGB pixels to RGBA (alpha 255), and back.
void widen_rgb(const unsigned char* rgb, unsigned char* rgba, uint64_t pixels);
void narrow_rgb(const unsigned char* rgba, unsigned char* rgb, uint64_t pixels);

// The steps, checked already (none refuses), over width x height RGB pixels
// read from `in` into `out` (which may be `in`). Only channel
// steps: their three composed tables, from one pass over a row of 256
// probing pixels, then one pass over the image. Pixel steps among them: a
// block of RGBA pixels small enough to stay in the cache at a time. Any
// image step: the whole image widened, as before. false, with nothing
// written, when memory for a block runs out.
bool run_steps_rgb(const unsigned char* in, unsigned char* out, int32_t width, int32_t height,
                   const chain_step* steps, size_t count);

}  // namespace pixtune::detail
