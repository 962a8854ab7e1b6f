// SPDX-License-Identifier: MIT
// A look at a JPEG's marker segments before the decoder sees them: stb_image
// before 2.28 builds a Huffman table from a DHT segment without checking that
// its symbol counts add up to at most 256, and then writes the symbols past
// the end of the table, inside its own heap block. 2.28 refuses such a table
// with the reason "bad DHT header"; built against an older stb_image, this
// library refuses it the same way before decoding.
#pragma once

#include <cstdint>

namespace pixtune::detail {

// True when the bytes begin like a JPEG and one of the DHT segments that the
// decoder would read declares a table of more than 256 symbols.
//
// The segments are walked the way the decoder walks them: marker by marker
// with their lengths, fill bytes and, before the frame header, padding
// skipped, entropy-coded data skipped up to its next marker (restart markers
// belong to the data), and bytes past the end read as 0. The walk ends at the
// end of the image, at the end of the bytes, and wherever the decoder would
// itself refuse the file before reading further; within one DHT segment it
// refuses a table only if the tables before it were accepted, so a bad table
// class or bad code lengths earlier in the segment keep the decoder's own
// reason. A file that is already broken somewhere else before the oversized
// table (a bad quantisation table, a scan that the decoder gives up on) can
// get "bad DHT header" where stb_image 2.28 would name the earlier fault.
bool jpeg_has_oversized_dht(const unsigned char* bytes, int64_t count);

// jpeg_has_oversized_dht when the decoder compiled in needs the check (an
// stb_image older than 2.28), false otherwise.
bool jpeg_guard_refuses(const unsigned char* bytes, int64_t count);

}  // namespace pixtune::detail
