// SPDX-License-Identifier: MIT
// Carrying EXIF, ICC profiles, XMP and the PNG colour and text chunks from
// an input to its output: for hosts (the tool), never for the exports, which
// write the encoder's bytes alone.
//
// Everything here works by framing only: segment and chunk lengths checked
// against the file, an EXIF structure read no deeper than its first
// directory and the Exif directory it links to, an ICC profile no deeper
// than its header and tag table, Photoshop's resources (APP13) no deeper
// than their framing, an XMP packet searched for a few names, and nothing
// that is carried is otherwise decoded or trusted. A part that does not
// frame is dropped with a one-line note; the image is written all the same.
// Time is linear in the file's size, and memory bounded by it and by
// max_carried_metadata (size_limits.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image_file.h"

namespace pixtune::detail {

// Where the one-line notes go (a part dropped, what a format cannot carry).
// A null `say` drops them.
struct note_sink {
    void (*say)(void* context, const char* text) = nullptr;
    void* context = nullptr;
};

// A growable block from malloc. A failed allocation is remembered and ends
// all appending, so that a caller checks once, at the end.
class byte_buffer {
public:
    bool append(const void* data, size_t count);
    bool append_byte(unsigned value);
    bool append_be16(unsigned value);
    bool append_be32(uint32_t value);
    void shrink(size_t count) { size_ = count < size_ ? count : size_; }
    unsigned char* data() { return block_.get(); }
    const unsigned char* data() const { return block_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool failed() const { return failed_; }
    void clear();
    // The block itself, handed over (null when empty); the buffer is empty after.
    heap_block take();

private:
    heap_block block_;
    size_t size_ = 0, capacity_ = 0;
    bool failed_ = false;
};

// What an input carries that its output should carry too.
struct metadata {
    image_format from = FMT_NONE;
    byte_buffer exif;  // the EXIF structure (TIFF, after JPEG's "Exif\0\0"), its thumbnail link cut
    int orientation = 1;  // the first Orientation entry's, 1..8; 1 also when missing or out of range
    byte_buffer icc;        // the whole profile, one for RGB pixels (a grey one made RGB)
    byte_buffer icc_chunk;  // a PNG's iCCP data as it came, while icc is its profile unchanged
    byte_buffer xmp;        // the XMP packet, its thumbnails left out
    bool xmp_compressed = false;  // a PNG held it compressed, and a PNG gets it so
    bool xmp_changed = false;     // no longer the bytes it came as
    size_t xmp_chunk_at = 0, xmp_chunk_count = 0;  // a PNG's XMP chunk among own_kind; count 0: none
    bool extended_xmp = false;    // own_kind holds a JPEG's extended XMP
    byte_buffer own_kind;   // whole segments (JPEG) or chunks (PNG) carried only to the same format
    byte_buffer photoshop;  // a JPEG's Photoshop resources, its APP13 segments' data joined, thumbnails left out
    size_t photoshop_at = 0;  // where among own_kind its segments go
    size_t held = 0;          // bytes taken, at most max_carried_metadata
    unsigned noted = 0, told = 0;  // the kinds of notes found, and those told: each at most once
};

// Reads what the file carries. Never fails: what does not frame is noted
// and left out.
void collect_metadata(const unsigned char* bytes, size_t count, image_format format, metadata* m);

// Says each note not said yet, one line each.
void tell_notes(metadata* m, const note_sink& notes);

// After the pixels have been turned upright as m->orientation says: every
// Orientation entry of the first directory and XMP's tiff:Orientation say
// 1, and EXIF's PixelXDimension and PixelYDimension trade places when the
// turn swapped width and height.
void mark_upright(metadata* m);

// The bytes an output of the format carries, put into the encoder's stream
// by *splice (which points into *out). What the format cannot carry is
// noted; what cannot be converted is dropped with a note. For BMP the
// splice stays empty.
void metadata_splice(metadata* m, image_format to, byte_buffer* out, output_splice* splice);

// The image turned and flipped as EXIF orientation 2..8 says, in a new
// block; null when memory runs out. *width and *height get the new size,
// swapped for 5..8.
heap_block oriented_pixels(const rgba_image& image, int orientation, int32_t* width, int32_t* height);

// A copy of everything *from holds, notes included; false, with *to
// emptied, when memory runs out.
bool copy_metadata(const metadata& from, metadata* to);

// The parts a host may set: each taken as collect_metadata takes it from a
// file (EXIF framed and its thumbnail link cut, an ICC profile for RGB or
// grey pixels, XMP without its thumbnails), replacing what was there; count
// 0 removes the part. Null on success, else the note's text, with *m as it
// was and *out_of_memory telling whether memory ran out.
enum class metadata_part { exif, icc, xmp };
const char* set_metadata_part(metadata* m, metadata_part part, const unsigned char* bytes, size_t count,
                              bool* out_of_memory);

// A JPEG input's quality as its quantisation tables tell it
// (jpeg_quality.h), and the format it was read from.
struct quality_estimate {
    image_format from = FMT_NONE;  // FMT_NONE: an image made in memory
    int quality = 0;               // 1..100; 0: none (not a JPEG, or its tables unread)
    bool exact = false;            // the tables are that quality's, entry for entry
};

// The JPEG quality a host asks for when it wants the input's own kept.
constexpr int quality_keep = -1;

// The sequence's host-only stages (run_pipeline calls them through a host's
// options): what only a host reaches stays out of the exports' library.
struct host_stages {
    void (*collect)(const unsigned char* bytes, size_t count, image_format format, metadata* m);
    void (*tell)(metadata* m, const note_sink& notes);
    heap_block (*orient)(const rgba_image& image, int orientation, int32_t* width, int32_t* height);
    void (*upright)(metadata* m);
    void (*splice)(metadata* m, image_format to, byte_buffer* out, output_splice* splice);
    quality_estimate (*estimate_quality)(const unsigned char* bytes, int64_t count);
    int (*kept_quality)(const quality_estimate& own, const note_sink& notes);
    const image_writers* compact_writers;
};

// The functions above and the compact writers.
extern const host_stages host_stage_table;

// What a host asks of the sequence besides the exports' behaviour.
struct host_options {
    bool keep_metadata = true;  // false: the exports' bytes (the tool's --strip)
    bool auto_orient = false;   // turn the pixels upright before the adjustment
    int jpeg_quality = 92;  // or quality_keep: the input's own
    bool compact = false;  // the same pixels in fewer bytes (the tool's --compact)
    note_sink notes;
    const host_stages* stages = &host_stage_table;
};

}  // namespace pixtune::detail
