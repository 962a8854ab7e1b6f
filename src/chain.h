// SPDX-License-Identifier: MIT
// Several adjustments in one decode and one encode.
#pragma once

#include <cstddef>

#include "pipeline.h"  // chain_step: a pixel_op and its parameter set

namespace pixtune::detail {

// Runs every step on a one-pixel image of its own: 1 when every step takes
// its parameters, else 0 with the first refusal's message. No file is read.
// An adjustment refuses only its parameters, never an image, so what passes
// here passes on any image. steps may be NULL when count is 0.
int check_steps(const chain_step* steps, size_t count);

// Reads, recognises and decodes in_path once; checks every step as
// check_steps does, so that a refused parameter anywhere fails the call with
// that step's message before a pixel changes; runs the steps in order on the
// image; writes out_path once, in the format its name gives (else the
// input's), exactly as an export writes. The messages of reading, decoding
// and writing name "chain" ("chain: cannot read IN"). 1 when the output has
// been written, else 0 with one message in the error text. With no steps the
// image is read and written as it was decoded: a change of format.
int run_chain(const char* in_path, const char* out_path, const chain_step* steps, size_t count);

// The same for a host (the tool), whose messages name `name` ("chain") and
// who asks through host what run_pipeline takes from a host (pipeline.h).
int run_steps(const char* name, const char* in_path, const char* out_path, const chain_step* steps, size_t count,
              const host_options* host);

}  // namespace pixtune::detail
