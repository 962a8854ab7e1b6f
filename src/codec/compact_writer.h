// SPDX-License-Identifier: MIT
// The compact writers: the same pixels as the default writers' files, in
// fewer bytes, for hosts that ask for them (the tool's --compact). Nothing
// here has to match another encoder's bytes; only what a decoder reads back
// is fixed:
//
// - JPEG: the default file's quantised coefficients coded again. The
//   default file is written into memory and its scan read back to the
//   coefficients; they are then coded, each scan with the optimal Huffman
//   tables of at most 16 bits for its own symbols, by the script of scans
//   that its symbol counts price lowest: one sequential scan, or a
//   progressive script (DC first, then each component's bands, with bits
//   left for later scans). Every decoder gets the default file's
//   coefficients, hence its pixels.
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

// One scan of a JPEG: one component's (0, 1, 2) band of coefficients
// [first, last] in zigzag order, 1 <= first <= last <= 63; or (component
// -1) all three components interleaved, of the DC coefficient alone
// (first = last = 0) or of every coefficient (0, 63, the sequential scan);
// high and low: the bits already sent and the bits left after this scan
// (high = low + 1 in a scan that refines, 0 in a first one).
struct jpeg_scan {
    int component, first, last, high, low;
};

// Each writes the whole file through fn; nonzero on success, 0 when memory
// runs out. The arguments are the default writers'.
int write_compact_jpg(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
                      int quality);
// write_compact_jpg by the scans given (at most 24, a complete script of
// the one sequential scan or of progressive scans in an order a decoder
// takes) in place of its own choice.
int write_jpg_scans(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
                    int quality, const jpeg_scan* scans, int scan_count);
int write_compact_png(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba);
int write_compact_bmp(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba);

// Whether every pixel's alpha is 255.
bool every_pixel_opaque(const unsigned char* rgba, size_t pixel_count);

}  // namespace pixtune::detail
