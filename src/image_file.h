// SPDX-License-Identifier: MIT
// Reading, recognising, decoding and writing image files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "image.h"

namespace pixtune::detail {

enum image_format { FMT_NONE = 0, FMT_JPEG = 1, FMT_PNG = 2, FMT_BMP = 3 };

struct free_deleter {
    void operator()(void* block) const { std::free(block); }
};
// A heap block from malloc or from the decoder, released with free.
using heap_block = std::unique_ptr<unsigned char, free_deleter>;

// The whole file in memory; null on any failure (cannot open, cannot seek,
// empty, 2 GiB or more, out of memory, short read). *size gets the byte count
// on success and is left alone otherwise.
heap_block read_file(const char* path, int64_t* size);

// JPEG, PNG or BMP by the first bytes; reads at most four of them.
image_format detect_format(const unsigned char* bytes, uint64_t count);

// A decoder's reason made fit for a one-line message: null or empty becomes
// "unknown error", every control byte becomes '?'. Returns reason_out.
const char* printable_reason(const char* reason, char* reason_out, size_t out_size);

// Decodes to 8-bit RGBA. On failure returns null and writes the printable
// reason into reason_out. An image without pixels is a failure.
heap_block decode_image(const unsigned char* bytes, int64_t count, int32_t* width, int32_t* height,
                        char* reason_out, size_t out_size);

// The format named by the extension after the last '.', else fallback.
image_format format_from_path(const char* out_path, image_format fallback);

// How encode_image makes the file that replaces a regular one: an unnamed
// file (O_TMPFILE) named only once complete where the file system allows it,
// else a named ".pixtune-*.tmp". The tests choose "named" to reach the
// second way on a file system that has the first.
enum class temp_file { unnamed_first, named };

// What a host may ask of an output beyond the exports' fixed form: a JPEG
// quality, and bytes put into the encoder's stream as it passes to the file
// (metadata.h makes them), after the first `at` bytes, which must begin
// with `expected`: the writer's own header, so that nothing is ever put
// where it does not belong.
struct output_splice {
    size_t at = 0;  // at most 64
    const unsigned char* expected = nullptr;
    size_t expected_count = 0;  // at most at
    const unsigned char* bytes = nullptr;
    size_t count = 0;
};

struct encode_extras {
    int jpeg_quality = 92;
    const output_splice* splice = nullptr;  // null or empty: the encoder's bytes alone
};

// Writes the image to out_path; nonzero on success. Links are followed to the
// final name. A regular file there (or a new one) is replaced only once the
// new bytes are complete; a device is written in place; a FIFO only when it
// has a reader. A directory that takes no new files but holds a writable
// file is the one case written in place.
// extras null: the exports' bytes (JPEG quality 92, nothing spliced).
int encode_image(const char* out_path, const rgba_image& image, image_format format,
                 temp_file kind = temp_file::unnamed_first, const encode_extras* extras = nullptr);

}  // namespace pixtune::detail
