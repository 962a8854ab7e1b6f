// SPDX-License-Identifier: MIT
// The PNG writer's parts, for the C entry points in png_writer.cpp
// (codec_write_png, codec_deflate_zlib, codec_crc32) and for the tests,
// which run each kernel set's form against stb's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/png_deflate.h"

#include "stb_codec.h"

namespace pixtune::detail {

// One instruction set's forms of the writer's two heavy steps.
struct png_codec {
    // Chooses a row's filter and writes its number and the filtered row
    // (bytes + 1) at out; above is the row above (zeros for the first).
    void (*filter_row)(const unsigned char* row, const unsigned char* above, uint32_t bytes, unsigned char* out);
    // The zlib stream of count bytes into out, which holds the most a stream
    // of that many bytes can take; returns its size. buckets: 16384 x 16
    // positions, 64-byte aligned; counts: 16384 bytes.
    size_t (*compress)(const unsigned char* data, size_t count, int32_t* buckets, unsigned char* counts,
                       unsigned char* out);
};

// The forms of the kernel set in use (portable: the scalar ones).
png_codec png_codec_in_use();

// codec_write_png with the given forms.
int png_write(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba, png_codec codec);

// codec_deflate_zlib's stream, released with free(); NULL when memory runs out.
unsigned char* png_deflate_zlib(const unsigned char* bytes, size_t count, size_t* out_count);

// The CRC-32 of PNG chunks and zlib.
uint32_t png_crc32(const unsigned char* bytes, size_t count);

// ---- the file's frame, which the compact writer (png_compact.cpp) shares ----

// The writer's blocks, freed when it returns.
struct png_blocks {
    unsigned char* filtered = nullptr;
    unsigned char* zeros = nullptr;
    unsigned char* tables = nullptr;
    unsigned char* file = nullptr;
    ~png_blocks() {
        std::free(filtered);
        std::free(zeros);
        std::free(tables);
        std::free(file);
    }
};

// The compressor's tables in a block of png_tables_size bytes.
constexpr size_t png_tables_size = png_deflate::bucket_bytes + png_deflate::count_bytes + 64;
int32_t* buckets_in(unsigned char* tables);
unsigned char* counts_in(unsigned char* tables);

constexpr size_t png_signature_and_header = 8 + 12 + 13;
constexpr size_t png_chunk_overhead = 12;
constexpr unsigned char png_rgb_colour = 2, png_rgba_colour = 6;

// The signature and IHDR at o (8 bits a sample, deflate, adaptive
// filters, no interlace); returns where the IDAT chunk goes.
unsigned char* put_header(unsigned char* o, int width, int height, unsigned char colour_type);

// The file in its block: the header, then a zlib stream of `stream` bytes
// 8 bytes past it; puts the IDAT chunk's frame and IEND around the stream
// and hands the whole file to the callback once. 0 when it is too large
// for the callback's int or the chunk's length.
int put_file(codec_write_fn* fn, void* context, unsigned char* file, size_t stream);

}  // namespace pixtune::detail
