// SPDX-License-Identifier: MIT
// Reading, recognising, decoding and writing image files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "image.h"
#include "stb_codec.h"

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

// What a host may ask of an output beyond the exports' fixed form: a JPEG
// quality, the compact form, and bytes put into the encoder's stream as it passes to the file
// (metadata.h makes them), after the first `at` bytes, which must begin
// with `expected`: the writer's own header, so that nothing is ever put
// where it does not belong.
struct output_splice {
    size_t at = 0;  // at most max_splice_head (size_limits.h)
    const unsigned char* expected = nullptr;
    size_t expected_count = 0;  // at most at
    const unsigned char* bytes = nullptr;
    size_t count = 0;
};

// The writers of the three formats, with the stb_image_write signature
// (stb_codec.h); the JPEG one takes the quality.
struct image_writers {
    int (*jpg)(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
               int quality);
    int (*png)(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba);
    int (*bmp)(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba);
};

struct encode_extras {
    int jpeg_quality = 92;
    // null: the default writers; a host's compact ones (codec/compact_writer.h,
    // host_stages in metadata.h) give the same pixels in fewer bytes
    const image_writers* writers = nullptr;
    const output_splice* splice = nullptr;  // null or empty: the encoder's bytes alone
};

// Where an encoder's bytes go when not to a file: write takes every byte
// of count, in order, and returns false to end the encode.
struct byte_output {
    bool (*write)(void* context, const unsigned char* bytes, size_t count);
    void* context;
};

// Writes the image to out_path; nonzero on success. The file is replaced
// safely (output_file.h): links are followed to the final name, and a
// regular file there gives way only once the new bytes are complete.
// extras null: the exports' bytes (JPEG quality 92, nothing spliced).
int encode_image(const char* out_path, const rgba_image& image, image_format format,
                 const encode_extras* extras = nullptr);

// The same bytes handed to out; nonzero when out took them all.
int encode_image(const byte_output& out, const rgba_image& image, image_format format,
                 const encode_extras* extras = nullptr);

}  // namespace pixtune::detail
