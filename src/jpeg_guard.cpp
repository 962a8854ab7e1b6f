// SPDX-License-Identifier: MIT
#include "jpeg_guard.h"

#ifndef PIXTUNE_GUARD_JPEG_DHT
#define PIXTUNE_GUARD_JPEG_DHT 1
#endif

namespace pixtune::detail {
namespace {

constexpr int no_marker = 0xFF;  // what the decoder calls "no marker found"
constexpr int marker_soi = 0xD8;
constexpr int marker_eoi = 0xD9;
constexpr int marker_sos = 0xDA;
constexpr int marker_dqt = 0xDB;
constexpr int marker_dnl = 0xDC;
constexpr int marker_dri = 0xDD;
constexpr int marker_dht = 0xC4;
constexpr int marker_com = 0xFE;

bool is_frame_header(int m) { return m == 0xC0 || m == 0xC1 || m == 0xC2; }
bool is_restart(int m) { return m >= 0xD0 && m <= 0xD7; }
bool is_app(int m) { return m >= 0xE0 && m <= 0xEF; }

// Reads the bytes as the decoder does: past the end every byte is 0.
struct byte_reader {
    const unsigned char* bytes;
    int64_t count;
    int64_t pos;

    bool at_end() const { return pos >= count; }
    int get8() { return pos < count ? bytes[pos++] : 0; }
    int get16() {
        const int high = get8();
        return (high << 8) | get8();
    }
    // A negative count, like one past the end, goes to the end.
    void skip(int64_t n) { pos = n < 0 || n >= count - pos ? count : pos + n; }
};

// The next marker: one 0xFF (else no marker), any number of fill 0xFFs, then
// the marker's code.
int next_marker(byte_reader& in) {
    int x = in.get8();
    if (x != 0xFF) return no_marker;
    while (x == 0xFF) x = in.get8();
    return x;
}

// The marker that ends the entropy-coded data of a scan: the first 0xFF
// followed, after fill bytes, by anything but 0 (a stuffed 0xFF) or a restart
// marker. no_marker when the bytes end first.
int marker_after_scan(byte_reader& in) {
    while (!in.at_end()) {
        if (in.get8() != 0xFF) continue;
        int c = in.get8();
        while (c == 0xFF) c = in.get8();
        if (c != 0 && !is_restart(c)) return c;
    }
    return no_marker;
}

// The decoder's test of a table's code lengths: no length may hold more
// codes than are left for it.
bool code_lengths_fit(const int counts[16]) {
    unsigned code = 0;
    for (int length = 1; length <= 16; ++length) {
        code += static_cast<unsigned>(counts[length - 1]);
        if (counts[length - 1] > 0 && code - 1 >= (1u << length)) return false;
        code <<= 1;
    }
    return true;
}

enum class verdict { go_on, stop, oversized };

// One DHT segment, its length already due: its tables in order.
verdict huffman_segment(byte_reader& in) {
    int left = in.get16() - 2;
    while (left > 0) {
        const int q = in.get8();
        if (q >> 4 > 1 || (q & 15) > 3) return verdict::stop;  // refused: "bad DHT header" all the same
        int counts[16];
        int symbols = 0;
        for (int& c : counts) {
            c = in.get8();
            symbols += c;
        }
        if (symbols > 256) return verdict::oversized;
        if (!code_lengths_fit(counts)) return verdict::stop;  // refused: "bad code lengths"
        in.skip(symbols);
        left -= 17 + symbols;
    }
    return left == 0 ? verdict::go_on : verdict::stop;
}

// A marker segment other than a frame header or a scan, as the decoder
// takes it.
verdict segment(byte_reader& in, int m) {
    if (m == marker_dht) return huffman_segment(in);
    if (m == marker_dri) {
        if (in.get16() != 4) return verdict::stop;
        in.skip(2);
        return verdict::go_on;
    }
    if (m == marker_dqt || is_app(m) || m == marker_com) {
        // A quantisation table segment is taken whole when it is sound; when
        // it is not, the decoder stops there and reading on finds nothing it
        // would have read.
        const int length = in.get16();
        if (length < 2) return verdict::stop;
        in.skip(length - 2);
        return verdict::go_on;
    }
    return verdict::stop;  // no marker, or one the decoder does not know
}

}  // namespace

bool jpeg_has_oversized_dht(const unsigned char* bytes, int64_t count) {
    byte_reader in{bytes, count < 0 ? 0 : count, 0};
    if (next_marker(in) != marker_soi) return false;

    // Up to the frame header, padding between segments is skipped.
    int m = next_marker(in);
    while (!is_frame_header(m)) {
        const verdict v = segment(in, m);
        if (v != verdict::go_on) return v == verdict::oversized;
        m = next_marker(in);
        while (m == no_marker) {
            if (in.at_end()) return false;
            m = next_marker(in);
        }
    }
    // A frame header shorter than its fixed fields is refused.
    const int frame_length = in.get16();
    if (frame_length < 11) return false;
    in.skip(frame_length - 2);

    // Then the scans and the segments between them, up to the end of the image.
    m = next_marker(in);
    while (m != marker_eoi) {
        if (m == marker_sos) {
            // A scan header holds at least one component.
            const int scan_length = in.get16();
            if (scan_length < 8) return false;
            in.skip(scan_length - 2);
            m = marker_after_scan(in);
            if (m == no_marker) return false;
            continue;
        }
        if (m == marker_dnl) {
            if (in.get16() != 4) return false;
            in.skip(2);
        } else {
            const verdict v = segment(in, m);
            if (v != verdict::go_on) return v == verdict::oversized;
        }
        m = next_marker(in);
    }
    return false;
}

bool jpeg_guard_refuses(const unsigned char* bytes, int64_t count) {
    return PIXTUNE_GUARD_JPEG_DHT && jpeg_has_oversized_dht(bytes, count);
}

}  // namespace pixtune::detail
