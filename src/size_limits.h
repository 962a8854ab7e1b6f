// SPDX-License-Identifier: MIT
// Every size limit of the library, with the reason for it. The limits of an
// input are checked in one place, right after its header has been read and
// before any pixel is decoded (decode_image); the others where the size
// meets the limit, named from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtune::detail {

// An input file: the decoder takes the byte count as a signed 32-bit int.
// read_file refuses a larger file ("cannot read"), and decode_image any
// larger count handed to it ("too large").
constexpr int64_t max_input_size = INT64_C(0x7FFFFFFF);

// An image's width and height, each: stb_image's own limit, its
// STBI_MAX_DIMENSIONS left at the default, beyond which its decoders refuse
// a header with "too large". Checked by the decoder; listed here so that
// every limit stands in one list.
constexpr int32_t max_decoded_side = INT32_C(1) << 24;

// A 16-bit PNG's width x height: stb_image widens its samples to four 16-bit
// channels in a block sized in 32 bits without a check, so from 2^29 pixels
// on (8 bytes each) the size wraps and the block is written past its end.
// Such an image's 8-bit RGBA form is past the 2 GiB the decoder allows any
// other image, so none could decode anyway: it is refused from its header
// with "too large", the decoder's reason for images too large for it.
constexpr uint64_t max_16_bit_png_pixels = UINT32_MAX / 8;

// A JPEG output's width and height, each: its frame header holds them in 16
// bits, and the encoder would write a larger size cut short, a file no
// decoder reads. The write fails ("cannot write"). A side of 65501 to 65535
// is written as the format allows, but readers built on libjpeg refuse any
// side over 65500 (its JPEG_MAX_DIMENSION): such a file opens in stb_image
// and this library, not in most viewers.
constexpr int32_t max_jpeg_side = 65535;

// The symbolic links followed from an output path to its final name: the
// kernel's own limit for one lookup. A longer chain fails the write.
constexpr int max_link_hops = 40;

// The buffer between the encoders and write(2), one heap block per output:
// large enough that the system calls cost little next to the encoding.
constexpr size_t write_buffer_size = size_t{64} << 10;
// An input file is read this much at a time: a huge page's worth.
constexpr size_t read_piece_size = size_t{2} << 20;

// The writer's header that a host's bytes follow in an output
// (output_splice): held back on the stack until it is whole and checked,
// and no writer's header the splice goes after is longer.
constexpr size_t max_splice_head = 64;

// The metadata a host carries into a JPEG output (metadata.cpp), each part
// in a segment of its own: a segment holds at most 65533 bytes after its
// 16-bit length, which counts itself; a larger part is dropped with a note.
constexpr size_t max_jpeg_segment_payload = 65533;

// An ICC profile in a JPEG is numbered in at most 255 APP2 parts: what
// those can hold is the most a JPEG output carries, and the bound of what a
// PNG's compressed profile is inflated to on its way there.
constexpr size_t max_icc_parts = 255;

// All the metadata a host carries from one input (metadata.cpp): the EXIF,
// profile, XMP, Photoshop resources and the segments or chunks carried only
// to the same format, together. Twice the largest profile a JPEG can hold,
// so that every file as cameras and editors write it comes whole, while a
// file of nothing but comments cannot make the copier hold as much as the
// file again. Past it a part is dropped with a note; a PNG's compressed XMP
// is inflated to at most what is left of it.
constexpr size_t max_carried_metadata = size_t{32} << 20;

}  // namespace pixtune::detail
