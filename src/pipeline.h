// SPDX-License-Identifier: MIT
// The sequence every adjustment, and every chain, runs through: check the
// paths, read, recognise, decode, run the operation on the pixels in place,
// choose the output format, write. The order of these steps and the generic
// messages exist here only.
#pragma once

#include <cstddef>

#include "image.h"
#include "metadata.h"

namespace pixtune::detail {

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

// ---- the stages, which run_pipeline runs in order -------------------------
// A host that holds its images in memory (src/mem/) runs them on their own:
// decode_input on bytes, run_steps_on, encode_output to its own writer.

// An input decoded, and what it carries (for a host that asked for it).
struct decoded_input {
    image_format format = FMT_NONE;
    rgba_image image{0, 0, nullptr};
    heap_block pixels;
    metadata carried;
    quality_estimate quality;  // read for a host
};

// Recognises and decodes count bytes; with a host, reads what they carry
// and a JPEG's quality as its tables tell it, tells its notes (when the host has somewhere to tell them) and turns the
// pixels upright as asked. source, the input's path, follows name in the
// messages ("NAME: cannot decode SOURCE (REASON)"); null leaves it out.
// release, when given, is emptied as soon as the bytes are no longer
// needed. 1, or 0 with the message set.
int decode_input(const char* name, const char* source, const unsigned char* bytes, int64_t count,
                 heap_block* release, const host_options* host, decoded_input* out);

// The steps in order on the image; with check_first every step is tried
// first (check_steps). 1, or 0 with the refusing step's message.
int run_steps_on(rgba_image* image, const chain_step* steps, size_t count, bool check_first);

// Where an output goes: a file replaced safely, or a host's writer.
struct output_target {
    const char* path;         // when not null
    const byte_output* bytes;  // else
};

// Encodes the image in the format, with what a host asks (its quality, or
// own's when it asks to keep the input's, the compact writers, *carried
// spliced in and its notes told, which changes *carried); nonzero on
// success. No message is set.
int encode_output(const rgba_image& image, image_format format, metadata* carried, const host_options* host,
                  const output_target& target, const quality_estimate& own);

}  // namespace pixtune::detail
