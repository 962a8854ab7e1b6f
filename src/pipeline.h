// SPDX-License-Identifier: MIT
// The sequence every adjustment, and every chain, runs through: check the
// paths, read, recognise, decode, adjust in place, choose the output format,
// write. Every call names the adjustment (or "chain") first, then the input
// and output paths.
#pragma once

#include <type_traits>

#include "image.h"

namespace pixtune::detail {

struct host_options;  // metadata.h

// Sets "<name>: NULL input/output" and returns false when a path is missing.
bool paths_given(const char* name, const char* in_path, const char* out_path);

// The whole sequence around the work done on the decoded image, given as a
// function and its context: adjust returns 1 when it has changed the image,
// or 0 with its own message set and no pixel changed, and then nothing is
// written. Returns 1 when the output has been written, 0 with one message in
// the error text otherwise. Every step, its order and every generic message
// exist here only.
//
// host is null for the exports. A host (the tool) may ask for the input's
// metadata carried to the output, the pixels turned upright first, and a
// JPEG quality of its own (metadata.h); the pixels it gets are the same.
int run_sequence(const char* name, const char* in_path, const char* out_path,
                 int (*adjust)(void* context, rgba_image& image), void* context,
                 const host_options* host = nullptr);

// The same with any callable taking rgba_image& and returning 1 or 0: each
// export passes a lambda that calls its adjust_ function (src/adjustments.h)
// with the export's parameters.
template <class Adjust>
int run_sequence(const char* name, const char* in_path, const char* out_path, Adjust&& adjust,
                 const host_options* host = nullptr) {
    using adjust_type = std::remove_reference_t<Adjust>;
    return run_sequence(
        name, in_path, out_path,
        [](void* context, rgba_image& image) -> int {
            return (*static_cast<adjust_type*>(context))(image);
        },
        const_cast<void*>(static_cast<const void*>(&adjust)), host);
}

}  // namespace pixtune::detail
