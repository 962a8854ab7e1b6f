// SPDX-License-Identifier: MIT
#include "jpeg_quality.h"

#include <cstdio>
#include <cstdlib>

namespace pixtune::detail {
namespace {

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row by row) order.
constexpr int luminance_base[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int chrominance_base[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The natural position of a table's k-th entry in the file (zigzag order).
constexpr int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int marker_soi = 0xD8;
constexpr int marker_eoi = 0xD9;
constexpr int marker_sos = 0xDA;
constexpr int marker_dqt = 0xDB;
constexpr int no_table = -1;

// A frame header: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_header(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
// Markers without a length: TEM and the restarts.
bool stands_alone(int m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

struct file_tables {
    int entries[4][64];  // in file (zigzag) order
    bool defined[4] = {false, false, false, false};
    int component_table[2] = {no_table, no_table};  // the first two components'
    int components = 0;                              // 0: no frame header seen
};

// A DQT segment's tables, the segment's bytes [at, end). False when they do
// not fill it exactly or name a precision or table that does not exist.
bool read_tables(const unsigned char* bytes, int64_t at, int64_t end, file_tables* t) {
    while (at < end) {
        const int precision = bytes[at] >> 4, id = bytes[at] & 15;
        if (precision > 1 || id > 3) return false;
        const int size = precision ? 2 : 1;
        if (end - at - 1 < 64 * size) return false;
        ++at;
        for (int k = 0; k < 64; ++k, at += size)
            t->entries[id][k] = precision ? (bytes[at] << 8) | bytes[at + 1] : bytes[at];
        t->defined[id] = true;
    }
    return true;
}

// A frame header's components [at, end): the tables of the first two.
bool read_frame(const unsigned char* bytes, int64_t at, int64_t end, file_tables* t) {
    if (end - at < 6) return false;
    const int components = bytes[at + 5];
    if (components < 1 || end - at != 6 + 3 * int64_t{components}) return false;
    t->components = components;
    for (int c = 0; c < components && c < 2; ++c) t->component_table[c] = bytes[at + 6 + 3 * c + 2];
    return true;
}

// The segments up to the first scan. False when they do not frame.
bool read_segments(const unsigned char* bytes, int64_t count, file_tables* t) {
    if (count < 2 || bytes[0] != 0xFF || bytes[1] != marker_soi) return false;
    int64_t at = 2;
    bool frame_seen = false;
    for (;;) {
        if (at >= count || bytes[at] != 0xFF) return false;
        while (at < count && bytes[at] == 0xFF) ++at;  // fill bytes
        if (at >= count) return false;
        const int m = bytes[at++];
        if (m == marker_sos || m == marker_eoi) return true;
        if (stands_alone(m)) continue;
        if (count - at < 2) return false;
        const int length = (bytes[at] << 8) | bytes[at + 1];
        if (length < 2 || count - at < length) return false;
        const int64_t body = at + 2, end = at + length;
        if (m == marker_dqt && !read_tables(bytes, body, end, t)) return false;
        if (is_frame_header(m) && !frame_seen) {
            if (!read_frame(bytes, body, end, t)) return false;
            frame_seen = true;
        }
        at = end;
    }
}

// Entry of a base table at quality q, as the IJG scaling makes it.
int scaled(int base, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const int entry = (base * scale + 50) / 100;
    return entry < 1 ? 1 : entry > 255 ? 255 : entry;
}

int64_t distance(const int entries[64], const int base[64], int quality) {
    int64_t sum = 0;
    for (int k = 0; k < 64; ++k) sum += std::abs(entries[k] - scaled(base[zigzag[k]], quality));
    return sum;
}

}  // namespace

quality_estimate estimate_jpeg_quality(const unsigned char* bytes, int64_t count) {
    quality_estimate none;
    none.from = FMT_JPEG;
    file_tables t;
    if (!bytes || !read_segments(bytes, count, &t)) return none;
    // Without a frame header before the scan, the usual assignment.
    const int luminance = t.components ? t.component_table[0] : 0;
    const int chrominance = t.components ? (t.components > 1 ? t.component_table[1] : no_table) : 1;
    if (luminance < 0 || luminance > 3 || !t.defined[luminance]) return none;
    const bool with_chrominance = chrominance >= 0 && chrominance <= 3 && t.defined[chrominance];
    if (t.components > 1 && !with_chrominance) return none;

    quality_estimate best = none;
    int64_t best_distance = INT64_MAX;
    for (int q = 100; q >= 1; --q) {
        int64_t d = distance(t.entries[luminance], luminance_base, q);
        if (with_chrominance) d += distance(t.entries[chrominance], chrominance_base, q);
        if (d < best_distance) {
            best_distance = d;
            best.quality = q;
        }
    }
    best.exact = best_distance == 0;
    return best;
}

int kept_quality(const quality_estimate& own, const note_sink& notes) {
    char text[160];
    // An image made in memory is no JPEG either.
    const char* why =
        own.from != FMT_JPEG ? "the input is not a JPEG" : "the input's quantisation tables cannot be read";
    if (own.quality == 0)
        std::snprintf(text, sizeof text, "quality: no JPEG quality to keep (%s); written at 92", why);
    else
        std::snprintf(text, sizeof text,
                      "quality: the input's quantisation tables match no quality exactly; written at %d, the "
                      "nearest (an estimate)",
                      own.quality);
    if (notes.say && !(own.quality && own.exact)) notes.say(notes.context, text);
    return own.quality ? own.quality : 92;
}

}  // namespace pixtune::detail
