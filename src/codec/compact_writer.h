// SPDX-License-Identifier: MIT
// The compact writers: the same pixels as the default writers' files, in
// fewer bytes, for hosts that ask for them (the tool's --compact). Nothing
// here has to match another encoder's bytes; only what a decoder reads back
// is fixed:
//
// - JPEG: the default file with Huffman tables made for its own symbols.
//   The default file is written into memory, its scan read with the
//   standard tables, the symbols counted, and the same coefficients coded
//   again with the optimal tables of at most 16 bits, so that every
//   decoder gets the default file's coefficients and hence its pixels.
// - PNG: colour type 2 (RGB) when every alpha is 255, else RGBA; each
//   row's filter chosen by the default writer's own rule, and the rows
//   compressed by libdeflate (a required dependency, so that every build
//   writes the same bytes), or by the default writer's compressor where
//   that is smaller, as it can be on a few bytes.
// - BMP: 24 bits per pixel when every alpha is 255 (a decoder gives such a
//   file alpha 255), else the default writer's 32-bit file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stb_codec.h"

namespace pixtune::detail {

// A DHT table: the number of codes of each length 1..16 and the symbols in
// the order they take codes.
struct jpeg_huffman_table {
    unsigned char counts[16];
    unsigned char symbols[256];
    int symbol_count;
};

// The optimal table, no code longer than 16 bits and none all 1 bits, for
// symbols occurring frequencies[s] times (256 entries); a symbol that does
// not occur gets no code.
void jpeg_optimal_table(const uint64_t* frequencies, jpeg_huffman_table* table);

// Each writes the whole file through fn; nonzero on success, 0 when memory
// runs out. The arguments are the default writers'.
int write_compact_jpg(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
                      int quality);
int write_compact_png(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba);
int write_compact_bmp(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba);

// Whether every pixel's alpha is 255.
bool every_pixel_opaque(const unsigned char* rgba, size_t pixel_count);

}  // namespace pixtune::detail
