// SPDX-License-Identifier: MIT
// The sequence every adjustment, and every chain, runs through: check the
// paths, read, recognise, decode, run the operation on the pixels in place,
// choose the output format, write. The order of these steps and the generic
// messages exist here only.
#pragma once

#include <cstddef>

#include "image.h"

namespace pixtune::detail {

struct host_options;  // metadata.h

// The points of a tone curve, as pixtune_curves takes them: count points per
// curve, one curve (per_channel 0) or red, green, blue one after the other
// (3). It points into the caller's arrays; nothing is copied.
struct curve_params {
    int count;
    const int* xs;
    const int* ys;
    int per_channel;
};

// What an export hands its operation, unchanged. The integer parameters
// fill ints[] in the export's order, the one float parameter goes into
// number, curves' points into curve; every slot an operation does not read
// is zero.
struct op_params {
    int ints[9] = {};
    float number = 0.0f;
    curve_params curve = {0, nullptr, nullptr, 0};
};

// An operation on a decoded image. It reads only its own slots and checks
// them before it changes a pixel: a refusal sets the adjustment's own
// message ("brightness: value 101 out of range -100..+100") and returns 0
// with no pixel touched. Otherwise it changes R, G and B in place, never
// alpha, width, height or the block, empties the error text and returns 1.
using pixel_op = int (*)(rgba_image* image, const op_params& params);

// The checks an adjustment makes before its input is read (only curves has
// any): 1, or 0 with the message set.
using shape_check = int (*)(const op_params& params);

// One step of a chain: an operation and its parameters.
struct chain_step {
    pixel_op op;
    op_params params;
};

// Sets "<name>: NULL input/output" and returns false when a path is missing.
bool paths_given(const char* name, const char* in_path, const char* out_path);

// The whole sequence of one adjustment: the path check, then read,
// recognise and decode in_path, run op on the image, write out_path in the
// format its name gives (else the input's). name begins every message. 1
// when the output has been written, else 0 with one message in the error
// text; when op refuses, its message stands and nothing is written.
int run_op(const char* in_path, const char* out_path, const char* name, pixel_op op, const op_params& params);

// run_op with the checks made before reading between the path check and the
// read: how pixtune_curves runs, and how a host runs any adjustment as its
// export would (before_reading null for all but curves).
//
// host is null for the exports. A host (the tool) may ask for the input's
// metadata carried to the output, the pixels turned upright first, and a
// JPEG quality of its own (metadata.h); the pixels it gets are the same.
int run_checked_op(const char* in_path, const char* out_path, const char* name, shape_check before_reading,
                   pixel_op op, const op_params& params, const host_options* host = nullptr);

// The sequence with several operations between the one decode and the one
// encode: with check_first (a chain, src/chain.h) every step is tried first
// (check_steps), so that a refusal anywhere fails the call before a pixel
// changes. run_op is this with one step and no host.
int run_pipeline(const char* in_path, const char* out_path, const char* name, const chain_step* steps, size_t count,
                 bool check_first, const host_options* host);

}  // namespace pixtune::detail
