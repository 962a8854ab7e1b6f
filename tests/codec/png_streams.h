// SPDX-License-Identifier: MIT
// PNG files for holding the decoder's two inflates to each other: every
// colour type and bit depth the decoder reads, interlaced or not, their data
// compressed by zlib in every block kind and split over several data chunks
// (empty ones among them); deflate streams written here bit by bit where a
// compressor would never write them (distance codes 30 and 31, length codes
// 286 and 287, over-subscribed and incomplete codes, a one-codeword code and
// its unused codeword); and seeded corruptions of either. Shared by the
// tests (tests/codec/png_inflate_test.cpp) and the large sweep
// (bench/inflate_sweep.cpp).
#ifndef PIXTUNE_TESTS_CODEC_PNG_STREAMS_H
#define PIXTUNE_TESTS_CODEC_PNG_STREAMS_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../fuzz/sample_files.h"
#include "codec/png_inflate.h"
#include "stb_codec.h"

namespace png_streams {

using bytes = std::vector<unsigned char>;

// xorshift64*: the same sample on every machine.
struct seeded {
    uint64_t state;
    explicit seeded(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// ---- images ------------------------------------------------------------------

struct layout {
    int width, height, depth, colour, interlace;
};

inline int channels_of(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// The decoder's first guess of its inflated size, as it allocates the block.
inline size_t first_guess(const layout& l) {
    const size_t per_line = (static_cast<size_t>(l.width) * l.depth + 7) / 8;
    return per_line * l.height * channels_of(l.colour) + l.height;
}

// Every colour type and bit depth the decoder reads.
inline std::vector<std::pair<int, int>> colour_depths() {
    return {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
            {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
}

// The scanlines of the whole image (each Adam7 pass in turn when
// interlaced), each with a filter type 0 to 4 and its bytes: noise, flat or
// a ramp, by `style`. Filters decode whatever the bytes are.
inline bytes scanlines(const layout& l, int style, seeded& r) {
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    const int bits = l.depth * channels_of(l.colour);
    bytes raw;
    const int passes = l.interlace ? 7 : 1;
    for (int p = 0; p < passes; ++p) {
        const int w = l.interlace ? (l.width - x0[p] + dx[p] - 1) / dx[p] : l.width;
        const int h = l.interlace ? (l.height - y0[p] + dy[p] - 1) / dy[p] : l.height;
        if (w <= 0 || h <= 0) continue;
        const int row = (w * bits + 7) / 8;
        for (int y = 0; y < h; ++y) {
            raw.push_back(static_cast<unsigned char>(r.below(5)));
            for (int i = 0; i < row; ++i) {
                const unsigned v = style == 0 ? r.next() : style == 1 ? 0x5Au : static_cast<unsigned>(i * 3 + y);
                raw.push_back(static_cast<unsigned char>(v));
            }
        }
    }
    return raw;
}

// ---- zlib streams ----------------------------------------------------------

struct compression {
    int level, window_bits, mem_level, strategy;
};

inline bytes zlib_compress(const bytes& raw, const compression& c) {
    z_stream s{};
    bytes out(deflateBound(nullptr, static_cast<uLong>(raw.size())) + 64);
    if (deflateInit2(&s, c.level, Z_DEFLATED, c.window_bits, c.mem_level, c.strategy) != Z_OK) return {};
    s.next_in = const_cast<unsigned char*>(raw.data());
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return status == Z_STREAM_END ? out : bytes{};
}

// Stored, fixed and dynamic blocks, a small window, a small hash, runs only.
inline std::vector<compression> compressions() {
    return {{0, 15, 8, Z_DEFAULT_STRATEGY}, {6, 15, 8, Z_FIXED},    {9, 15, 9, Z_DEFAULT_STRATEGY},
            {1, 9, 1, Z_DEFAULT_STRATEGY},  {6, 15, 8, Z_RLE},      {6, 15, 8, Z_HUFFMAN_ONLY},
            {4, 12, 4, Z_FILTERED}};
}

// ---- deflate written bit by bit --------------------------------------------

class bit_writer {
public:
    void put(uint32_t value, int count) {
        for (int k = 0; k < count; ++k) put_bit((value >> k) & 1);
    }
    // A Huffman code: its first bit is its most significant.
    void put_code(uint32_t code, int length) {
        for (int k = length - 1; k >= 0; --k) put_bit((code >> k) & 1);
    }
    bytes finish() {
        if (used) out.push_back(current);
        used = 0;
        current = 0;
        return out;
    }

private:
    void put_bit(uint32_t bit) {
        current = static_cast<unsigned char>(current | bit << used);
        if (++used == 8) {
            out.push_back(current);
            used = 0;
            current = 0;
        }
    }
    bytes out;
    unsigned char current = 0;
    int used = 0;
};

constexpr int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One symbol of the literal/length code, with a distance for a length: the
// symbols are given as they are written, so that a test can write symbols
// no compressor would. distance_symbol -2 writes the unused codeword of a
// one-codeword distance code (a single 1 bit).
struct token {
    int symbol;
    int length_extra_value = 0, length_extra_bits = 0;
    int distance_symbol = -1;
    int distance_extra_value = 0, distance_extra_bits = 0;
};

inline token literal(int v) { return token{v}; }

inline token match(int length, int distance) {
    token t{257};
    int ls = 28;
    while (length_base[ls] > length) --ls;
    if (length == 258) ls = 28;
    t.symbol = 257 + ls;
    t.length_extra_value = length - length_base[ls];
    t.length_extra_bits = length_extra[ls];
    int ds = 29;
    while (distance_base[ds] > distance) --ds;
    t.distance_symbol = ds;
    t.distance_extra_value = distance - distance_base[ds];
    t.distance_extra_bits = distance_extra[ds];
    return t;
}

// A length symbol (no extra bits written) with a distance symbol (none).
inline token raw_symbols(int length_symbol, int distance_symbol) {
    token t{length_symbol};
    t.distance_symbol = distance_symbol;
    return t;
}

// The literals of `data`, with a repeat of the previous byte where three
// or more follow.
inline std::vector<token> tokens_of(const bytes& data) {
    std::vector<token> out;
    for (size_t i = 0; i < data.size();) {
        size_t run = 0;
        while (i > 0 && i + run < data.size() && run < 258 && data[i + run] == data[i - 1]) ++run;
        if (run >= 3) {
            out.push_back(match(static_cast<int>(run), 1));
            i += run;
        } else {
            out.push_back(literal(data[i++]));
        }
    }
    out.push_back(literal(256));
    return out;
}

// Canonical codes of code lengths.
inline std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
    int count[17] = {}, next[17] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    for (int bits = 1, code = 0; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t n = 0; n < lengths.size(); ++n) {
        if (lengths[n]) codes[n] = static_cast<uint32_t>(next[lengths[n]]++);
    }
    return codes;
}

// Lengths of a complete code over the symbols marked in `used` (a single
// symbol: one one-bit code), none for the others.
inline std::vector<int> complete_lengths(const std::vector<bool>& used) {
    int k = 0;
    for (bool u : used) k += u;
    std::vector<int> lengths(used.size(), 0);
    if (k == 0) return lengths;
    int bits = 0;
    while ((1 << bits) < k) ++bits;
    if (bits == 0) bits = 1;
    int shorter = (1 << bits) - k;  // these take one bit less
    if (k == 1) shorter = 0;
    for (size_t n = 0; n < used.size(); ++n) {
        if (!used[n]) continue;
        lengths[n] = shorter > 0 ? bits - 1 : bits;
        if (shorter > 0) --shorter;
    }
    return lengths;
}

// How a dynamic block's codes are to be damaged, or not.
struct dynamic_codes {
    int literal_count = 286;   // HLIT + 257 as written (up to 288)
    int distance_count = 30;   // HDIST + 1 as written (up to 32)
    int literal_change = 0;    // +1: one code longer (incomplete), -1: one shorter (over-subscribed)
    int distance_change = 0;
    bool incomplete_length_code = false;  // the code-length code
    bool no_end_code = false;             // symbol 256 without a code
};

inline void write_tokens(bit_writer& w, const std::vector<token>& tokens, const std::vector<int>& ll,
                         const std::vector<uint32_t>& lc, const std::vector<int>& dl,
                         const std::vector<uint32_t>& dc) {
    for (const token& t : tokens) {
        w.put_code(lc[static_cast<size_t>(t.symbol)], ll[static_cast<size_t>(t.symbol)]);
        if (t.symbol <= 256) continue;
        w.put(static_cast<uint32_t>(t.length_extra_value), t.length_extra_bits);
        if (t.distance_symbol == -2) {
            w.put(1, 1);
        } else if (t.distance_symbol >= 0) {
            w.put_code(dc[static_cast<size_t>(t.distance_symbol)], dl[static_cast<size_t>(t.distance_symbol)]);
            w.put(static_cast<uint32_t>(t.distance_extra_value), t.distance_extra_bits);
        }
    }
}

inline void fixed_block(bit_writer& w, bool final, const std::vector<token>& tokens) {
    std::vector<int> ll(288), dl(32, 5);
    for (int n = 0; n < 288; ++n) ll[static_cast<size_t>(n)] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    w.put(final, 1);
    w.put(1, 2);
    write_tokens(w, tokens, ll, canonical_codes(ll), dl, canonical_codes(dl));
}

inline void dynamic_block(bit_writer& w, bool final, const std::vector<token>& tokens, const dynamic_codes& d = {}) {
    std::vector<bool> lit_used(static_cast<size_t>(d.literal_count)), dist_used(static_cast<size_t>(d.distance_count));
    for (const token& t : tokens) {
        lit_used[static_cast<size_t>(t.symbol)] = true;
        if (t.distance_symbol >= 0) dist_used[static_cast<size_t>(t.distance_symbol)] = true;
    }
    if (d.no_end_code) lit_used[256] = false;
    std::vector<int> ll = complete_lengths(lit_used), dl = complete_lengths(dist_used);
    const auto change = [](std::vector<int>& lengths, int by) {
        for (int& l : lengths) {
            if (l && l + by >= 1 && l + by <= 15) {
                l += by;
                return;
            }
        }
    };
    if (d.literal_change) change(ll, d.literal_change);
    if (d.distance_change) change(dl, d.distance_change);
    // The code-length code: symbols 0 to 15 in four bits each (complete), or
    // in five (incomplete); no repeat codes.
    std::vector<int> cl(19, 0);
    for (int n = 0; n < 16; ++n) cl[static_cast<size_t>(n)] = d.incomplete_length_code ? 5 : 4;
    const std::vector<uint32_t> cc = canonical_codes(cl);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.put(final, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>(d.literal_count - 257), 5);
    w.put(static_cast<uint32_t>(d.distance_count - 1), 5);
    w.put(19 - 4, 4);
    for (int n : order) w.put(static_cast<uint32_t>(cl[static_cast<size_t>(n)]), 3);
    for (int l : ll) w.put_code(cc[static_cast<size_t>(l)], cl[static_cast<size_t>(l)]);
    for (int l : dl) w.put_code(cc[static_cast<size_t>(l)], cl[static_cast<size_t>(l)]);
    write_tokens(w, tokens, ll, canonical_codes(ll), dl, canonical_codes(dl));
}

// A zlib stream around a raw deflate stream: header 78 9C, the Adler-32 of
// `data` after it.
inline bytes zlib_wrap(const bytes& deflate, const bytes& data) {
    bytes z = {0x78, 0x9C};
    z.insert(z.end(), deflate.begin(), deflate.end());
    samples::put_be32(z, samples::adler32(data));
    return z;
}

// ---- files -----------------------------------------------------------------

// A palette of 256 entries (and a tRNS for some) for colour type 3.
inline std::vector<samples::png_chunk_data> palette_chunks(const layout& l, bool with_alpha) {
    if (l.colour != 3) return {};
    bytes palette;
    for (int n = 0; n < 256; ++n) {
        palette.push_back(static_cast<unsigned char>(n));
        palette.push_back(static_cast<unsigned char>(255 - n));
        palette.push_back(static_cast<unsigned char>(n * 7));
    }
    std::vector<samples::png_chunk_data> chunks = {{"PLTE", palette}};
    if (with_alpha) chunks.push_back({"tRNS", {0, 80, 160, 255, 30}});
    return chunks;
}

// The file: IHDR, the extra chunks, the stream in data chunks cut at
// `cuts` (offsets into the stream, in order; an offset repeated gives an
// empty chunk), IEND.
inline bytes png_file(const layout& l, const bytes& stream, const std::vector<size_t>& cuts,
                      const std::vector<samples::png_chunk_data>& extra = {}) {
    bytes png = samples::png_signature;
    samples::png_chunk(png, "IHDR",
                       samples::png_ihdr(static_cast<uint32_t>(l.width), static_cast<uint32_t>(l.height), l.depth,
                                         l.colour, l.interlace));
    for (const samples::png_chunk_data& c : extra) samples::png_chunk(png, c.type, c.data);
    size_t at = 0;
    for (size_t cut : cuts) {
        if (cut < at || cut > stream.size()) continue;
        samples::png_chunk(png, "IDAT", bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(cut)));
        at = cut;
    }
    samples::png_chunk(png, "IDAT", bytes(stream.begin() + static_cast<long>(at), stream.end()));
    samples::png_chunk(png, "IEND", {});
    return png;
}

// Up to three cuts, sometimes two at one place (an empty data chunk).
inline std::vector<size_t> random_cuts(size_t size, seeded& r) {
    std::vector<size_t> cuts;
    const uint32_t count = r.below(4);
    for (uint32_t k = 0; k < count; ++k) cuts.push_back(r.below(static_cast<uint32_t>(size + 1)));
    std::sort(cuts.begin(), cuts.end());
    if (!cuts.empty() && r.below(3) == 0) cuts.push_back(cuts.back());
    return cuts;
}

// One image's file before damage: its layout, extra chunks and zlib stream.
struct stream_case {
    std::string name;
    layout shape;
    std::vector<samples::png_chunk_data> extra;
    bytes stream;
    size_t inflated_size = 0;  // what the stream holds, where known
};

// The damage a seeded sample applies to a stream, one kind per copy.
enum class damage {
    flip_bit, set_byte, insert_bytes, erase_bytes, truncate, cut_trailer, extend_trailer, header, adler, count
};

inline const char* name_of(damage d) {
    static const char* names[] = {"flip bit", "set byte", "insert bytes", "erase bytes", "truncate",
                                  "cut trailer", "extend trailer", "header", "adler"};
    return names[static_cast<int>(d)];
}

inline bytes damaged(bytes s, damage d, seeded& r) {
    if (s.empty()) return s;
    const auto size = static_cast<uint32_t>(s.size());
    switch (d) {
    case damage::flip_bit: s[r.below(size)] ^= static_cast<unsigned char>(1u << r.below(8)); break;
    case damage::set_byte: s[r.below(size)] = static_cast<unsigned char>(r.next()); break;
    case damage::insert_bytes: {
        const long at = r.below(size + 1);
        bytes more(1 + r.below(4));
        for (unsigned char& c : more) c = static_cast<unsigned char>(r.next());
        s.insert(s.begin() + at, more.begin(), more.end());
        break;
    }
    case damage::erase_bytes: {
        const uint32_t at = r.below(size);
        const uint32_t n = 1 + r.below(std::min<uint32_t>(4, size - at));
        s.erase(s.begin() + at, s.begin() + at + n);
        break;
    }
    case damage::truncate: s.resize(r.below(size)); break;
    case damage::cut_trailer: s.resize(size - std::min<uint32_t>(size, 1 + r.below(6))); break;
    case damage::extend_trailer:
        for (uint32_t n = 1 + r.below(8); n > 0; --n) s.push_back(static_cast<unsigned char>(r.next()));
        break;
    case damage::header:
        s[r.below(std::min<uint32_t>(2, size))] = static_cast<unsigned char>(r.next());
        break;
    case damage::adler: s[size - 1 - r.below(std::min<uint32_t>(4, size))] ^= static_cast<unsigned char>(1 + r.below(255)); break;
    case damage::count: break;
    }
    return s;
}

// ---- decoding --------------------------------------------------------------

// What a decode gave: its pixels, or its reason.
struct outcome {
    bool decoded = false;
    int width = 0, height = 0;
    bytes pixels;
    std::string reason;
    bool operator==(const outcome& o) const {
        return decoded == o.decoded && width == o.width && height == o.height && pixels == o.pixels &&
               reason == o.reason;
    }
};

using decoder = unsigned char* (*)(const unsigned char*, int, int*, int*, const char**);

// Decodes with codec_decode_rgba or stb_decode_rgba.
inline outcome decode_with(decoder decode, const bytes& file) {
    outcome o;
    const char* reason = nullptr;
    int w = 0, h = 0;
    unsigned char* p = decode(file.data(), static_cast<int>(file.size()), &w, &h, &reason);
    o.decoded = p != nullptr;
    if (p) {
        o.width = w;
        o.height = h;
        o.pixels.assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        std::free(p);
    } else {
        o.reason = reason ? reason : "(none)";
    }
    return o;
}

// Whether zlib's answer is taken for this stream, as the decoder calls it
// with its first guess.
inline bool zlib_takes(const bytes& stream, size_t guess, int parse_header = 1) {
    bytes block(guess ? guess : 1);
    return zlib_inflate_png(stream.data(), static_cast<int>(stream.size()), block.data(), static_cast<int>(guess),
                            parse_header) >= 0;
}

}  // namespace png_streams

#endif
