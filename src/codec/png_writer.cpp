// SPDX-License-Identifier: MIT
// The PNG writer: the same bytes as the library has always written (stb's
// encoder with its defaults, stb_write_png in stb_codec.c, which stays as
// the reference), several times faster. A 4-component RGBA image is
// filtered row by row (png_filter.h), compressed as one zlib stream
// (png_deflate.h) straight into the file's block, and handed to the write
// callback once, as a signature, IHDR, one IDAT and IEND.
//
// The filters, the match search and Adler-32 run in the vector forms of
// the kernel table when the processor has them (png_lanes.h), and in the
// scalar forms here otherwise: the same decisions, so the same bytes, on any
// machine.
//
// The compact form (write_compact_png, png_compact.cpp) shares the file's
// frame and the filter step, and compresses with libdeflate.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/png_deflate.h"
#include "codec/png_filter.h"
#include "codec/png_writer.h"
#include "kernels.h"
#include "stb_codec.h"

namespace pixtune::detail {
namespace {

// ---- the scalar forms ----

void filter_row_portable(const unsigned char* row, const unsigned char* above, uint32_t bytes, unsigned char* out) {
    uint32_t score[png_filter::filter_count] = {};
    png_filter::score_bytes(row, above, 0, bytes, score);
    const int f = png_filter::chosen_filter(score);
    out[0] = static_cast<unsigned char>(f);
    png_filter::filter_bytes(f, row, above, 0, bytes, out + 1);
}

// Eight bytes at a time: the first that differs is the lowest set byte of
// the difference (little-endian).
uint32_t match_length_portable(const unsigned char* a, const unsigned char* b, uint32_t limit) {
    uint32_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

size_t compress_portable(const unsigned char* data, size_t count, int32_t* buckets, unsigned char* counts,
                         unsigned char* out) {
    struct forms {
        static uint32_t match_length(const unsigned char* a, const unsigned char* b, uint32_t limit) {
            return match_length_portable(a, b, limit);
        }
        static uint32_t adler32(const unsigned char* data, size_t n) { return png_deflate::adler32_scalar(data, n); }
    };
    return png_deflate::compress<forms>(data, count, buckets, counts, out);
}

// ---- CRC-32, eight bytes a step through eight tables ----

struct crc_tables {
    uint32_t t[8][256];
};

constexpr crc_tables make_crc_tables() {
    crc_tables c{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t r = n;
        for (int k = 0; k < 8; ++k) r = (r & 1) ? 0xEDB88320u ^ (r >> 1) : r >> 1;
        c.t[0][n] = r;
    }
    for (int s = 1; s < 8; ++s)
        for (uint32_t n = 0; n < 256; ++n) c.t[s][n] = (c.t[s - 1][n] >> 8) ^ c.t[0][c.t[s - 1][n] & 0xFF];
    return c;
}

constexpr crc_tables crc = make_crc_tables();

}  // namespace

// ---- the file ----

namespace {

unsigned char* put32(unsigned char* o, uint32_t v) {
    o[0] = static_cast<unsigned char>(v >> 24);
    o[1] = static_cast<unsigned char>(v >> 16);
    o[2] = static_cast<unsigned char>(v >> 8);
    o[3] = static_cast<unsigned char>(v);
    return o + 4;
}

// A chunk's CRC over its type and data, which end at o; written at o.
unsigned char* put_crc(unsigned char* o, size_t data_count) {
    return put32(o, png_crc32(o - data_count - 4, data_count + 4));
}

}  // namespace

int32_t* buckets_in(unsigned char* tables) {
    return reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(tables) + 63) & ~uintptr_t{63});
}

unsigned char* counts_in(unsigned char* tables) {
    return reinterpret_cast<unsigned char*>(buckets_in(tables)) + png_deflate::bucket_bytes;
}

unsigned char* put_header(unsigned char* o, int width, int height, unsigned char colour_type) {
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::memcpy(o, signature, 8);
    o = put32(o + 8, 13);
    std::memcpy(o, "IHDR", 4);
    o = put32(o + 4, static_cast<uint32_t>(width));
    o = put32(o, static_cast<uint32_t>(height));
    const unsigned char header_tail[5] = {8, colour_type, 0, 0, 0};
    std::memcpy(o, header_tail, 5);
    return put_crc(o + 5, 13);
}

int put_file(codec_write_fn* fn, void* context, unsigned char* file, size_t stream) {
    const size_t total = png_signature_and_header + png_chunk_overhead + stream + png_chunk_overhead;
    if (total > static_cast<size_t>(INT_MAX)) return 0;
    unsigned char* o = file + png_signature_and_header;
    o = put32(o, static_cast<uint32_t>(stream));
    std::memcpy(o, "IDAT", 4);
    o = put_crc(o + 4 + stream, stream);
    o = put32(o, 0);
    std::memcpy(o, "IEND", 4);
    put_crc(o + 4, 0);
    // Everything is allocated and nothing more will be: the file goes out.
    fn(context, file, static_cast<int>(total));
    return 1;
}

uint32_t png_crc32(const unsigned char* bytes, size_t count) {
    uint32_t c = ~0u;
    for (; count >= 8; bytes += 8, count -= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, bytes, 4);
        std::memcpy(&hi, bytes + 4, 4);
        lo ^= c;
        c = crc.t[7][lo & 0xFF] ^ crc.t[6][(lo >> 8) & 0xFF] ^ crc.t[5][(lo >> 16) & 0xFF] ^ crc.t[4][lo >> 24] ^
            crc.t[3][hi & 0xFF] ^ crc.t[2][(hi >> 8) & 0xFF] ^ crc.t[1][(hi >> 16) & 0xFF] ^ crc.t[0][hi >> 24];
    }
    while (count-- > 0) c = (c >> 8) ^ crc.t[0][(c ^ *bytes++) & 0xFF];
    return ~c;
}

png_codec png_codec_in_use() {
    if (const kernel_table* k = vector_kernels()) return {k->png_filter_row, k->png_compress};
    return {filter_row_portable, compress_portable};
}

unsigned char* png_deflate_zlib(const unsigned char* bytes, size_t count, size_t* out_count) {
    png_blocks b;
    if (!(b.tables = static_cast<unsigned char*>(codec_allocate(png_tables_size)))) return nullptr;
    const size_t capacity = png_deflate::stream_capacity(count);
    unsigned char* stream = static_cast<unsigned char*>(codec_allocate(capacity));
    if (!stream) return nullptr;
    *out_count = png_codec_in_use().compress(bytes, count, buckets_in(b.tables), counts_in(b.tables), stream);
    return stream;
}

int png_write(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
              png_codec codec) {
    if (width < 0 || height < 0) return 0;
    const size_t row = size_t{4} * static_cast<size_t>(width);
    if (row > UINT32_MAX) return 0;
    const size_t data_count = (row + 1) * static_cast<size_t>(height);
    const size_t capacity = png_deflate::stream_capacity(data_count);
    png_blocks b;
    // The filtered rows, and a row of zeros above the first.
    if (!(b.filtered = static_cast<unsigned char*>(codec_allocate(data_count)))) return 0;
    if (!(b.zeros = static_cast<unsigned char*>(codec_allocate(row + 1)))) return 0;
    std::memset(b.zeros, 0, row + 1);
    if (!(b.tables = static_cast<unsigned char*>(codec_allocate(png_tables_size)))) return 0;
    if (!(b.file = static_cast<unsigned char*>(
              codec_allocate(png_signature_and_header + png_chunk_overhead + capacity + png_chunk_overhead))))
        return 0;

    for (int y = 0; y < height; ++y) {
        const unsigned char* line = rgba + row * static_cast<size_t>(y);
        codec.filter_row(line, y == 0 ? b.zeros : line - row, static_cast<uint32_t>(row),
                         b.filtered + (row + 1) * static_cast<size_t>(y));
    }

    unsigned char* o = put_header(b.file, width, height, png_rgba_colour);
    const size_t stream = codec.compress(b.filtered, data_count, buckets_in(b.tables), counts_in(b.tables), o + 8);
    return put_file(fn, context, b.file, stream);
}

}  // namespace pixtune::detail

using namespace pixtune::detail;

extern "C" int codec_write_png(codec_write_fn* fn, void* context, int width, int height,
                               const unsigned char* rgba) {
    return png_write(fn, context, width, height, rgba, png_codec_in_use());
}

extern "C" unsigned char* codec_deflate_zlib(const unsigned char* bytes, int count, int* out_count) {
    size_t n = 0;
    unsigned char* stream = png_deflate_zlib(bytes, count > 0 ? static_cast<size_t>(count) : 0, &n);
    if (stream) *out_count = static_cast<int>(n);
    return stream;
}

extern "C" unsigned codec_crc32(const unsigned char* bytes, int count) {
    return png_crc32(bytes, count > 0 ? static_cast<size_t>(count) : 0);
}
