// SPDX-License-Identifier: MIT
#include "metadata.h"

#include <algorithm>
#include <cstring>

#include "size_limits.h"
#include "stb_codec.h"

namespace pixtune::detail {

bool byte_buffer::append(const void* data, size_t count) {
    if (failed_) return false;
    if (count > capacity_ - size_) {
        const size_t wanted = count > SIZE_MAX / 4 - size_ ? 0 : std::max(size_ + count, capacity_ * 2 + 256);
        auto* grown = wanted ? static_cast<unsigned char*>(std::realloc(block_.get(), wanted)) : nullptr;
        if (!grown) {
            failed_ = true;
            return false;
        }
        (void)block_.release();
        block_.reset(grown);
        capacity_ = wanted;
    }
    if (count > 0) std::memcpy(block_.get() + size_, data, count);
    size_ += count;
    return true;
}

bool byte_buffer::append_byte(unsigned value) {
    const unsigned char b = static_cast<unsigned char>(value);
    return append(&b, 1);
}

bool byte_buffer::append_be16(unsigned value) {
    const unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return append(b, 2);
}

bool byte_buffer::append_be32(uint32_t value) {
    const unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return append(b, 4);
}

void byte_buffer::clear() {
    block_.reset();
    size_ = capacity_ = 0;
    failed_ = false;
}

namespace {

// ---- the kinds of notes, each said once per file ------------------------

enum note_kind : unsigned {
    note_jpeg_junk,
    note_jpeg_length,
    note_png_length,
    note_png_crc,
    note_exif,
    note_icc_parts,
    note_icc_inflate,
    note_xmp,
    note_exif_large,
    note_xmp_large,
    note_memory,
    note_bmp_profile,
    note_bmp_orientation,
    note_bmp_both,
    note_kinds
};

const char* const note_texts[note_kinds] = {
    "malformed JPEG segment: the metadata after it is dropped",
    "malformed JPEG segment dropped: its length runs past the end of the file",
    "malformed PNG chunk dropped: its length runs past the end of the file",
    "PNG metadata chunk with a wrong CRC dropped",
    "malformed EXIF dropped",
    "malformed ICC profile dropped: its parts do not make a whole",
    "malformed ICC profile dropped",
    "XMP that is malformed or too large for a JPEG segment dropped",
    "EXIF too large for a JPEG segment: dropped",
    "XMP too large for a JPEG segment: dropped",
    "metadata dropped: out of memory",
    "a BMP cannot carry the colour profile: written without it",
    "a BMP cannot carry the orientation: written as stored (--auto-orient turns it)",
    "a BMP cannot carry the colour profile and the orientation: written without them",
};

// Noted now, told with tell_notes: the notes of reading are told only once
// the image has decoded, as they do not matter for a file that fails.
void note(metadata* m, note_kind kind) { m->noted |= 1u << kind; }

bool was_noted(const metadata* m, note_kind kind) { return (m->noted & (1u << kind)) != 0; }

unsigned be16(const unsigned char* p) { return unsigned{p[0]} << 8 | p[1]; }
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool starts_with(const unsigned char* data, size_t count, const char* prefix, size_t prefix_count) {
    return count >= prefix_count && std::memcmp(data, prefix, prefix_count) == 0;
}

// The identifiers that open the segments carried (NUL included).
constexpr char exif_id[] = "Exif\0";                                    // 6 bytes with the pad
constexpr size_t exif_id_count = 6;
constexpr char xmp_id[] = "http://ns.adobe.com/xap/1.0/";               // 29 with its NUL
constexpr size_t xmp_id_count = sizeof xmp_id;
constexpr char xmp_extension_id[] = "http://ns.adobe.com/xmp/extension/";  // 35 with its NUL
constexpr size_t xmp_extension_id_count = sizeof xmp_extension_id;
constexpr char icc_id[] = "ICC_PROFILE";                                // 12 with its NUL
constexpr size_t icc_id_count = sizeof icc_id;
constexpr char xmp_keyword[] = "XML:com.adobe.xmp";                     // iTXt keyword
constexpr char icc_name[] = "ICC Profile";                              // the iCCP name written

// A JPEG segment's bytes after its length (size_limits.h).
constexpr size_t max_segment_payload = max_jpeg_segment_payload;
// The profile bytes of one APP2 part, and the most a JPEG can carry in
// max_icc_parts of them: also the bound of what an iCCP profile may inflate to.
constexpr size_t icc_part_bytes = max_segment_payload - icc_id_count - 2;
constexpr size_t max_icc_bytes = max_icc_parts * icc_part_bytes;

// ---- EXIF ----------------------------------------------------------------

unsigned tiff16(const unsigned char* p, bool big) { return big ? be16(p) : unsigned{p[1]} << 8 | p[0]; }
uint32_t tiff32(const unsigned char* p, bool big) {
    return big ? be32(p) : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Checks the TIFF header and the first directory against the structure's
// size, finds the Orientation value and cuts the link to the second
// directory (the thumbnail's): after an adjustment it would show the
// picture as it was. Nothing else is read or changed. False when the
// first directory does not lie within the structure.
bool frame_exif(metadata* m) {
    unsigned char* t = m->exif.data();
    const size_t n = m->exif.size();
    if (n < 8) return false;
    const bool big = t[0] == 'M' && t[1] == 'M';
    if (!big && !(t[0] == 'I' && t[1] == 'I')) return false;
    if (tiff16(t + 2, big) != 42) return false;
    const uint32_t ifd = tiff32(t + 4, big);
    if (ifd < 8 || ifd > n - 2) return false;
    const uint32_t entries = tiff16(t + ifd, big);
    if (uint64_t{entries} * 12 + 6 > n - ifd) return false;
    for (uint32_t k = 0; k < entries; ++k) {
        const unsigned char* e = t + ifd + 2 + 12 * k;
        // Orientation: one SHORT, its value in the entry itself.
        if (tiff16(e, big) == 0x0112 && tiff16(e + 2, big) == 3 && tiff32(e + 4, big) == 1) {
            m->orientation_at = ifd + 2 + 12 * k + 8;
            const unsigned value = tiff16(e + 8, big);
            m->orientation = value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    std::memset(t + ifd + 2 + 12 * entries, 0, 4);
    return true;
}

void take_exif(metadata* m, const unsigned char* data, size_t count) {
    if (!m->exif.empty() || was_noted(m, note_exif)) return;  // the first one counts
    if (!m->exif.append(data, count)) return note(m, note_memory);
    if (!frame_exif(m)) {
        m->exif.clear();
        m->orientation_at = 0;
        m->orientation = 1;
        note(m, note_exif);
    }
}

// ---- JPEG input ------------------------------------------------------------

struct icc_part {
    size_t at = 0, count = 0;
    bool present = false;
};

void collect_jpeg(const unsigned char* bytes, size_t count, metadata* m) {
    icc_part parts[256];
    unsigned icc_total = 0;
    bool icc_bad = false;
    size_t pos = 2;
    while (pos + 2 <= count) {
        if (bytes[pos] != 0xFF) {
            note(m, note_jpeg_junk);
            break;
        }
        const unsigned marker = bytes[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the image data: no metadata is looked for after it
        if (pos + 4 > count || be16(bytes + pos + 2) < 2 || be16(bytes + pos + 2) > count - pos - 2) {
            note(m, note_jpeg_length);
            break;
        }
        const size_t length = be16(bytes + pos + 2);
        const unsigned char* payload = bytes + pos + 4;
        const size_t payload_count = length - 2;
        if (marker == 0xE1 && starts_with(payload, payload_count, exif_id, exif_id_count)) {
            take_exif(m, payload + exif_id_count, payload_count - exif_id_count);
        } else if (marker == 0xE1 && starts_with(payload, payload_count, xmp_id, xmp_id_count)) {
            if (m->xmp.empty()) m->xmp.append(payload + xmp_id_count, payload_count - xmp_id_count);
        } else if ((marker == 0xE1 && starts_with(payload, payload_count, xmp_extension_id, xmp_extension_id_count)) ||
                   marker == 0xED || marker == 0xFE) {
            // Extended XMP, IPTC and comments: carried as they are, to a JPEG.
            m->own_kind.append(bytes + pos, 2 + length);
        } else if (marker == 0xE2 && starts_with(payload, payload_count, icc_id, icc_id_count) && !icc_bad) {
            const bool whole = payload_count >= icc_id_count + 2;
            const unsigned seq = whole ? payload[icc_id_count] : 0, total = whole ? payload[icc_id_count + 1] : 0;
            if (icc_total == 0) icc_total = total;
            if (total == 0 || total != icc_total || seq == 0 || seq > total || parts[seq].present) {
                icc_bad = true;
            } else {
                parts[seq] = icc_part{static_cast<size_t>(payload + icc_id_count + 2 - bytes),
                                      payload_count - icc_id_count - 2, true};
            }
        }
        pos += 2 + length;
    }
    for (unsigned seq = 1; seq <= icc_total && !icc_bad; ++seq) {
        if (!parts[seq].present) icc_bad = true;
    }
    if (icc_bad) {
        note(m, note_icc_parts);
        return;
    }
    for (unsigned seq = 1; seq <= icc_total; ++seq) m->icc.append(bytes + parts[seq].at, parts[seq].count);
}

// ---- PNG input -------------------------------------------------------------

bool chunk_is(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The chunks carried to a PNG as they are: colour, pixel size, text.
bool carried_as_is(const unsigned char* type) {
    static const char* const names[] = {"sRGB", "gAMA", "cHRM", "cICP", "pHYs", "tEXt", "zTXt", "iTXt"};
    for (const char* name : names) {
        if (chunk_is(type, name)) return true;
    }
    return false;
}

// The text of an iTXt chunk whose keyword is XMP's: keyword, NUL, the
// compression flag and method, the language tag and translated keyword
// each ended by a NUL, then the text.
void take_png_xmp(metadata* m, const unsigned char* data, size_t count) {
    const size_t keyword_count = sizeof xmp_keyword;  // with its NUL
    if (!m->xmp.empty() || !starts_with(data, count, xmp_keyword, keyword_count) || count < keyword_count + 2) return;
    const bool compressed = data[keyword_count] != 0;
    if (compressed && data[keyword_count + 1] != 0) return;  // no other method exists
    const unsigned char* p = data + keyword_count + 2;
    const unsigned char* end = data + count;
    for (int field = 0; field < 2; ++field) {
        const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
        if (!nul) return;
        p = static_cast<const unsigned char*>(nul) + 1;
    }
    m->xmp.append(p, static_cast<size_t>(end - p));
    m->xmp_compressed = compressed;
}

void collect_png(const unsigned char* bytes, size_t count, metadata* m) {
    size_t pos = 8;
    while (pos + 12 <= count) {
        const uint32_t length = be32(bytes + pos);
        if (length > 0x7FFFFFFFu || length > count - pos - 12) {
            note(m, note_png_length);
            return;
        }
        const unsigned char* type = bytes + pos + 4;
        const unsigned char* data = type + 4;
        pos += 12 + size_t{length};
        if (chunk_is(type, "IEND")) return;
        const bool exif = chunk_is(type, "eXIf"), icc = chunk_is(type, "iCCP");
        if (!exif && !icc && !carried_as_is(type)) continue;
        if (codec_crc32(type, static_cast<int>(length + 4)) != be32(data + length)) {
            note(m, note_png_crc);
            continue;
        }
        if (exif) {
            take_exif(m, data, length);
        } else if (icc) {
            if (m->icc.empty()) m->icc.append(data, length);
        } else {
            if (chunk_is(type, "iTXt")) take_png_xmp(m, data, length);
            m->own_kind.append(bytes + pos - 12 - length, 12 + size_t{length});
        }
    }
}

// ---- output ------------------------------------------------------------------

// One JPEG segment: marker, length, the identifier and the data. False when
// it cannot hold them.
bool append_segment(byte_buffer* out, unsigned marker, const void* id, size_t id_count, const unsigned char* data,
                    size_t count) {
    if (id_count + count > max_segment_payload) return false;
    out->append_byte(0xFF);
    out->append_byte(marker);
    out->append_be16(static_cast<unsigned>(2 + id_count + count));
    out->append(id, id_count);
    return out->append(data, count);
}

// One PNG chunk: length, type, the parts of its data, CRC.
void append_chunk(byte_buffer* out, const char* type, const unsigned char* head, size_t head_count,
                  const unsigned char* data, size_t count) {
    if (head_count + count > 0x7FFFFFFFu) return;
    const size_t start = out->size();
    out->append_be32(static_cast<uint32_t>(head_count + count));
    out->append(type, 4);
    out->append(head, head_count);
    out->append(data, count);
    if (out->failed()) return;
    out->append_be32(codec_crc32(out->data() + start + 4, static_cast<int>(4 + head_count + count)));
}

// The profile of an iCCP chunk, inflated: a name of 1 to 79 bytes, its NUL,
// method 0, then the zlib stream.
bool inflate_iccp(const byte_buffer& chunk, byte_buffer* profile) {
    const unsigned char* data = chunk.data();
    const size_t count = chunk.size();
    const void* nul = std::memchr(data, 0, std::min<size_t>(count, 80));
    if (!nul || nul == data) return false;
    const size_t header = static_cast<size_t>(static_cast<const unsigned char*>(nul) - data) + 2;
    if (header > count || data[header - 1] != 0) return false;
    heap_block block(static_cast<unsigned char*>(std::malloc(max_icc_bytes)));
    if (!block) return false;
    const int n = codec_inflate_zlib(data + header, static_cast<int>(count - header), block.get(),
                                     static_cast<int>(max_icc_bytes));
    return n > 0 && profile->append(block.get(), static_cast<size_t>(n));
}

void splice_to_jpeg(metadata* m, byte_buffer* out) {
    if (!m->exif.empty() &&
        !append_segment(out, 0xE1, exif_id, exif_id_count, m->exif.data(), m->exif.size()))
        note(m, note_exif_large);

    byte_buffer inflated;
    const byte_buffer* profile = &m->icc;
    if (m->from == FMT_PNG && !m->icc.empty()) {
        if (!inflate_iccp(m->icc, &inflated)) {
            note(m, note_icc_inflate);
            inflated.clear();
        }
        profile = &inflated;
    }
    if (!profile->empty()) {
        const size_t parts = (profile->size() + icc_part_bytes - 1) / icc_part_bytes;
        for (size_t k = 0; k < parts; ++k) {
            const size_t at = k * icc_part_bytes;
            unsigned char id[icc_id_count + 2];
            std::memcpy(id, icc_id, icc_id_count);
            id[icc_id_count] = static_cast<unsigned char>(k + 1);
            id[icc_id_count + 1] = static_cast<unsigned char>(parts);
            append_segment(out, 0xE2, id, sizeof id, profile->data() + at,
                           std::min(icc_part_bytes, profile->size() - at));
        }
    }

    byte_buffer packet;
    const byte_buffer* xmp = &m->xmp;
    if (m->xmp_compressed && !m->xmp.empty()) {
        // On the heap: a segment's worth would take most of a small thread's stack.
        const heap_block block(static_cast<unsigned char*>(std::malloc(max_segment_payload)));
        const int n = block ? codec_inflate_zlib(m->xmp.data(), static_cast<int>(m->xmp.size()), block.get(),
                                                 static_cast<int>(max_segment_payload - xmp_id_count))
                            : -1;
        if (n > 0)
            packet.append(block.get(), static_cast<size_t>(n));
        else
            note(m, block ? note_xmp : note_memory);
        xmp = &packet;
    }
    if (!xmp->empty() && !append_segment(out, 0xE1, xmp_id, xmp_id_count, xmp->data(), xmp->size()))
        note(m, note_xmp_large);

    if (m->from == FMT_JPEG) out->append(m->own_kind.data(), m->own_kind.size());
}

void splice_to_png(metadata* m, byte_buffer* out) {
    // Colour first, as the chunks before the image data must be: the
    // profile, then the rest as the input had them, then EXIF.
    if (m->from == FMT_PNG) {
        if (!m->icc.empty()) append_chunk(out, "iCCP", nullptr, 0, m->icc.data(), m->icc.size());
        out->append(m->own_kind.data(), m->own_kind.size());
    } else {
        if (!m->icc.empty()) {
            int compressed_count = 0;
            heap_block compressed(codec_deflate_zlib(m->icc.data(), static_cast<int>(m->icc.size()), &compressed_count));
            if (!compressed) return note(m, note_memory);
            unsigned char head[sizeof icc_name + 1];
            std::memcpy(head, icc_name, sizeof icc_name);  // the name and its NUL
            head[sizeof icc_name] = 0;                     // method: zlib
            append_chunk(out, "iCCP", head, sizeof head, compressed.get(), static_cast<size_t>(compressed_count));
        }
        if (!m->xmp.empty()) {
            // Keyword, uncompressed, no language, no translated keyword.
            unsigned char head[sizeof xmp_keyword + 4] = {};
            std::memcpy(head, xmp_keyword, sizeof xmp_keyword);
            append_chunk(out, "iTXt", head, sizeof head, m->xmp.data(), m->xmp.size());
        }
    }
    if (!m->exif.empty()) append_chunk(out, "eXIf", nullptr, 0, m->exif.data(), m->exif.size());
}

// The writers' headers, which the spliced bytes follow: a JPEG's start and
// its JFIF segment (20 bytes), a PNG's signature and IHDR chunk (33 bytes).
constexpr unsigned char jpeg_head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
constexpr size_t jpeg_head_count = 20;
constexpr unsigned char png_head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                      0x00, 0x00, 0x00, 0x0D, 'I',  'H', 'D', 'R'};
constexpr size_t png_head_count = 33;
// The splicing sink holds a header back on the stack (image_file.cpp).
static_assert(jpeg_head_count <= max_splice_head && png_head_count <= max_splice_head,
              "a writer's header is longer than the splicing sink holds");

}  // namespace

void collect_metadata(const unsigned char* bytes, size_t count, image_format format, metadata* m) {
    m->from = format;
    if (format == FMT_JPEG) collect_jpeg(bytes, count, m);
    if (format == FMT_PNG) collect_png(bytes, count, m);
    if (m->exif.failed() || m->icc.failed() || m->xmp.failed() || m->own_kind.failed()) {
        const unsigned noted = m->noted;
        *m = metadata{};
        m->from = format;
        m->noted = noted;
        note(m, note_memory);
    }
}

void tell_notes(metadata* m, const note_sink& notes) {
    for (unsigned kind = 0; kind < note_kinds; ++kind) {
        const unsigned bit = 1u << kind;
        if (!(m->noted & bit) || (m->told & bit)) continue;
        m->told |= bit;
        if (notes.say) notes.say(notes.context, note_texts[kind]);
    }
}

void mark_upright(metadata* m) {
    m->orientation = 1;
    if (!m->orientation_at) return;
    unsigned char* value = m->exif.data() + m->orientation_at;
    const bool big = m->exif.data()[0] == 'M';
    value[0] = big ? 0 : 1;
    value[1] = big ? 1 : 0;
}

void metadata_splice(metadata* m, image_format to, byte_buffer* out, output_splice* splice) {
    *splice = output_splice{};
    if (to == FMT_JPEG) {
        splice_to_jpeg(m, out);
        *splice = output_splice{jpeg_head_count, jpeg_head, sizeof jpeg_head, nullptr, 0};
    } else if (to == FMT_PNG) {
        splice_to_png(m, out);
        *splice = output_splice{png_head_count, png_head, sizeof png_head, nullptr, 0};
    } else {
        const bool profile = !m->icc.empty(), turned = m->orientation != 1;
        if (profile || turned) note(m, profile && turned ? note_bmp_both : profile ? note_bmp_profile : note_bmp_orientation);
        return;
    }
    if (out->failed()) {
        out->clear();
        note(m, note_memory);
    }
    splice->bytes = out->data();
    splice->count = out->size();
}

heap_block oriented_pixels(const rgba_image& image, int orientation, int32_t* width, int32_t* height) {
    const int32_t w = image.width, h = image.height;
    const bool transposed = orientation >= 5;
    const int32_t ow = transposed ? h : w, oh = transposed ? w : h;
    heap_block block(static_cast<unsigned char*>(std::malloc(size_t(w) * size_t(h) * 4)));
    if (!block) return nullptr;
    for (int32_t v = 0; v < oh; ++v) {
        for (int32_t u = 0; u < ow; ++u) {
            int32_t x = u, y = v;  // where output pixel (u, v) comes from
            switch (orientation) {
                case 2: x = w - 1 - u; break;
                case 3: x = w - 1 - u; y = h - 1 - v; break;
                case 4: y = h - 1 - v; break;
                case 5: x = v; y = u; break;
                case 6: x = v; y = h - 1 - u; break;
                case 7: x = w - 1 - v; y = h - 1 - u; break;
                case 8: x = w - 1 - v; y = u; break;
                default: break;
            }
            std::memcpy(block.get() + (size_t(v) * size_t(ow) + size_t(u)) * 4,
                        image.pixels + (size_t(y) * size_t(w) + size_t(x)) * 4, 4);
        }
    }
    *width = ow;
    *height = oh;
    return block;
}

}  // namespace pixtune::detail
