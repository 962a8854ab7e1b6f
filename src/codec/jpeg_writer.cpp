// SPDX-License-Identifier: MIT
// The JPEG writer: baseline, three components, the standard tables scaled
// by the quality, a 4:2:0 scan up to quality 90 and 4:4:4 above, every byte
// as stb_write_jpg writes it (stb_codec.c), which stays the reference and
// the path for whatever this one does not take: a machine or a forced set
// without vector kernels, and arguments stb_image_write refuses or would
// read out of range (no pixels, a side of 0 or less).
//
// This unit writes the headers and the end of the file; the scan itself,
// where the time goes, is a vector kernel (jpeg_lanes.h). Every float step
// of the quantiser's factors is the reference's, in its order and in single
// precision (-ffp-contract=off).
#include "codec/jpeg_writer.h"

#include <cstring>

#include "kernels.h"

namespace pixtune::detail {
namespace {

// The zigzag order, built by walking the anti-diagonals of the block: on
// even diagonals upwards (row decreasing), on odd ones downwards.
constexpr jpeg_block_order make_order() {
    jpeg_block_order o{};
    int at = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        for (int step = 0; step <= diagonal; ++step) {
            const int row = diagonal % 2 == 0 ? diagonal - step : step;
            const int col = diagonal - row;
            if (row < 8 && col < 8) o.zigzag[row * 8 + col] = static_cast<uint8_t>(at++);
        }
    }
    for (int k = 0; k < 64; ++k) o.natural[o.zigzag[k]] = static_cast<uint8_t>(k);
    for (int row = 0; row < 8; ++row)
        for (int mask = 0; mask < 256; ++mask)
            for (int col = 0; col < 8; ++col)
                if (mask >> col & 1) o.zigzag_bits[row][mask] |= uint64_t{1} << o.zigzag[row * 8 + col];
    return o;
}

constexpr jpeg_block_order order = make_order();

// The standard tables: quantisers in natural order, and the Huffman code
// counts per length (1..16) and symbols of the DHT segment.
constexpr int luma_quantiser[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99};
constexpr int chroma_quantiser[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99};

constexpr unsigned char dc_luma_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr unsigned char dc_chroma_counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr unsigned char dc_symbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr unsigned char ac_luma_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr unsigned char ac_luma_symbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr unsigned char ac_chroma_counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr unsigned char ac_chroma_symbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The AAN scale of each row and column, times the square root of 8.
constexpr float aan_scale[8] = {1.0f * 2.828427125f,         1.387039845f * 2.828427125f,
                                1.306562965f * 2.828427125f, 1.175875602f * 2.828427125f,
                                1.0f * 2.828427125f,         0.785694958f * 2.828427125f,
                                0.541196100f * 2.828427125f, 0.275899379f * 2.828427125f};

void put_bytes(jpeg_output& out, const void* bytes, size_t count) {
    std::memcpy(out.bytes + out.used, bytes, count);
    out.used += count;
}

void put_byte(jpeg_output& out, unsigned char byte) { out.bytes[out.used++] = byte; }

// Everything before the scan's data: SOI, JFIF, the two quantisers (in
// zigzag order), the frame, the four Huffman tables and the scan's header.
void write_headers(jpeg_output& out, int width, int height, bool subsample, const unsigned char* luma_table,
                   const unsigned char* chroma_table) {
    static const unsigned char start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1,
                                          0,    0,    1,    0,    1, 0,    0,   0xFF, 0xDB, 0, 0x84, 0};
    put_bytes(out, start, sizeof start);
    put_bytes(out, luma_table, 64);
    put_byte(out, 1);
    put_bytes(out, chroma_table, 64);
    const unsigned char frame[] = {0xFF, 0xC0, 0, 0x11, 8,
                                   static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                                   static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
                                   3, 1, static_cast<unsigned char>(subsample ? 0x22 : 0x11), 0, 2, 0x11, 1, 3,
                                   0x11, 1, 0xFF, 0xC4, 0x01, 0xA2, 0};
    put_bytes(out, frame, sizeof frame);
    put_bytes(out, dc_luma_counts, sizeof dc_luma_counts);
    put_bytes(out, dc_symbols, sizeof dc_symbols);
    put_byte(out, 0x10);
    put_bytes(out, ac_luma_counts, sizeof ac_luma_counts);
    put_bytes(out, ac_luma_symbols, sizeof ac_luma_symbols);
    put_byte(out, 1);
    put_bytes(out, dc_chroma_counts, sizeof dc_chroma_counts);
    put_bytes(out, dc_symbols, sizeof dc_symbols);
    put_byte(out, 0x11);
    put_bytes(out, ac_chroma_counts, sizeof ac_chroma_counts);
    put_bytes(out, ac_chroma_symbols, sizeof ac_chroma_symbols);
    static const unsigned char scan[] = {0xFF, 0xDA, 0, 0xC, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
    put_bytes(out, scan, sizeof scan);
}

// A quantiser scaled by the quality's percentage, rounded, kept to 1..255.
unsigned char scaled_step(int step, int percent) {
    const int scaled = (step * percent + 50) / 100;
    return static_cast<unsigned char>(scaled < 1 ? 1 : scaled > 255 ? 255 : scaled);
}

}  // namespace

const jpeg_code_set jpeg_tables = {canonical_codes(dc_luma_counts, dc_symbols),
                                   canonical_codes(ac_luma_counts, ac_luma_symbols),
                                   canonical_codes(dc_chroma_counts, dc_symbols),
                                   canonical_codes(ac_chroma_counts, ac_chroma_symbols)};

const jpeg_block_order jpeg_order = order;

void jpeg_flush(jpeg_output& out) {
    if (out.used > 0) out.write(out.context, out.bytes, static_cast<int>(out.used));
    out.used = 0;
}

}  // namespace pixtune::detail

using namespace pixtune::detail;

extern "C" int codec_write_jpg(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
                               int quality) {
    const kernel_table* kernels = vector_kernels();
    if (!kernels || !rgba || width <= 0 || height <= 0) return stb_write_jpg(fn, context, width, height, rgba, quality);

    // Quality 0 means 90; the sampling is chosen before the quality is kept
    // to 1..100, then the quality becomes the tables' percentage.
    quality = quality ? quality : 90;
    jpeg_scan_job job;
    job.rgba = rgba;
    job.width = width;
    job.height = height;
    job.subsample = quality <= 90;
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    const int percent = quality < 50 ? 5000 / quality : 200 - quality * 2;

    unsigned char luma_table[64], chroma_table[64];
    for (int k = 0; k < 64; ++k) {
        luma_table[order.zigzag[k]] = scaled_step(luma_quantiser[k], percent);
        chroma_table[order.zigzag[k]] = scaled_step(chroma_quantiser[k], percent);
    }
    for (int row = 0, k = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col, ++k) {
            job.luma_factors[k] = 1.0f / (static_cast<float>(luma_table[order.zigzag[k]]) * aan_scale[row] * aan_scale[col]);
            job.chroma_factors[k] =
                1.0f / (static_cast<float>(chroma_table[order.zigzag[k]]) * aan_scale[row] * aan_scale[col]);
        }
    }

    jpeg_output out;
    out.write = fn;
    out.context = context;
    out.used = 0;
    write_headers(out, width, height, job.subsample, luma_table, chroma_table);
    kernels->jpeg_scan(job, out);  // the scan's data, its last byte filled with 1 bits
    put_byte(out, 0xFF);
    put_byte(out, 0xD9);
    jpeg_flush(out);
    return 1;
}
