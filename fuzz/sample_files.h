// SPDX-License-Identifier: MIT
// Small image files built byte by byte, for the fuzzer's seed corpus and the
// malformed-file tests: PNG chunks over zlib stored blocks with computed
// checksums, BMP headers, and a progressive JPEG whose entropy-coded data is
// written here bit by bit. No encoder is involved, so each file holds exactly
// the layout it is named for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace samples {

using bytes = std::vector<unsigned char>;

inline void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline void put_be16(bytes& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
inline void put_be32(bytes& out, uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}
inline void put_le16(bytes& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put_le32(bytes& out, uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}

// ---- PNG ------------------------------------------------------------------

inline uint32_t crc32(const unsigned char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

inline uint32_t adler32(const bytes& data) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

const bytes png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Length, type, data and the CRC over type and data.
inline void png_chunk(bytes& png, const std::string& type, const bytes& data) {
    put_be32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    append(png, data);
    put_be32(png, crc32(png.data() + start, png.size() - start));
}

inline bytes png_ihdr(uint32_t width, uint32_t height, int depth, int colour_type, int interlace) {
    bytes d;
    put_be32(d, width);
    put_be32(d, height);
    d.push_back(static_cast<unsigned char>(depth));
    d.push_back(static_cast<unsigned char>(colour_type));
    d.push_back(0);  // deflate
    d.push_back(0);  // adaptive filtering
    d.push_back(static_cast<unsigned char>(interlace));
    return d;
}

// A zlib stream of stored (uncompressed) blocks.
inline bytes zlib_stored(const bytes& raw) {
    bytes z = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z.push_back(at + n == raw.size() ? 1 : 0);
        put_le16(z, static_cast<uint32_t>(n));
        put_le16(z, static_cast<uint32_t>(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < raw.size());
    put_be32(z, adler32(raw));
    return z;
}

// Scanlines with filter type 0: height rows of row_bytes bytes each.
inline bytes png_rows(int height, int row_bytes, const std::function<unsigned char(int y, int i)>& byte_at) {
    bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int i = 0; i < row_bytes; ++i) raw.push_back(byte_at(y, i));
    }
    return raw;
}

// The seven Adam7 passes of an 8-bit image of `channels` samples per pixel,
// each pass's rows with filter type 0.
inline bytes png_adam7_rows(int width, int height, int channels,
                            const std::function<unsigned char(int x, int y, int c)>& sample) {
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    bytes raw;
    for (int pass = 0; pass < 7; ++pass) {
        if (x0[pass] >= width) continue;  // an empty pass has no rows at all
        for (int y = y0[pass]; y < height; y += dy[pass]) {
            raw.push_back(0);
            for (int x = x0[pass]; x < width; x += dx[pass]) {
                for (int c = 0; c < channels; ++c) raw.push_back(sample(x, y, c));
            }
        }
    }
    return raw;
}

struct png_chunk_data {
    std::string type;
    bytes data;
};

// Signature, IHDR, the extra chunks (PLTE, tRNS, ...), one IDAT of the raw
// scanlines in stored blocks, IEND.
inline bytes png_file(uint32_t width, uint32_t height, int depth, int colour_type, int interlace,
                      const bytes& raw, const std::vector<png_chunk_data>& extra = {}) {
    bytes png = png_signature;
    png_chunk(png, "IHDR", png_ihdr(width, height, depth, colour_type, interlace));
    for (const png_chunk_data& c : extra) png_chunk(png, c.type, c.data);
    png_chunk(png, "IDAT", zlib_stored(raw));
    png_chunk(png, "IEND", {});
    return png;
}

// ---- BMP ------------------------------------------------------------------

// A BMP with the 40-byte info header: palette entries as B, G, R, 0; the
// three colour masks after the header when compression is 3 (bit fields);
// pixel rows as given (bottom row first when height > 0, each padded to four
// bytes by the caller).
inline bytes bmp_file(int32_t width, int32_t height, int bits, uint32_t compression, const bytes& palette,
                      const bytes& pixels, const std::vector<uint32_t>& masks = {}) {
    const uint32_t offset = 14 + 40 + static_cast<uint32_t>(4 * masks.size() + palette.size());
    bytes bmp = {'B', 'M'};
    put_le32(bmp, offset + static_cast<uint32_t>(pixels.size()));
    put_le32(bmp, 0);
    put_le32(bmp, offset);
    put_le32(bmp, 40);
    put_le32(bmp, static_cast<uint32_t>(width));
    put_le32(bmp, static_cast<uint32_t>(height));
    put_le16(bmp, 1);
    put_le16(bmp, static_cast<uint32_t>(bits));
    put_le32(bmp, compression);
    put_le32(bmp, static_cast<uint32_t>(pixels.size()));
    put_le32(bmp, 2835);
    put_le32(bmp, 2835);
    put_le32(bmp, static_cast<uint32_t>(palette.size() / 4));
    put_le32(bmp, 0);
    for (uint32_t m : masks) put_le32(bmp, m);
    append(bmp, palette);
    append(bmp, pixels);
    return bmp;
}

// Rows bottom first, each of row_bytes bytes from byte_at(y, i) (y counted
// from the top), padded with zeros to a multiple of four.
inline bytes bmp_rows(int height, int row_bytes, const std::function<unsigned char(int y, int i)>& byte_at) {
    bytes out;
    const int padded = (row_bytes + 3) / 4 * 4;
    for (int y = height - 1; y >= 0; --y) {
        for (int i = 0; i < padded; ++i) out.push_back(i < row_bytes ? byte_at(y, i) : 0);
    }
    return out;
}

// ---- JPEG -----------------------------------------------------------------

// A marker segment: FF, the marker, the length (its own two bytes included)
// and the payload.
inline bytes jpeg_segment(int marker, const bytes& payload) {
    bytes s = {0xFF, static_cast<unsigned char>(marker)};
    put_be16(s, static_cast<uint32_t>(payload.size() + 2));
    append(s, payload);
    return s;
}

// A DHT payload of one table: class (0 DC, 1 AC), id, the sixteen code-length
// counts and the symbols.
inline bytes dht_table(int table_class, int id, const bytes& counts, const bytes& symbols) {
    bytes t = {static_cast<unsigned char>(table_class << 4 | id)};
    append(t, counts);
    append(t, symbols);
    return t;
}

// Segments whose tables do not end where their length does, on which the
// JPEG decoder fails without a reason of its own: a DQT segment of one table
// and ten bytes more (read as the start of a second table running past the
// segment), and a DHT segment whose length ends before its table's second
// symbol.
inline bytes dqt_segment_overlong() {
    bytes payload(65 + 10, 0);
    for (size_t k = 1; k <= 64; ++k) payload[k] = 1;  // 8-bit table 0 of ones
    return jpeg_segment(0xDB, payload);
}
inline bytes dht_segment_cut() {
    bytes counts(16, 0);
    counts[1] = 2;
    bytes segment = jpeg_segment(0xC4, dht_table(1, 3, counts, {1, 2}));
    --segment[3];  // the low byte of the length
    return segment;
}

// Entropy-coded data, most significant bit first, a 0 stuffed after every
// 0xFF, the last byte filled with 1 bits.
class bit_writer {
public:
    void put(uint32_t value, int count) {
        for (int k = count - 1; k >= 0; --k) {
            acc_ = static_cast<uint32_t>(acc_ << 1 | (value >> k & 1));
            if (++bits_ == 8) emit();
        }
    }
    bytes finish() {
        while (bits_ != 0) put(1, 1);
        return out_;
    }

private:
    void emit() {
        const auto byte = static_cast<unsigned char>(acc_);
        out_.push_back(byte);
        if (byte == 0xFF) out_.push_back(0);
        acc_ = 0;
        bits_ = 0;
    }
    bytes out_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// A DC difference as JPEG codes it: the size category and its extra bits.
inline void put_dc_difference(bit_writer& w, int diff) {
    int magnitude = std::abs(diff), category = 0;
    while (magnitude >> category) ++category;
    w.put(static_cast<uint32_t>(category), 4);  // the DC table below codes category c as c in 4 bits
    if (category > 0) {
        const int extra = diff > 0 ? diff : diff + (1 << category) - 1;
        w.put(static_cast<uint32_t>(extra), category);
    }
}

// A progressive single-component (grey) JPEG of blocks_x by blocks_y blocks
// of 8 x 8 pixels, each block flat. dc[k] is block k's DC coefficient in
// raster order; the DC quantiser is 8, so block k decodes to 128 + dc[k]
// (clamped to 0..255). Four scans, each coefficient band sent in two steps
// of successive approximation: the DC coefficients without their lowest bit,
// the AC coefficients without theirs (all zero: every block ends at once),
// the DC refinement bits, and the AC refinement (again only ends of blocks).
inline bytes progressive_grey_jpeg(int blocks_x, int blocks_y, const std::vector<int>& dc) {
    bytes jpeg = {0xFF, 0xD8};
    bytes dqt = {0x00, 8};
    dqt.insert(dqt.end(), 63, 1);
    append(jpeg, jpeg_segment(0xDB, dqt));
    bytes sof = {8};
    put_be16(sof, static_cast<uint32_t>(blocks_y * 8));
    put_be16(sof, static_cast<uint32_t>(blocks_x * 8));
    append(sof, {1, 1, 0x11, 0});
    append(jpeg, jpeg_segment(0xC2, sof));
    // DC table 0: categories 0..11, all with 4-bit codes, so category c is c.
    bytes dc_counts(16, 0), dc_symbols;
    dc_counts[3] = 12;
    for (unsigned char c = 0; c < 12; ++c) dc_symbols.push_back(c);
    append(jpeg, jpeg_segment(0xC4, dht_table(0, 0, dc_counts, dc_symbols)));
    // AC table 0: the end of block (run 0, size 0) alone, coded as one 0 bit.
    bytes ac_counts(16, 0);
    ac_counts[0] = 1;
    append(jpeg, jpeg_segment(0xC4, dht_table(1, 0, ac_counts, {0x00})));

    auto scan = [&jpeg](int start, int end, int approx, const bytes& data) {
        append(jpeg, jpeg_segment(0xDA, {1, 1, 0x00, static_cast<unsigned char>(start),
                                         static_cast<unsigned char>(end), static_cast<unsigned char>(approx)}));
        append(jpeg, data);
    };
    const size_t blocks = static_cast<size_t>(blocks_x) * static_cast<size_t>(blocks_y);
    {
        bit_writer w;
        int previous = 0;
        for (size_t k = 0; k < blocks; ++k) {
            const int high = dc[k] >> 1;  // the point transform: an arithmetic shift
            put_dc_difference(w, high - previous);
            previous = high;
        }
        scan(0, 0, 0x01, w.finish());
    }
    {
        bit_writer w;
        for (size_t k = 0; k < blocks; ++k) w.put(0, 1);
        scan(1, 63, 0x01, w.finish());
    }
    {
        bit_writer w;
        for (size_t k = 0; k < blocks; ++k) w.put(static_cast<uint32_t>(dc[k] & 1), 1);
        scan(0, 0, 0x10, w.finish());
    }
    {
        bit_writer w;
        for (size_t k = 0; k < blocks; ++k) w.put(0, 1);
        scan(1, 63, 0x10, w.finish());
    }
    append(jpeg, {0xFF, 0xD9});
    return jpeg;
}

// ---- headers of formats the library does not take -------------------------

struct foreign_header {
    const char* name;
    bytes content;
};

// The first bytes of GIF, TGA, PSD, PNM and HDR files, each a whole small
// image that the decoder itself would read.
inline std::vector<foreign_header> foreign_headers() {
    std::vector<foreign_header> out;
    // GIF89a, 1 x 1, a two-colour table, one image of one pixel.
    out.push_back({"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255,
                           0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B}});
    // TGA, uncompressed true colour, 1 x 1, 24 bits.
    out.push_back({"tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 10, 20, 30}});
    // PSD, version 1, 3 channels, 1 x 1, 8 bits, RGB, raw data.
    bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    put_be32(psd, 1);
    put_be32(psd, 1);
    append(psd, {0, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30});
    out.push_back({"psd", psd});
    const std::string pnm = "P6\n1 1\n255\n\x0a\x14\x1e";
    out.push_back({"pnm", bytes(pnm.begin(), pnm.end())});
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x81";
    out.push_back({"hdr", bytes(hdr.begin(), hdr.end())});
    return out;
}

// ---- metadata: EXIF, ICC profiles, XMP, as phones and editors write them ----

inline void put16(bytes& b, uint32_t v, bool big) { big ? put_be16(b, v) : put_le16(b, v); }
inline void put32(bytes& b, uint32_t v, bool big) { big ? put_be32(b, v) : put_le32(b, v); }
inline void put_text(bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

// The data of a PNG iTXt chunk that holds an XMP packet: XMP's keyword,
// uncompressed, no language tag, no translated keyword, then the packet.
inline bytes xmp_itxt(const std::string& packet) {
    bytes t;
    put_text(t, std::string("XML:com.adobe.xmp\0\0\0\0\0", 22));
    put_text(t, packet);
    return t;
}

inline std::string xmp_packet() {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>4</xmp:Rating>"
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// How an EXIF structure is made wrong.
enum class exif_fault { none, thumbnail_out_of_range, first_directory_out_of_range };

// An EXIF structure (TIFF) with Make and Orientation in its first
// directory, and a second directory pointing to a thumbnail within it.
inline bytes exif_tiff(int orientation, bool big, const bytes& thumbnail, exif_fault fault = exif_fault::none) {
    bytes t;
    put_text(t, big ? "MM" : "II");
    put16(t, 42, big);
    put32(t, fault == exif_fault::first_directory_out_of_range ? 0x00FFFFF0u : 8u, big);
    // IFD0 at 8: two entries, then the link to IFD1.
    const uint32_t make_at = 8 + 2 + 2 * 12 + 4;
    const uint32_t ifd1_at = make_at + 8;
    put16(t, 2, big);
    put16(t, 0x010F, big);  // Make, ASCII, 8 bytes elsewhere
    put16(t, 2, big);
    put32(t, 8, big);
    put32(t, make_at, big);
    put16(t, 0x0112, big);  // Orientation, SHORT, 1
    put16(t, 3, big);
    put32(t, 1, big);
    put16(t, static_cast<uint32_t>(orientation), big);
    put16(t, 0, big);
    put32(t, fault == exif_fault::thumbnail_out_of_range ? 0x7FFFFF00u : ifd1_at, big);
    put_text(t, std::string("Pixtune", 8));
    // IFD1: the thumbnail's offset and length.
    const uint32_t thumb_at = ifd1_at + 2 + 2 * 12 + 4;
    put16(t, 2, big);
    put16(t, 0x0201, big);
    put16(t, 4, big);
    put32(t, 1, big);
    put32(t, thumb_at, big);
    put16(t, 0x0202, big);
    put16(t, 4, big);
    put32(t, 1, big);
    put32(t, static_cast<uint32_t>(thumbnail.size()), big);
    put32(t, 0, big);
    append(t, thumbnail);
    return t;
}

// An ICC profile of the colour space and PCS given ("GRAY", "XYZ "...), its
// version (0x02100000, 0x04300000) and tags in that order, each data on a
// four-byte boundary.
inline bytes icc_profile_of(const std::string& space, const std::string& pcs, uint32_t version,
                            const std::vector<std::pair<std::string, bytes>>& tags) {
    bytes table, data;
    const uint32_t data_at = 128 + 4 + 12 * static_cast<uint32_t>(tags.size());
    for (const auto& t : tags) {
        put_text(table, t.first);
        put_be32(table, data_at + static_cast<uint32_t>(data.size()));
        put_be32(table, static_cast<uint32_t>(t.second.size()));
        append(data, t.second);
        while (data.size() % 4) data.push_back(0);
    }
    bytes p;
    put_be32(p, data_at + static_cast<uint32_t>(data.size()));
    put_text(p, "none");
    put_be32(p, version);
    put_text(p, "mntr" + space + pcs);
    for (int k = 0; k < 6; ++k) put_be16(p, k == 0 ? 2024 : 1);
    put_text(p, "acsp");
    p.resize(68, 0);
    put_be32(p, 0x0000F6D6);  // the D50 illuminant
    put_be32(p, 0x00010000);
    put_be32(p, 0x0000D32D);
    p.resize(128, 0);
    put_be32(p, static_cast<uint32_t>(tags.size()));
    append(p, table);
    append(p, data);
    return p;
}

// Tag data: an XYZ value, a tone curve of 16-bit samples, a parametric
// curve of function 0 to 4 and its s15Fixed16 parameters, a v2 description.
inline bytes icc_xyz(uint32_t x, uint32_t y, uint32_t z) {
    bytes t;
    put_text(t, "XYZ ");
    put_be32(t, 0);
    put_be32(t, x);
    put_be32(t, y);
    put_be32(t, z);
    return t;
}
inline bytes icc_curve(const std::vector<uint16_t>& samples) {
    bytes t;
    put_text(t, "curv");
    put_be32(t, 0);
    put_be32(t, static_cast<uint32_t>(samples.size()));
    for (uint16_t v : samples) put_be16(t, v);
    return t;
}
inline bytes icc_parametric(unsigned function, const std::vector<uint32_t>& parameters) {
    bytes t;
    put_text(t, "para");
    put_be32(t, 0);
    put_be16(t, function);
    put_be16(t, 0);
    for (uint32_t v : parameters) put_be32(t, v);
    return t;
}
inline bytes icc_description(const std::string& text) {
    bytes t;
    put_text(t, "desc");
    put_be32(t, 0);
    put_be32(t, static_cast<uint32_t>(text.size() + 1));
    put_text(t, text);
    t.push_back(0);
    t.resize(t.size() + 8 + 2 + 1 + 67, 0);  // no Unicode, no ScriptCode description
    return t;
}

// A small ICC v2 display profile: the header, a 'desc' tag with the
// description and, to make it as large as wanted, a private tag of padding.
inline bytes icc_profile(const std::string& description, size_t padding) {
    bytes pad;
    put_text(pad, "zzzz");
    put_be32(pad, 0);
    for (size_t k = 0; k < padding; ++k) pad.push_back(static_cast<unsigned char>(k * 7));
    return icc_profile_of("RGB ", "XYZ ", 0x02100000, {{"desc", icc_description(description)}, {"zzzz", pad}});
}

// A grey profile whose tone curve is gamma (a parametric curve, v4) or a
// table of 256 samples of x^gamma (v2).
inline bytes grey_icc_profile(double gamma, bool parametric) {
    std::vector<std::pair<std::string, bytes>> tags = {{"desc", icc_description("grey test")},
                                                       {"wtpt", icc_xyz(0xF351, 0x10000, 0x116CC)}};
    if (parametric) {
        tags.push_back({"kTRC", icc_parametric(0, {static_cast<uint32_t>(gamma * 65536 + 0.5)})});
    } else {
        std::vector<uint16_t> samples;
        for (int k = 0; k < 256; ++k) samples.push_back(static_cast<uint16_t>(std::pow(k / 255.0, gamma) * 65535 + 0.5));
        tags.push_back({"kTRC", icc_curve(samples)});
    }
    return icc_profile_of("GRAY", "XYZ ", parametric ? 0x04300000u : 0x02100000u, tags);
}

// Photoshop's image resources, as an APP13 segment after "Photoshop 3.0\0"
// holds them: "8BIM", the ID, an empty name padded to two bytes, the size
// and the data padded to an even length.
inline bytes photoshop_resource(unsigned id, const bytes& data) {
    bytes r;
    put_text(r, "8BIM");
    put_be16(r, id);
    put_be16(r, 0);
    put_be32(r, static_cast<uint32_t>(data.size()));
    append(r, data);
    if (r.size() % 2) r.push_back(0);
    return r;
}

// An EXIF structure as an editor may leave it: Orientation entries in the
// first directory (viewers take the first), then a link to an Exif
// directory with the pixel dimensions, PixelXDimension a SHORT and
// PixelYDimension a LONG.
inline bytes exif_with(const std::vector<int>& orientations, bool big, uint32_t width, uint32_t height) {
    bytes t;
    // One entry of one SHORT (3) or LONG (4), its value in the entry.
    const auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
        put16(t, tag, big);
        put16(t, type, big);
        put32(t, 1, big);
        type == 3 ? put16(t, value, big), put16(t, 0, big) : put32(t, value, big);
    };
    put_text(t, big ? "MM" : "II");
    put16(t, 42, big);
    put32(t, 8, big);
    const uint32_t count = static_cast<uint32_t>(orientations.size()) + 1;
    put16(t, count, big);
    for (int o : orientations) entry(0x0112, 3, static_cast<uint32_t>(o));
    entry(0x8769, 4, 8 + 2 + 12 * count + 4);
    put32(t, 0, big);
    put16(t, 2, big);
    entry(0xA002, 3, width);
    entry(0xA003, 4, height);
    put32(t, 0, big);
    return t;
}

// A JPEG segment opened by an identifier ("Exif\0\0", "ICC_PROFILE\0").
inline bytes jpeg_segment(int marker, const std::string& id, const bytes& data) {
    bytes payload(id.begin(), id.end());
    append(payload, data);
    return jpeg_segment(marker, payload);
}

// The APP2 parts of a profile, each at most 65519 bytes of it; part
// drop_part (from 1) left out.
inline bytes icc_segments(const bytes& profile, size_t drop_part = 0) {
    const size_t part = 65519;
    const size_t parts = (profile.size() + part - 1) / part;
    bytes out;
    for (size_t k = 0; k < parts; ++k) {
        if (k + 1 == drop_part) continue;
        bytes data = {static_cast<unsigned char>(k + 1), static_cast<unsigned char>(parts)};
        data.insert(data.end(), profile.begin() + static_cast<long>(k * part),
                    profile.begin() + static_cast<long>(std::min(profile.size(), (k + 1) * part)));
        append(out, jpeg_segment(0xE2, std::string("ICC_PROFILE\0", 12), data));
    }
    return out;
}

// A JPEG of stb_image_write (its SOI and JFIF segment come first: 20
// bytes) with the segments after them.
inline bytes jpeg_with(const bytes& plain, const bytes& segments) {
    bytes out(plain.begin(), plain.begin() + 20);
    append(out, segments);
    out.insert(out.end(), plain.begin() + 20, plain.end());
    return out;
}

// A JPEG of stb_image_write as a phone writes it: EXIF, XMP, a profile in
// parts (icc_segments), IPTC and a comment before the plain file's own.
inline bytes phone_jpeg(const bytes& plain, const bytes& exif, const bytes& icc_parts) {
    bytes segments = jpeg_segment(0xE1, std::string("Exif\0\0", 6), exif);
    bytes xmp;
    put_text(xmp, xmp_packet());
    append(segments, jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), xmp));
    append(segments, icc_parts);
    append(segments, jpeg_segment(0xED, std::string("Photoshop 3.0\0", 14),
                                  bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0}));
    bytes comment;
    put_text(comment, "a comment");
    append(segments, jpeg_segment(0xFE, "", comment));
    return jpeg_with(plain, segments);
}

// A PNG of stb_image_write with the chunks after its IHDR (33 bytes in).
inline bytes png_with(const bytes& plain, const bytes& chunks) {
    bytes out(plain.begin(), plain.begin() + 33);
    append(out, chunks);
    out.insert(out.end(), plain.begin() + 33, plain.end());
    return out;
}

}  // namespace samples
