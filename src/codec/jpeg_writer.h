// SPDX-License-Identifier: MIT
// The JPEG writer's shared parts: what the vector kernels of the scan
// (jpeg_lanes.h, compiled once per instruction set) need from the scalar
// unit that writes the headers (jpeg_writer.cpp). Declarations only, and
// plain data: the AVX2 unit includes this header too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stb_codec.h"

namespace pixtune::detail {

// The bytes on their way to the caller's write function: gathered here and
// handed over a chunk at a time, never a byte at a time.
constexpr size_t jpeg_chunk_size = size_t{16} << 10;
// The most one minimum coded unit can add (six blocks of at most 64 codes
// of 27 bits, each byte stuffed), with room to spare: the scan hands the
// chunk over whenever less than this is left in it.
constexpr size_t jpeg_unit_most = 4096;

struct jpeg_output {
    codec_write_fn* write;
    void* context;
    size_t used;
    unsigned char bytes[jpeg_chunk_size];
};

// Hands over what the chunk holds and empties it.
void jpeg_flush(jpeg_output& out);

// A Huffman code table indexed by symbol: the code, right-aligned, and its
// length in bits (0 for a symbol the table has no code for).
struct jpeg_codes {
    uint16_t code[256];
    uint8_t length[256];
};

// The canonical codes of a DHT table: within each length in turn, the
// symbols in their listed order take consecutive codes, and the next length
// starts at twice the code after the last.
constexpr jpeg_codes canonical_codes(const unsigned char (&counts)[16], const unsigned char* symbols) {
    jpeg_codes t{};
    unsigned code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length - 1]; ++i, ++k, ++code) {
            t.code[symbols[k]] = static_cast<uint16_t>(code);
            t.length[symbols[k]] = static_cast<uint8_t>(length);
        }
        code <<= 1;
    }
    return t;
}

// The four tables of the file's DHT segment, as canonical codes.
struct jpeg_code_set {
    jpeg_codes dc_luma, ac_luma, dc_chroma, ac_chroma;
};
extern const jpeg_code_set jpeg_tables;

// The zigzag order the coefficients are coded in.
struct jpeg_block_order {
    uint8_t zigzag[64];   // natural (row by row) position k goes to zigzag[k]
    uint8_t natural[64];  // zigzag position k comes from natural[k]
    // A row's mask of positions (bit c for column c of row r) as the mask
    // of their zigzag positions: zigzag_bits[r][mask].
    uint64_t zigzag_bits[8][256];
};
extern const jpeg_block_order jpeg_order;

// One scan: the image, its sampling, and the quantiser's factors in natural
// order (each coefficient is multiplied by its factor, then rounded).
struct jpeg_scan_job {
    const unsigned char* rgba;  // width x height pixels, four bytes each, rows from the top
    int width, height;          // each at least 1
    bool subsample;             // 4:2:0 (chroma averaged over 2x2), else 4:4:4
    float luma_factors[64];
    float chroma_factors[64];
};

}  // namespace pixtune::detail
