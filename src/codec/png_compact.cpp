// SPDX-License-Identifier: MIT
// The compact PNG (compact_writer.h): the default writer's frame and filter
// step (png_writer.h), the rows compressed by libdeflate, or by the default
// writer's compressor where that is smaller.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <libdeflate.h>

#include "codec/compact_writer.h"
#include "codec/png_deflate.h"
#include "codec/png_writer.h"
#include "stb_codec.h"

namespace pixtune::detail {
namespace {

// The compact form's compression level, chosen by measurement (bench/).
constexpr int compact_deflate_level = 7;
// Rows of at most this many bytes are compressed both ways.
constexpr size_t small_data = 4096;

}  // namespace

int write_compact_png(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba) {
    if (width < 0 || height < 0) return 0;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool opaque = every_pixel_opaque(rgba, pixels);
    const size_t row = size_t{4} * static_cast<size_t>(width);
    if (row > UINT32_MAX) return 0;
    const size_t out_row = opaque ? size_t{3} * static_cast<size_t>(width) : row;
    const size_t data_count = (out_row + 1) * static_cast<size_t>(height);
    const png_codec codec = png_codec_in_use();
    png_blocks b;
    if (!(b.filtered = static_cast<unsigned char*>(codec_allocate(data_count)))) return 0;
    // A row of zeros above the first, then (opaque) the filtered RGBA row
    // whose alpha bytes are left out.
    if (!(b.zeros = static_cast<unsigned char*>(codec_allocate(2 * (row + 1))))) return 0;
    std::memset(b.zeros, 0, row + 1);
    unsigned char* spare = b.zeros + row + 1;
    // Every filter works byte by byte on the byte a pixel before and the
    // byte above, so an RGBA row's filtered R, G and B bytes are the RGB
    // row's under the same filter: the writer's own filter step chooses.
    for (int y = 0; y < height; ++y) {
        const unsigned char* line = rgba + row * static_cast<size_t>(y);
        unsigned char* out = b.filtered + (out_row + 1) * static_cast<size_t>(y);
        codec.filter_row(line, y == 0 ? b.zeros : line - row, static_cast<uint32_t>(row), opaque ? spare : out);
        if (!opaque) continue;
        out[0] = spare[0];
        for (size_t x = 0, to = 1; x < row; x += 4, to += 3) std::memcpy(out + to, spare + 1 + x, 3);
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(compact_deflate_level);
    if (!compressor) return 0;
    const size_t capacity = libdeflate_zlib_compress_bound(compressor, data_count);
    if (!(b.file = static_cast<unsigned char*>(
              codec_allocate(png_signature_and_header + png_chunk_overhead + capacity + png_chunk_overhead)))) {
        libdeflate_free_compressor(compressor);
        return 0;
    }
    unsigned char* o = put_header(b.file, width, height, opaque ? png_rgb_colour : png_rgba_colour);
    size_t stream = libdeflate_zlib_compress(compressor, b.filtered, data_count, o + 8, capacity);
    libdeflate_free_compressor(compressor);
    if (stream == 0) return 0;
    // On a few bytes the default compressor's fixed codes can take less
    // than a block with its own code table: the smaller stream goes.
    if (data_count <= small_data) {
        const size_t fixed_capacity = png_deflate::stream_capacity(data_count);
        if (!(b.tables = static_cast<unsigned char*>(codec_allocate(png_tables_size + fixed_capacity)))) return 0;
        unsigned char* fixed = b.tables + png_tables_size;
        const size_t fixed_stream =
            codec.compress(b.filtered, data_count, buckets_in(b.tables), counts_in(b.tables), fixed);
        if (fixed_stream < stream && fixed_stream <= capacity) {
            std::memcpy(o + 8, fixed, fixed_stream);
            stream = fixed_stream;
        }
    }
    return put_file(fn, context, b.file, stream);
}

}  // namespace pixtune::detail
