// SPDX-License-Identifier: MIT
#include "metadata.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/compact_writer.h"
#include "jpeg_quality.h"
#include "size_limits.h"
#include "stb_codec.h"

namespace pixtune::detail {

bool byte_buffer::append(const void* data, size_t count) {
    if (failed_) return false;
    if (count > capacity_ - size_) {
        const size_t wanted = count > SIZE_MAX / 4 - size_ ? 0 : std::max(size_ + count, capacity_ * 2 + 256);
        // Through the codec's allocator, whose failures the tests can force.
        auto* grown = wanted ? static_cast<unsigned char*>(codec_allocate(wanted)) : nullptr;
        if (!grown) {
            failed_ = true;
            return false;
        }
        if (size_ > 0) std::memcpy(grown, block_.get(), size_);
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

heap_block byte_buffer::take() {
    size_ = capacity_ = 0;
    return std::move(block_);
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
    note_icc_space,
    note_icc_grey,
    note_xmp,
    note_xmp_malformed,
    note_photoshop,
    note_exif_large,
    note_exif_large_turned,
    note_xmp_large,
    note_extended_xmp,
    note_too_much,
    note_memory,
    note_icc_memory,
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
    "the colour profile is for other than RGB or grey pixels: written without it",
    "the grey colour profile has no tone curve to make it RGB: written without it",
    "XMP that is malformed or too large for a JPEG segment dropped",
    "malformed XMP dropped: a thumbnail in it does not end",
    "malformed Photoshop resources (APP13) dropped",
    "EXIF too large for a JPEG segment: dropped",
    "EXIF too large for a JPEG segment: dropped, all but its orientation",
    "XMP too large for a JPEG segment: dropped",
    "a PNG cannot carry extended XMP: written without it",
    "metadata past 32 MiB in all: the rest dropped",
    "metadata dropped: out of memory",
    "ICC profile dropped: out of memory",
    "a BMP cannot carry the colour profile: written without it",
    "a BMP cannot carry the orientation: written as stored (--auto-orient turns it)",
    "a BMP cannot carry the colour profile and the orientation: written without them",
};
static_assert(max_carried_metadata == size_t{32} << 20, "the note on max_carried_metadata names its size");

// Noted now, told with tell_notes: the notes of reading are told only once
// the image has decoded, as they do not matter for a file that fails.
void note(metadata* m, note_kind kind) { m->noted |= 1u << kind; }

bool was_noted(const metadata* m, note_kind kind) { return (m->noted & (1u << kind)) != 0; }

unsigned be16(const unsigned char* p) { return unsigned{p[0]} << 8 | p[1]; }
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void put_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

bool starts_with(const unsigned char* data, size_t count, const char* prefix, size_t prefix_count) {
    return count >= prefix_count && std::memcmp(data, prefix, prefix_count) == 0;
}

// Takes count more bytes against max_carried_metadata; false, with its
// note, when they do not fit.
bool hold(metadata* m, size_t count) {
    if (count > max_carried_metadata - m->held) {
        note(m, note_too_much);
        return false;
    }
    m->held += count;
    return true;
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
constexpr char photoshop_id[] = "Photoshop 3.0";                        // 14 with its NUL
constexpr size_t photoshop_id_count = sizeof photoshop_id;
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

constexpr unsigned tag_orientation = 0x0112, tag_exif_ifd = 0x8769, tag_pixel_x = 0xA002, tag_pixel_y = 0xA003;
constexpr unsigned type_short = 3, type_long = 4;

// A directory of the structure: where its entries start and how many there
// are; count 0 when it does not lie within the structure.
struct directory {
    uint32_t entries_at = 0, count = 0;
};

directory directory_at(const unsigned char* t, size_t n, uint32_t at, bool big) {
    if (at < 8 || n < 2 || at > n - 2) return {};
    const uint32_t count = tiff16(t + at, big);
    if (uint64_t{count} * 12 + 6 > n - at) return {};
    return {at + 2, count};
}

// An entry whose one value lies in the entry itself: a SHORT or a LONG,
// count 1.
bool single_number(const unsigned char* e, bool big) {
    const unsigned type = tiff16(e + 2, big);
    return (type == type_short || type == type_long) && tiff32(e + 4, big) == 1;
}
unsigned number_of(const unsigned char* e, bool big) {
    return tiff16(e + 2, big) == type_short ? tiff16(e + 8, big) : tiff32(e + 8, big);
}

// Checks the TIFF header and the first directory against the structure's
// size, reads the first Orientation entry (as viewers do; a later one is
// ignored by them) and cuts the link to the second directory (the
// thumbnail's): after an adjustment it would show the picture as it was.
// Nothing else is read or changed. False when the first directory does not
// lie within the structure.
bool frame_exif(metadata* m) {
    unsigned char* t = m->exif.data();
    const size_t n = m->exif.size();
    if (n < 8) return false;
    const bool big = t[0] == 'M' && t[1] == 'M';
    if (!big && !(t[0] == 'I' && t[1] == 'I')) return false;
    if (tiff16(t + 2, big) != 42) return false;
    const directory ifd0 = directory_at(t, n, tiff32(t + 4, big), big);
    if (ifd0.entries_at == 0) return false;
    for (uint32_t k = 0; k < ifd0.count; ++k) {
        const unsigned char* e = t + ifd0.entries_at + 12 * k;
        if (tiff16(e, big) != tag_orientation) continue;
        const unsigned value = single_number(e, big) ? number_of(e, big) : 0;
        m->orientation = value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        break;
    }
    std::memset(t + ifd0.entries_at + 12 * ifd0.count, 0, 4);
    return true;
}

void take_exif(metadata* m, const unsigned char* data, size_t count) {
    if (!m->exif.empty() || was_noted(m, note_exif)) return;  // the first one counts
    if (!hold(m, count)) return;
    if (!m->exif.append(data, count)) return note(m, note_memory);
    if (!frame_exif(m)) {
        m->exif.clear();
        m->orientation = 1;
        note(m, note_exif);
    }
}

// Orientation 1 in every Orientation entry of the first directory; with
// swapped, the values of PixelXDimension and PixelYDimension in the Exif
// directory trade places, each entry keeping its tag (and so the order).
void exif_upright(byte_buffer* exif, bool swapped) {
    unsigned char* t = exif->data();
    const size_t n = exif->size();
    if (n < 8) return;
    const bool big = t[0] == 'M';
    const directory ifd0 = directory_at(t, n, tiff32(t + 4, big), big);
    uint32_t exif_ifd = 0;
    for (uint32_t k = 0; k < ifd0.count; ++k) {
        unsigned char* e = t + ifd0.entries_at + 12 * k;
        const unsigned tag = tiff16(e, big);
        if (tag == tag_orientation && single_number(e, big)) {
            // SHORT: the value in the first two bytes; LONG: in all four.
            std::memset(e + 8, 0, 4);
            const bool is_short = tiff16(e + 2, big) == type_short;
            e[big ? (is_short ? 9 : 11) : 8] = 1;
        }
        if (tag == tag_exif_ifd && !exif_ifd && tiff16(e + 2, big) == type_long && tiff32(e + 4, big) == 1)
            exif_ifd = tiff32(e + 8, big);
    }
    if (!swapped || !exif_ifd) return;
    const directory sub = directory_at(t, n, exif_ifd, big);
    unsigned char *x = nullptr, *y = nullptr;
    for (uint32_t k = 0; k < sub.count; ++k) {
        unsigned char* e = t + sub.entries_at + 12 * k;
        if (!single_number(e, big)) continue;
        if (tiff16(e, big) == tag_pixel_x && !x) x = e;
        if (tiff16(e, big) == tag_pixel_y && !y) y = e;
    }
    if (x && y) std::swap_ranges(x + 2, x + 12, y + 2);
}

// The smallest EXIF that holds an orientation: a big-endian header and one
// directory of one entry.
void append_orientation_exif(byte_buffer* out, int orientation) {
    static const unsigned char head[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
    out->append(head, sizeof head);
    out->append_be16(static_cast<unsigned>(orientation));
    out->append_be16(0);
    out->append_be32(0);
}

// ---- XMP: a few names, found and changed in place -------------------------

// Where text (count bytes) first occurs in data[from, n); n when nowhere.
size_t find(const unsigned char* data, size_t n, const char* text, size_t count, size_t from) {
    if (count == 0 || n < count) return n;
    for (size_t at = from; at + count <= n;) {
        const void* hit = std::memchr(data + at, text[0], n - count + 1 - at);
        if (!hit) return n;
        at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
        if (std::memcmp(data + at, text, count) == 0) return at;
        ++at;
    }
    return n;
}

bool space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(const unsigned char* data, size_t n, size_t at) {
    while (at < n && space(data[at])) ++at;
    return at;
}

// Replaced by spaces, which XMP's RDF ignores between elements and
// attributes: the packet keeps its length.
void blank(unsigned char* data, size_t from, size_t to) { std::memset(data + from, ' ', to - from); }

// Each property `name` of the packet, as an attribute (name="value") or as
// an element (<name ...>...</name> or <name .../>): what calls `change`
// with the value's bounds (true when it changed it), or `remove` blanks the
// whole property; *changed is set when anything changed. False when an
// element does not end.
constexpr size_t max_property_name = 32;

template <class Change>
bool each_property(unsigned char* d, size_t n, const char* name, bool remove, Change change, bool* changed) {
    const size_t count = std::strlen(name);
    if (count > max_property_name) return false;
    for (size_t at = find(d, n, name, count, 0); at < n; at = find(d, n, name, count, at + 1)) {
        const size_t after = at + count;
        if (after >= n) break;
        if (at > 0 && d[at - 1] == '<') {  // an element
            if (!(space(d[after]) || d[after] == '>' || d[after] == '/')) continue;
            const size_t close = find(d, n, ">", 1, after);
            if (close == n) return false;
            if (d[close - 1] == '/') {
                if (remove) blank(d, at - 1, close + 1);
                *changed |= remove;
                continue;
            }
            char end_tag[max_property_name + 3] = "</";
            std::memcpy(end_tag + 2, name, count);
            end_tag[count + 2] = '>';
            const size_t end = find(d, n, end_tag, count + 3, close + 1);
            if (end == n) return false;
            if (remove)
                blank(d, at - 1, end + count + 3);
            *changed |= remove || change(d, close + 1, end);
            at = end + count + 2;
        } else if (at > 0 && space(d[at - 1])) {  // an attribute
            size_t p = skip_space(d, n, after);
            if (p >= n || d[p] != '=') continue;
            p = skip_space(d, n, p + 1);
            if (p >= n || (d[p] != '"' && d[p] != '\'')) continue;
            const char quote[] = {static_cast<char>(d[p]), 0};
            const size_t end = find(d, n, quote, 1, p + 1);
            if (end == n) return false;
            if (remove)
                blank(d, at, end + 1);
            *changed |= remove || change(d, p + 1, end);
            at = end;
        }
    }
    return true;
}

// A value of one digit, spaces around it allowed, becomes 1.
bool orientation_to_one(unsigned char* d, size_t from, size_t to) {
    from = skip_space(d, to, from);
    if (!(from < to && d[from] >= '2' && d[from] <= '8' && skip_space(d, to, from + 1) == to)) return false;
    d[from] = '1';
    return true;
}

bool unchanged(unsigned char*, size_t, size_t) { return false; }

// The packet's thumbnails (xmp:Thumbnails, or xap: as older writers have
// it) left out: they show the picture before the adjustment. False when
// one does not end, and the packet is not to be carried.
bool drop_xmp_thumbnails(byte_buffer* xmp, bool* changed) {
    return each_property(xmp->data(), xmp->size(), "xmp:Thumbnails", true, unchanged, changed) &&
           each_property(xmp->data(), xmp->size(), "xap:Thumbnails", true, unchanged, changed);
}

void take_xmp(metadata* m, const unsigned char* data, size_t count) {
    if (!m->xmp.empty() || was_noted(m, note_xmp_malformed)) return;
    if (!hold(m, count)) return;
    if (!m->xmp.append(data, count)) return note(m, note_memory);
    if (!drop_xmp_thumbnails(&m->xmp, &m->xmp_changed)) {
        m->xmp.clear();
        note(m, note_xmp_malformed);
    }
}

// ---- ICC profiles: one for RGB pixels -----------------------------------

// A grey profile's tag, as found in its table.
struct icc_tag {
    const unsigned char* data = nullptr;
    uint32_t size = 0;
};

// The tone curve of a 'curv' or 'para' tag, its exact bytes; 0 when it is
// neither or does not fit its tag.
size_t curve_bytes(const icc_tag& tag) {
    if (!tag.data || tag.size < 12) return 0;
    if (std::memcmp(tag.data, "curv", 4) == 0) {
        const uint64_t bytes = 12 + uint64_t{be32(tag.data + 8)} * 2;
        return bytes <= tag.size ? static_cast<size_t>(bytes) : 0;
    }
    if (std::memcmp(tag.data, "para", 4) == 0) {
        static const unsigned parameters[] = {1, 3, 4, 5, 7};
        const unsigned function = be16(tag.data + 8);
        if (function > 4) return 0;
        const size_t bytes = 12 + 4 * size_t{parameters[function]};
        return bytes <= tag.size ? bytes : 0;
    }
    return 0;
}

enum class made { profile, unusable, no_memory };

// An RGB matrix/TRC profile that shows R = G = B as the grey profile shows
// that grey: each channel's curve is the grey curve (kTRC), and the
// primaries add up to the D50 white the grey's PCS value is scaled to, so
// that a neutral's XYZ is the curve's value times D50 for either profile.
// The primaries are sRGB's (adapted to D50), so that colours an adjustment
// adds show as colours. The header is the grey profile's with the colour
// space, class and ID changed; the white point, chromatic adaptation,
// description and copyright are copied. A grey profile whose PCS is not
// XYZ, that has tables (A2B, D2B) which a renderer prefers to its curve,
// or whose tags do not lie within it, is unusable.
made rgb_from_grey(const unsigned char* p, size_t n, byte_buffer* out) {
    const uint32_t declared = be32(p);
    if (declared < 132 || declared > n || std::memcmp(p + 20, "XYZ ", 4) != 0) return made::unusable;
    const uint32_t count = be32(p + 128);
    if (count > (declared - 132) / 12) return made::unusable;
    icc_tag curve, white, adaptation, description, copyright;
    for (uint32_t k = 0; k < count; ++k) {
        const unsigned char* e = p + 132 + 12 * k;
        const uint32_t at = be32(e + 4), size = be32(e + 8);
        if (at > declared || size > declared - at) return made::unusable;
        if (std::memcmp(e, "A2B", 3) == 0 || std::memcmp(e, "D2B", 3) == 0) return made::unusable;
        const icc_tag tag{p + at, size};
        icc_tag* slot = std::memcmp(e, "kTRC", 4) == 0   ? &curve
                        : std::memcmp(e, "wtpt", 4) == 0 ? &white
                        : std::memcmp(e, "chad", 4) == 0 ? &adaptation
                        : std::memcmp(e, "desc", 4) == 0 ? &description
                        : std::memcmp(e, "cprt", 4) == 0 ? &copyright
                                                         : nullptr;
        if (slot && !slot->data) *slot = tag;
    }
    const size_t curve_count = curve_bytes(curve);
    if (curve_count == 0) return made::unusable;
    // The tags copied lie apart in a profile as written: together they
    // cannot be more than the whole, however a table may point them.
    if (uint64_t{curve_count} + description.size + copyright.size + 64 > declared) return made::unusable;

    // The D50 white in s15Fixed16 (as ICC's header has it), and sRGB's
    // primaries adapted to it, blue taking what red and green leave.
    const uint32_t d50[3] = {0xF6D6, 0x10000, 0xD32D};
    const uint32_t red[3] = {0x6FA2, 0x38F5, 0x0390}, green[3] = {0x6299, 0xB785, 0x18DA};
    const uint32_t blue[3] = {d50[0] - red[0] - green[0], d50[1] - red[1] - green[1], d50[2] - red[2] - green[2]};
    unsigned char xyz[3][20] = {}, white_point[20] = {};
    const uint32_t* const columns[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
        std::memcpy(xyz[c], "XYZ ", 4);
        for (int k = 0; k < 3; ++k) put_be32(xyz[c] + 8 + 4 * k, columns[c][k]);
    }
    std::memcpy(white_point, "XYZ ", 4);
    for (int k = 0; k < 3; ++k) put_be32(white_point + 8 + 4 * k, d50[k]);

    struct written {
        char signature[5];
        const unsigned char* data;
        size_t size;
    };
    written tags[12] = {
        {"rXYZ", xyz[0], 20}, {"gXYZ", xyz[1], 20}, {"bXYZ", xyz[2], 20},
        {"rTRC", curve.data, curve_count}, {"gTRC", curve.data, curve_count}, {"bTRC", curve.data, curve_count},
        {"wtpt", white_point, 20},
    };
    size_t tag_count = 7;
    if (white.data && white.size >= 20 && std::memcmp(white.data, "XYZ ", 4) == 0) tags[6].data = white.data;
    if (adaptation.data && adaptation.size >= 44 && std::memcmp(adaptation.data, "sf32", 4) == 0)
        tags[tag_count++] = {"chad", adaptation.data, 44};
    if (description.data && description.size >= 8) tags[tag_count++] = {"desc", description.data, description.size};
    if (copyright.data && copyright.size >= 8) tags[tag_count++] = {"cprt", copyright.data, copyright.size};

    // Header, table, then each tag's data on a four-byte boundary; the
    // three curves share one copy, as ICC allows.
    unsigned char header[128];
    std::memcpy(header, p, 128);
    if (std::memcmp(header + 12, "scnr", 4) != 0) std::memcpy(header + 12, "mntr", 4);
    std::memcpy(header + 16, "RGB ", 4);
    std::memset(header + 84, 0, 16);  // the profile ID: not computed
    size_t at = 132 + 12 * tag_count;
    uint32_t offsets[12] = {};
    for (size_t k = 0; k < tag_count; ++k) {
        if (k == 4 || k == 5) {
            offsets[k] = offsets[3];
            continue;
        }
        offsets[k] = static_cast<uint32_t>(at);
        at += (tags[k].size + 3) / 4 * 4;
    }
    put_be32(header, static_cast<uint32_t>(at));
    out->append(header, sizeof header);
    out->append_be32(static_cast<uint32_t>(tag_count));
    for (size_t k = 0; k < tag_count; ++k) {
        out->append(tags[k].signature, 4);
        out->append_be32(offsets[k]);
        out->append_be32(static_cast<uint32_t>(tags[k].size));
    }
    static const unsigned char zeros[3] = {};
    for (size_t k = 0; k < tag_count; ++k) {
        if (k == 4 || k == 5) continue;
        out->append(tags[k].data, tags[k].size);
        out->append(zeros, (4 - tags[k].size % 4) % 4);
    }
    return out->failed() ? made::no_memory : made::profile;
}

// The profile kept only when it describes the RGB(A) pixels written: an
// RGB one as it is, a grey one made RGB, any other dropped with its note.
void fit_profile(metadata* m) {
    if (m->icc.empty()) return;
    if (m->icc.size() < 132) {
        note(m, note_icc_inflate);
    } else if (std::memcmp(m->icc.data() + 16, "RGB ", 4) == 0) {
        return;
    } else if (std::memcmp(m->icc.data() + 16, "GRAY", 4) == 0) {
        byte_buffer rgb;
        const made result = rgb_from_grey(m->icc.data(), m->icc.size(), &rgb);
        if (result == made::profile && hold(m, rgb.size())) {
            m->icc = std::move(rgb);
            m->icc_chunk.clear();
            return;
        }
        if (result != made::profile) note(m, result == made::no_memory ? note_icc_memory : note_icc_grey);
    } else {
        note(m, note_icc_space);
    }
    m->icc.clear();
    m->icc_chunk.clear();
}

// The profile of an iCCP chunk, inflated: a name of 1 to 79 bytes, its NUL,
// method 0, then the zlib stream.
void inflate_iccp(metadata* m, const unsigned char* data, size_t count) {
    const void* nul = std::memchr(data, 0, std::min<size_t>(count, 80));
    const size_t header = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - data) + 2 : 0;
    if (!nul || nul == data || header > count || data[header - 1] != 0) return note(m, note_icc_inflate);
    heap_block block(static_cast<unsigned char*>(codec_allocate(max_icc_bytes)));
    if (!block) return note(m, note_icc_memory);
    const int n = codec_inflate_zlib(data + header, static_cast<int>(count - header), block.get(),
                                     static_cast<int>(max_icc_bytes));
    if (n <= 0) return note(m, note_icc_inflate);
    if (!hold(m, static_cast<size_t>(n))) return;
    if (!m->icc.append(block.get(), static_cast<size_t>(n)) || !m->icc_chunk.append(data, count)) {
        m->icc.clear();
        m->icc_chunk.clear();
        note(m, note_icc_memory);
    }
}

// ---- Photoshop resources (APP13) -----------------------------------------

constexpr unsigned resource_thumbnail_old = 0x0409, resource_thumbnail = 0x040C;

// Each resource: "8BIM", a 16-bit ID, a Pascal name padded to an even
// length, a 32-bit size and the data, padded to an even length (the last
// one's pad may be missing, and zeros may follow it). The thumbnails are
// left out, the others kept in order. False when the block does not frame.
bool drop_photoshop_thumbnails(byte_buffer* block) {
    unsigned char* d = block->data();
    const size_t n = block->size();
    size_t at = 0, kept = 0;
    while (at < n) {
        if (n - at < 12) {
            while (at < n && d[at] == 0) ++at;
            if (at < n) return false;
            break;
        }
        if (std::memcmp(d + at, "8BIM", 4) != 0) return false;
        const unsigned id = be16(d + at + 4);
        const size_t name = (size_t{d[at + 6]} + 2) / 2 * 2;
        if (name + 10 > n - at) return false;
        const size_t size = be32(d + at + 6 + name);
        if (size > n - at - 10 - name) return false;
        const size_t whole = std::min(10 + name + size + size % 2, n - at);
        if (id != resource_thumbnail_old && id != resource_thumbnail) {
            std::memmove(d + kept, d + at, whole);
            kept += whole;
        }
        at += whole;
    }
    block->shrink(kept);
    return true;
}

// ---- JPEG input ------------------------------------------------------------

struct icc_part {
    size_t at = 0, count = 0;
    bool present = false;
};

// A segment carried as it is to a JPEG.
void take_own_kind(metadata* m, const unsigned char* segment, size_t count) {
    if (hold(m, count)) m->own_kind.append(segment, count);
}

void collect_jpeg(const unsigned char* bytes, size_t count, metadata* m) {
    icc_part parts[256];
    unsigned icc_total = 0;
    bool icc_bad = false, photoshop_seen = false;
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
            take_xmp(m, payload + xmp_id_count, payload_count - xmp_id_count);
        } else if (marker == 0xED && starts_with(payload, payload_count, photoshop_id, photoshop_id_count)) {
            // The resources, which may run on from one segment into the
            // next: joined, and written back where the first one was.
            if (!photoshop_seen) m->photoshop_at = m->own_kind.size();
            photoshop_seen = true;
            if (hold(m, payload_count - photoshop_id_count))
                m->photoshop.append(payload + photoshop_id_count, payload_count - photoshop_id_count);
        } else if (marker == 0xE1 && starts_with(payload, payload_count, xmp_extension_id, xmp_extension_id_count)) {
            m->extended_xmp = true;
            take_own_kind(m, bytes + pos, 2 + length);
        } else if (marker == 0xED || marker == 0xFE) {
            // Other IPTC and comments: carried as they are, to a JPEG.
            take_own_kind(m, bytes + pos, 2 + length);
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
    if (!m->photoshop.failed() && !drop_photoshop_thumbnails(&m->photoshop)) {
        m->photoshop.clear();
        note(m, note_photoshop);
    }
    for (unsigned seq = 1; seq <= icc_total && !icc_bad; ++seq) {
        if (!parts[seq].present) icc_bad = true;
    }
    if (icc_bad) {
        note(m, note_icc_parts);
        return;
    }
    size_t icc_count = 0;
    for (unsigned seq = 1; seq <= icc_total; ++seq) icc_count += parts[seq].count;
    if (icc_total == 0 || !hold(m, icc_count)) return;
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
// each ended by a NUL, then the text, inflated (to at most what is left of
// max_carried_metadata) when compressed. False when it is not the packet
// (another keyword, a second packet, a chunk that does not frame): the
// chunk is then carried as it is.
bool take_png_xmp(metadata* m, const unsigned char* data, size_t count) {
    const size_t keyword_count = sizeof xmp_keyword;  // with its NUL
    if (!m->xmp.empty() || was_noted(m, note_xmp) || was_noted(m, note_xmp_malformed) ||
        !starts_with(data, count, xmp_keyword, keyword_count) || count < keyword_count + 2)
        return false;
    const bool compressed = data[keyword_count] != 0;
    if (compressed && data[keyword_count + 1] != 0) return false;  // no other method exists
    const unsigned char* p = data + keyword_count + 2;
    const unsigned char* end = data + count;
    for (int field = 0; field < 2; ++field) {
        const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
        if (!nul) return false;
        p = static_cast<const unsigned char*>(nul) + 1;
    }
    m->xmp_compressed = compressed;
    if (!compressed) {
        take_xmp(m, p, static_cast<size_t>(end - p));
        return true;
    }
    const size_t room = std::min<size_t>(max_carried_metadata - m->held, INT32_MAX);
    heap_block block(static_cast<unsigned char*>(codec_allocate(room)));
    if (!block) {
        note(m, note_memory);
        return true;
    }
    const int n = codec_inflate_zlib(p, static_cast<int>(end - p), block.get(), static_cast<int>(room));
    if (n <= 0)
        note(m, note_xmp);
    else
        take_xmp(m, block.get(), static_cast<size_t>(n));
    return true;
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
            if (m->icc.empty() && !was_noted(m, note_icc_inflate) && !was_noted(m, note_icc_memory))
                inflate_iccp(m, data, length);
        } else if (chunk_is(type, "iTXt") && take_png_xmp(m, data, length)) {
            // Carried as it came while the packet stays as it came.
            m->xmp_chunk_at = m->own_kind.size();
            m->own_kind.append(bytes + pos - 12 - length, 12 + size_t{length});
            m->xmp_chunk_count = m->own_kind.size() - m->xmp_chunk_at;
        } else {
            take_own_kind(m, bytes + pos - 12 - length, 12 + size_t{length});
        }
    }
}

// ---- output ------------------------------------------------------------------

bool fits_segment(size_t id_count, size_t count) { return id_count + count <= max_segment_payload; }

// One JPEG segment: marker, length, the identifier and the data, which fit
// it (a failed allocation is the buffer's to remember).
void append_segment(byte_buffer* out, unsigned marker, const void* id, size_t id_count, const unsigned char* data,
                    size_t count) {
    out->append_byte(0xFF);
    out->append_byte(marker);
    out->append_be16(static_cast<unsigned>(2 + id_count + count));
    out->append(id, id_count);
    out->append(data, count);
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

// A PNG chunk of deflated data after its head; false when memory runs out.
bool append_deflated_chunk(byte_buffer* out, const char* type, const unsigned char* head, size_t head_count,
                           const byte_buffer& data) {
    int compressed_count = 0;
    heap_block compressed(codec_deflate_zlib(data.data(), static_cast<int>(data.size()), &compressed_count));
    if (!compressed) return false;
    append_chunk(out, type, head, head_count, compressed.get(), static_cast<size_t>(compressed_count));
    return true;
}

void splice_to_jpeg(metadata* m, byte_buffer* out) {
    if (!m->exif.empty() && fits_segment(exif_id_count, m->exif.size())) {
        append_segment(out, 0xE1, exif_id, exif_id_count, m->exif.data(), m->exif.size());
    } else if (!m->exif.empty()) {
        // The orientation at least, so that the picture shows as it did.
        if (m->orientation != 1) {
            byte_buffer small;
            append_orientation_exif(&small, m->orientation);
            append_segment(out, 0xE1, exif_id, exif_id_count, small.data(), small.size());
            note(m, small.failed() ? note_memory : note_exif_large_turned);
        } else {
            note(m, note_exif_large);
        }
    }

    if (!m->icc.empty()) {
        const size_t parts = (m->icc.size() + icc_part_bytes - 1) / icc_part_bytes;
        for (size_t k = 0; k < parts; ++k) {
            const size_t at = k * icc_part_bytes;
            unsigned char id[icc_id_count + 2];
            std::memcpy(id, icc_id, icc_id_count);
            id[icc_id_count] = static_cast<unsigned char>(k + 1);
            id[icc_id_count + 1] = static_cast<unsigned char>(parts);
            append_segment(out, 0xE2, id, sizeof id, m->icc.data() + at, std::min(icc_part_bytes, m->icc.size() - at));
        }
    }

    if (!m->xmp.empty() && fits_segment(xmp_id_count, m->xmp.size()))
        append_segment(out, 0xE1, xmp_id, xmp_id_count, m->xmp.data(), m->xmp.size());
    else if (!m->xmp.empty())
        note(m, note_xmp_large);

    if (m->from == FMT_JPEG) {
        out->append(m->own_kind.data(), m->photoshop_at);
        const size_t part = max_segment_payload - photoshop_id_count;
        for (size_t at = 0; at < m->photoshop.size(); at += part)
            append_segment(out, 0xED, photoshop_id, photoshop_id_count, m->photoshop.data() + at,
                           std::min(part, m->photoshop.size() - at));
        out->append(m->own_kind.data() + m->photoshop_at, m->own_kind.size() - m->photoshop_at);
    }
}

void splice_to_png(metadata* m, byte_buffer* out) {
    // Colour first, as the chunks before the image data must be: the
    // profile, then the rest as the input had them, XMP, then EXIF.
    if (!m->icc_chunk.empty()) {
        append_chunk(out, "iCCP", nullptr, 0, m->icc_chunk.data(), m->icc_chunk.size());
    } else if (!m->icc.empty()) {
        unsigned char head[sizeof icc_name + 1];
        std::memcpy(head, icc_name, sizeof icc_name);  // the name and its NUL
        head[sizeof icc_name] = 0;                     // method: zlib
        if (!append_deflated_chunk(out, "iCCP", head, sizeof head, m->icc)) note(m, note_icc_memory);
    }
    // A PNG's own XMP chunk stays in its place among the others, as it came
    // or, when the packet changed, made anew.
    const bool own_packet = m->from == FMT_PNG && m->xmp_chunk_count > 0;
    const size_t before = own_packet ? m->xmp_chunk_at : m->own_kind.size();
    const size_t after = own_packet ? before + m->xmp_chunk_count : before;
    if (m->from == FMT_PNG) out->append(m->own_kind.data(), before);
    if (m->from == FMT_JPEG && m->extended_xmp) {
        // What the packet says of its extension no longer holds.
        bool changed = false;
        if (!each_property(m->xmp.data(), m->xmp.size(), "xmpNote:HasExtendedXMP", true, unchanged, &changed)) {
            m->xmp.clear();
            note(m, note_xmp_malformed);
        }
        note(m, note_extended_xmp);
    }
    if (own_packet && !m->xmp.empty() && !m->xmp_changed) {
        out->append(m->own_kind.data() + before, after - before);
    } else if (!m->xmp.empty()) {
        // Keyword, the compression flag and method, no language, no
        // translated keyword.
        unsigned char head[sizeof xmp_keyword + 4] = {};
        std::memcpy(head, xmp_keyword, sizeof xmp_keyword);
        head[sizeof xmp_keyword] = m->xmp_compressed ? 1 : 0;
        if (!m->xmp_compressed)
            append_chunk(out, "iTXt", head, sizeof head, m->xmp.data(), m->xmp.size());
        else if (!append_deflated_chunk(out, "iTXt", head, sizeof head, m->xmp))
            note(m, note_memory);
    }
    if (m->from == FMT_PNG) out->append(m->own_kind.data() + after, m->own_kind.size() - after);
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

bool copy_buffer(const byte_buffer& from, byte_buffer* to) {
    to->clear();
    return from.empty() || to->append(from.data(), from.size());
}

// The files of the same pixels in fewer bytes (the tool's --compact).
const image_writers compact_writers = {write_compact_jpg, write_compact_png, write_compact_bmp};

// The first note a scratch record took, or the note of memory.
const char* first_note(const metadata& m) {
    for (unsigned kind = 0; kind < note_kinds; ++kind) {
        if (m.noted & (1u << kind)) return note_texts[kind];
    }
    return note_texts[note_memory];
}

}  // namespace

bool copy_metadata(const metadata& from, metadata* to) {
    to->from = from.from;
    to->orientation = from.orientation;
    to->xmp_compressed = from.xmp_compressed;
    to->xmp_changed = from.xmp_changed;
    to->xmp_chunk_at = from.xmp_chunk_at;
    to->xmp_chunk_count = from.xmp_chunk_count;
    to->extended_xmp = from.extended_xmp;
    to->photoshop_at = from.photoshop_at;
    to->held = from.held;
    to->noted = from.noted;
    to->told = from.told;
    if (copy_buffer(from.exif, &to->exif) && copy_buffer(from.icc, &to->icc) &&
        copy_buffer(from.icc_chunk, &to->icc_chunk) && copy_buffer(from.xmp, &to->xmp) &&
        copy_buffer(from.own_kind, &to->own_kind) && copy_buffer(from.photoshop, &to->photoshop))
        return true;
    *to = metadata{};
    return false;
}

const char* set_metadata_part(metadata* m, metadata_part part, const unsigned char* bytes, size_t count,
                              bool* out_of_memory) {
    *out_of_memory = false;
    if (count > max_carried_metadata) return note_texts[note_too_much];
    metadata scratch;
    if (part == metadata_part::exif) {
        // JPEG's identifier, as some hosts keep it before the structure.
        if (starts_with(bytes, count, exif_id, exif_id_count)) {
            bytes += exif_id_count;
            count -= exif_id_count;
        }
        if (count == 0) {
            m->exif.clear();
            m->orientation = 1;
            return nullptr;
        }
        if (!scratch.exif.append(bytes, count)) return *out_of_memory = true, note_texts[note_memory];
        if (!frame_exif(&scratch)) return note_texts[note_exif];
        m->exif = std::move(scratch.exif);
        m->orientation = scratch.orientation;
        return nullptr;
    }
    if (part == metadata_part::icc) {
        if (count > 0) {
            if (!scratch.icc.append(bytes, count)) return *out_of_memory = true, note_texts[note_memory];
            fit_profile(&scratch);
            if (scratch.icc.empty()) {
                *out_of_memory = (scratch.noted & (1u << note_icc_memory)) != 0;
                return first_note(scratch);
            }
        }
        m->icc = std::move(scratch.icc);
        m->icc_chunk.clear();
        return nullptr;
    }
    if (count > 0) {
        if (!scratch.xmp.append(bytes, count)) return *out_of_memory = true, note_texts[note_memory];
        bool changed = false;
        if (!drop_xmp_thumbnails(&scratch.xmp, &changed)) return note_texts[note_xmp_malformed];
    }
    m->xmp = std::move(scratch.xmp);
    m->xmp_changed = true;  // a PNG's own chunk is made anew
    return nullptr;
}

const host_stages host_stage_table = {collect_metadata, tell_notes,    oriented_pixels,       mark_upright,
                                      metadata_splice,  estimate_jpeg_quality, kept_quality, &compact_writers};

void collect_metadata(const unsigned char* bytes, size_t count, image_format format, metadata* m) {
    m->from = format;
    if (format == FMT_JPEG) collect_jpeg(bytes, count, m);
    if (format == FMT_PNG) collect_png(bytes, count, m);
    if (m->exif.failed() || m->icc.failed() || m->icc_chunk.failed() || m->xmp.failed() || m->own_kind.failed() ||
        m->photoshop.failed()) {
        const unsigned noted = m->noted;
        *m = metadata{};
        m->from = format;
        m->noted = noted;
        note(m, note_memory);
        return;
    }
    fit_profile(m);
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
    const bool swapped = m->orientation >= 5;
    m->orientation = 1;
    exif_upright(&m->exif, swapped);
    each_property(m->xmp.data(), m->xmp.size(), "tiff:Orientation", false, orientation_to_one, &m->xmp_changed);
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
