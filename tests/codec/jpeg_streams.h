// SPDX-License-Identifier: MIT
// Baseline grey JPEG files written bit by bit, for the reader's tests: their
// own Huffman tables (each symbol's code length chosen), blocks given as the
// symbols to write, restart intervals, with the offset of every stuffed
// 0xFF and every restart marker from the start of its interval's data kept,
// so that a test can tell which positions its files reached.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace jpeg_streams {

using bytes = std::vector<unsigned char>;

// A Huffman table as (symbol, code length) pairs; codes are given in order
// of length, then of the list.
struct table {
    std::vector<std::pair<int, int>> codes;
    // the code of each symbol (-1: none) and its length
    std::vector<std::pair<unsigned, int>> assigned() const {
        std::vector<std::pair<unsigned, int>> out(256, {0u, -1});
        unsigned code = 0;
        for (int length = 1; length <= 16; ++length) {
            for (const auto& c : codes)
                if (c.second == length) out[static_cast<size_t>(c.first)] = {code++, length};
            code <<= 1;
        }
        return out;
    }
    void segment(bytes& out, int kind) const {  // DHT: kind 0 DC, 1 AC; table 0
        const size_t n = codes.size();
        const size_t length = 2 + 1 + 16 + n;
        out.insert(out.end(), {0xFF, 0xC4, static_cast<unsigned char>(length >> 8),
                               static_cast<unsigned char>(length & 255), static_cast<unsigned char>(kind << 4)});
        for (int l = 1; l <= 16; ++l)
            out.push_back(static_cast<unsigned char>(
                std::count_if(codes.begin(), codes.end(), [&](const std::pair<int, int>& c) { return c.second == l; })));
        for (int l = 1; l <= 16; ++l)
            for (const auto& c : codes)
                if (c.second == l) out.push_back(static_cast<unsigned char>(c.first));
    }
};

// A block: its DC difference from the block before (the interval's first
// from 0) and its AC coefficients as (run of zeros, value) in order; ended
// by an end-of-block code unless it reaches the 63rd.
struct block {
    int dc = 0;
    std::vector<std::pair<int, int>> ac;
};

inline int category(int v) {
    int n = 0;
    for (int a = v < 0 ? -v : v; a; a >>= 1) ++n;
    return n;
}

struct file {
    bytes data;
    std::vector<int> stuffed_at;  // offsets of stuffed 0xFF bytes in their interval's data
    std::vector<int> markers_at;  // offsets of restart markers from their interval's data
    std::vector<int> padded;      // the 1 bits that filled the last byte before each restart marker
};

class writer {
public:
    void put(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = acc_ << 1 | ((value >> i) & 1);
            if (++count_ == 8) byte();
        }
    }
    void code(const std::pair<unsigned, int>& c) { put(c.first, c.second); }
    void extra(int v, int n) { put(static_cast<unsigned>(v < 0 ? v + (1 << n) - 1 : v), n); }
    int pad() {
        int n = 0;
        for (; count_; ++n) put(1, 1);
        return n;
    }
    void marker(int m, int junk) {
        f_.padded.push_back(pad());
        for (int k = 0; k < junk; ++k) f_.data.push_back(static_cast<unsigned char>(0x35 + 40 * k));
        f_.markers_at.push_back(static_cast<int>(f_.data.size() - start_));
        f_.data.insert(f_.data.end(), {0xFF, static_cast<unsigned char>(m)});
        start_ = f_.data.size();
    }
    file& out() { return f_; }
    void begin_data() { start_ = f_.data.size(); }

private:
    void byte() {
        f_.data.push_back(static_cast<unsigned char>(acc_));
        if (acc_ == 0xFF) {
            f_.stuffed_at.push_back(static_cast<int>(f_.data.size() - 1 - start_));
            f_.data.push_back(0);
        }
        acc_ = 0;
        count_ = 0;
    }
    file f_;
    size_t start_ = 0;
    unsigned acc_ = 0;
    int count_ = 0;
};

// The file of a grey image of `blocks` (width in blocks across, as many rows
// as they fill), with quantisation table `quant` (zigzag order, 8 bits),
// and a restart interval of `restart` blocks (0: none), `junk` bytes of
// data that no block reads before each restart marker.
inline file grey(const std::vector<block>& blocks, int across, const table& dc, const table& ac,
                 const unsigned char (&quant)[64], int restart, int junk = 0) {
    writer w;
    bytes& out = w.out().data;
    const int down = static_cast<int>((blocks.size() + static_cast<size_t>(across) - 1) / static_cast<size_t>(across));
    out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});
    out.insert(out.end(), quant, quant + 64);
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<unsigned char>(down * 8 >> 8),
                           static_cast<unsigned char>(down * 8 & 255), static_cast<unsigned char>(across * 8 >> 8),
                           static_cast<unsigned char>(across * 8 & 255), 0x01, 0x01, 0x11, 0x00});
    dc.segment(out, 0);
    ac.segment(out, 1);
    if (restart)
        out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04, static_cast<unsigned char>(restart >> 8),
                               static_cast<unsigned char>(restart & 255)});
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    w.begin_data();
    const auto dcc = dc.assigned(), acc = ac.assigned();
    int m = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (restart && b > 0 && b % static_cast<size_t>(restart) == 0) {
            w.marker(0xD0 + m++ % 8, junk);
        }
        const block& k = blocks[b];
        const int t = category(k.dc);
        w.code(dcc[static_cast<size_t>(t)]);
        w.extra(k.dc, t);
        int at = 1;
        for (const auto& [run_given, v] : k.ac) {
            int run = run_given;
            while (run > 15) {
                w.code(acc[0xF0]);
                run -= 16;
                at += 16;
            }
            const int s = category(v);
            w.code(acc[static_cast<size_t>(run << 4 | s)]);
            w.extra(v, s);
            at += run + 1;
        }
        if (at < 64) w.code(acc[0x00]);
    }
    w.pad();
    out.insert(out.end(), {0xFF, 0xD9});
    return w.out();
}

}  // namespace jpeg_streams
