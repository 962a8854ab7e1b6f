// SPDX-License-Identifier: MIT
// The compact JPEG: the default writer's file, its scan coded again with
// Huffman tables made from its own symbol counts (compact_writer.h).
//
// The default file is written into memory first. Its scan is then read
// twice with the file's own tables: once to count each table's symbols,
// once to code the same symbols and the same bits that follow them with
// the new codes. What a decoder reads from the result, symbol by symbol and
// bit by bit, is what it reads from the default file; only the codes of the
// symbols differ.
#include <cstdlib>
#include <cstring>

#include "codec/compact_writer.h"
#include "codec/jpeg_writer.h"

namespace pixtune::detail {
namespace {

// ---- the optimal tables --------------------------------------------------

// A symbol beyond the 256, occurring once, whose code is dropped at the
// end: it keeps any code of all 1 bits out of the table.
constexpr int reserved_symbol = 256;
constexpr int longest_code = 16;

// ---- the default file in memory --------------------------------------------

struct memory_file {
    unsigned char* bytes = nullptr;
    size_t size = 0, capacity = 0;
    bool failed = false;
    ~memory_file() { std::free(bytes); }
};

void memory_write(void* context, void* data, int size) {
    auto* m = static_cast<memory_file*>(context);
    if (m->failed || size <= 0) return;
    const size_t count = static_cast<size_t>(size);
    if (m->capacity - m->size < count) {
        size_t capacity = m->capacity ? m->capacity : size_t{64} << 10;
        while (capacity - m->size < count) capacity *= 2;
        auto* grown = static_cast<unsigned char*>(codec_allocate(capacity));
        if (!grown) {
            m->failed = true;
            return;
        }
        if (m->size) std::memcpy(grown, m->bytes, m->size);
        std::free(m->bytes);
        m->bytes = grown;
        m->capacity = capacity;
    }
    std::memcpy(m->bytes + m->size, data, count);
    m->size += count;
}

unsigned be16(const unsigned char* p) { return unsigned{p[0]} << 8 | p[1]; }

// ---- reading the scan ------------------------------------------------------

// A table for decoding: codes of up to 9 bits by one look-up, longer ones
// by their length's range of codes.
struct decode_table {
    uint16_t fast[512];  // length << 8 | symbol; 0: longer than 9 bits
    int32_t max_code[longest_code + 2];
    int32_t first_code[longest_code + 1];
    int first_index[longest_code + 1];
    unsigned char symbols[256];
    bool present = false;
};

// The DHT data of one table (counts, then symbols) into t; the number of
// bytes it takes, or 0 when it does not frame.
size_t read_table(const unsigned char* p, size_t count, decode_table* t) {
    if (count < 16) return 0;
    size_t total = 0;
    for (int k = 0; k < 16; ++k) total += p[k];
    if (total > 256 || count < 16 + total) return 0;
    std::memset(t->fast, 0, sizeof t->fast);
    std::memcpy(t->symbols, p + 16, total);
    int32_t code = 0;
    int index = 0;
    for (int length = 1; length <= longest_code; ++length) {
        const int n = p[length - 1];
        t->first_code[length] = code;
        t->first_index[length] = index;
        for (int i = 0; i < n; ++i, ++code, ++index) {
            if (length <= 9) {
                const int spread = 1 << (9 - length);
                for (int s = 0; s < spread; ++s)
                    t->fast[(code << (9 - length)) + s] = static_cast<uint16_t>(length << 8 | t->symbols[index]);
            }
        }
        t->max_code[length] = n ? code - 1 : -1;
        if (code > (1 << length)) return 0;  // more codes than the length has
        code <<= 1;
    }
    t->max_code[longest_code + 1] = INT32_MAX;
    t->present = true;
    return 16 + total;
}

// The entropy-coded bytes, most significant bit first, their stuffed zero
// bytes taken out; past the end, zeros.
struct bit_reader {
    const unsigned char* p;
    const unsigned char* end;
    uint64_t bits = 0;  // the next bits at the top
    int count = 0;

    void fill() {
        while (count <= 56) {
            unsigned byte = 0;
            if (p < end) {
                byte = *p++;
                if (byte == 0xFF && p < end && *p == 0) ++p;
            }
            bits |= uint64_t{byte} << (56 - count);
            count += 8;
        }
    }
    uint32_t peek(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
    void skip(int n) {
        bits <<= n;
        count -= n;
    }
    // -1 for a code the table lacks.
    int symbol(const decode_table& t) {
        fill();
        const unsigned fast = t.fast[peek(9)];
        if (fast) {
            skip(fast >> 8);
            return fast & 0xFF;
        }
        const int32_t code16 = static_cast<int32_t>(peek(16));
        for (int length = 10; length <= longest_code; ++length) {
            const int32_t code = code16 >> (16 - length);
            if (code <= t.max_code[length]) {
                skip(length);
                return t.symbols[t.first_index[length] + code - t.first_code[length]];
            }
        }
        return -1;
    }
    uint32_t take(int n) {
        if (n == 0) return 0;
        fill();
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
};

// What the file says of its scan; readable is false for anything the
// default writer does not write (the file then goes out as it is).
struct scan_layout {
    bool readable = false;
    size_t dht_at = 0, dht_end = 0;  // the DHT segment, replaced
    size_t data_at = 0, data_end = 0;  // the entropy-coded bytes
    int width = 0, height = 0;
    int components = 0;
    int blocks[3] = {};      // per unit, each component's blocks
    int dc[3] = {}, ac[3] = {};  // each component's tables, 0 or 1
    int unit_width = 8, unit_height = 8;
    decode_table tables[4];  // DC 0, DC 1, AC 0, AC 1
};

void read_layout(const unsigned char* f, size_t size, scan_layout* s) {
    if (size < 6 || f[0] != 0xFF || f[1] != 0xD8 || f[size - 2] != 0xFF || f[size - 1] != 0xD9) return;
    size_t pos = 2;
    int h[3] = {}, v[3] = {}, ids[3] = {};
    bool frame = false;
    while (pos + 4 <= size) {
        if (f[pos] != 0xFF) return;
        const unsigned marker = f[pos + 1];
        const size_t length = be16(f + pos + 2);
        if (length < 2 || pos + 2 + length > size) return;
        const unsigned char* d = f + pos + 4;
        const size_t n = length - 2;
        if (marker == 0xC0) {
            if (n < 6 || d[0] != 8) return;
            s->height = static_cast<int>(be16(d + 1));
            s->width = static_cast<int>(be16(d + 3));
            s->components = d[5];
            if (s->components != 3 || n != 6 + 3u * 3 || s->width == 0 || s->height == 0) return;
            int hmax = 1, vmax = 1;
            for (int c = 0; c < 3; ++c) {
                ids[c] = d[6 + 3 * c];
                h[c] = d[7 + 3 * c] >> 4;
                v[c] = d[7 + 3 * c] & 15;
                if (h[c] < 1 || h[c] > 2 || v[c] < 1 || v[c] > 2) return;
                hmax = h[c] > hmax ? h[c] : hmax;
                vmax = v[c] > vmax ? v[c] : vmax;
            }
            for (int c = 0; c < 3; ++c) {
                if (hmax % h[c] || vmax % v[c]) return;
                s->blocks[c] = h[c] * v[c];
            }
            s->unit_width = 8 * hmax;
            s->unit_height = 8 * vmax;
            frame = true;
        } else if (marker == 0xC4) {
            if (s->dht_end) return;  // one DHT segment, as the writer has it
            s->dht_at = pos;
            s->dht_end = pos + 2 + length;
            for (size_t at = 0; at < n;) {
                const unsigned which = d[at];
                if ((which >> 4) > 1 || (which & 15) > 1) return;
                const size_t used = read_table(d + at + 1, n - at - 1, &s->tables[(which >> 4) * 2 + (which & 15)]);
                if (!used) return;
                at += 1 + used;
            }
        } else if (marker == 0xDA) {
            if (!frame || !s->dht_end || n != 1 + 2 * 3u + 3 || d[0] != 3) return;
            for (int c = 0; c < 3; ++c) {
                if (d[1 + 2 * c] != ids[c]) return;
                s->dc[c] = d[2 + 2 * c] >> 4;
                s->ac[c] = d[2 + 2 * c] & 15;
                if (s->dc[c] > 1 || s->ac[c] > 1 || !s->tables[s->dc[c]].present ||
                    !s->tables[2 + s->ac[c]].present)
                    return;
            }
            if (d[7] != 0 || d[8] != 63 || d[9] != 0) return;  // baseline: one sequential scan
            s->data_at = pos + 2 + length;
            s->data_end = size - 2;
            s->readable = true;
            return;
        } else if (marker != 0xDB && (marker < 0xE0 || marker > 0xEF)) {
            return;  // restart intervals and anything else: not the writer's
        }
        pos += 2 + length;
    }
}

// Every symbol of the scan in order, with the bits that follow it, handed
// to visit(table, symbol, bits, bit_count) (table: 0, 1 DC; 2, 3 AC).
// False when the scan does not read as the layout says.
template <class Visit>
bool each_symbol(const unsigned char* f, const scan_layout& s, Visit&& visit) {
    bit_reader r{f + s.data_at, f + s.data_end};
    const long units_across = (s.width + s.unit_width - 1) / s.unit_width;
    const long units_down = (s.height + s.unit_height - 1) / s.unit_height;
    for (long unit = 0; unit < units_across * units_down; ++unit) {
        for (int c = 0; c < 3; ++c) {
            const int dc = s.dc[c], ac = 2 + s.ac[c];
            for (int b = 0; b < s.blocks[c]; ++b) {
                const int size = r.symbol(s.tables[dc]);
                if (size < 0 || size > 11) return false;
                visit(dc, size, r.take(size), size);
                for (int k = 1; k < 64;) {
                    const int rs = r.symbol(s.tables[ac]);
                    if (rs < 0) return false;
                    const int run = rs >> 4, bits = rs & 15;
                    visit(ac, rs, r.take(bits), bits);
                    if (bits == 0) {
                        if (run != 15) break;  // end of block
                        k += 16;               // sixteen zeros
                    } else {
                        k += run + 1;
                    }
                    if (k > 64) return false;
                }
            }
        }
    }
    return true;
}

// ---- writing ---------------------------------------------------------------

void put_bytes(jpeg_output& out, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const size_t room = jpeg_chunk_size - out.used;
        const size_t piece = count < room ? count : room;
        std::memcpy(out.bytes + out.used, bytes, piece);
        out.used += piece;
        bytes += piece;
        count -= piece;
        if (out.used == jpeg_chunk_size) jpeg_flush(out);
    }
}

// Bits most significant first, each 0xFF byte followed by a stuffed zero.
struct bit_writer {
    jpeg_output& out;
    uint64_t bits = 0;
    int count = 0;

    void put(uint32_t value, int n) {
        bits = bits << n | value;
        count += n;
        while (count >= 8) {
            count -= 8;
            const auto byte = static_cast<unsigned char>(bits >> count);
            out.bytes[out.used++] = byte;
            if (byte == 0xFF) out.bytes[out.used++] = 0;
            if (out.used > jpeg_chunk_size - 8) jpeg_flush(out);
        }
    }
    // The last byte filled with 1 bits.
    void finish() {
        if (count > 0) put((1u << (8 - count)) - 1, 8 - count);
    }
};

void put_dht(jpeg_output& out, const jpeg_huffman_table* tables) {
    static const unsigned char which[4] = {0x00, 0x10, 0x01, 0x11};
    static const int order[4] = {0, 2, 1, 3};  // DC 0, AC 0, DC 1, AC 1
    size_t length = 2;
    for (int k = 0; k < 4; ++k) length += 1 + 16 + static_cast<size_t>(tables[order[k]].symbol_count);
    const unsigned char head[4] = {0xFF, 0xC4, static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length)};
    put_bytes(out, head, 4);
    for (int k = 0; k < 4; ++k) {
        const jpeg_huffman_table& t = tables[order[k]];
        put_bytes(out, &which[k], 1);
        put_bytes(out, t.counts, 16);
        put_bytes(out, t.symbols, static_cast<size_t>(t.symbol_count));
    }
}

}  // namespace

void jpeg_optimal_table(const uint64_t* frequencies, jpeg_huffman_table* table) {
    // Huffman's procedure over the symbols and the reserved one, then the
    // lengths above 16 moved up the tree, then the reserved code dropped.
    constexpr int n = reserved_symbol + 1;
    uint64_t freq[n];
    int size[n], next[n];
    bool any = false;
    for (int k = 0; k < 256; ++k) {
        freq[k] = frequencies[k];
        any = any || freq[k] != 0;
    }
    if (!any) freq[0] = 1;  // a table no symbol uses still needs a code
    freq[reserved_symbol] = 1;
    for (int k = 0; k < n; ++k) {
        size[k] = 0;
        next[k] = -1;
    }
    for (;;) {
        // The least frequent symbol, and the next least; on a tie the
        // larger symbol goes first.
        int c1 = -1, c2 = -1;
        for (int k = 0; k < n; ++k) {
            if (freq[k] && (c1 < 0 || freq[k] <= freq[c1])) c1 = k;
        }
        for (int k = 0; k < n; ++k) {
            if (freq[k] && k != c1 && (c2 < 0 || freq[k] <= freq[c2])) c2 = k;
        }
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        for (++size[c1]; next[c1] >= 0; ++size[c1]) c1 = next[c1];
        next[c1] = c2;
        for (++size[c2]; next[c2] >= 0; ++size[c2]) c2 = next[c2];
    }
    int bits[n + 1] = {};
    for (int k = 0; k < n; ++k) {
        if (size[k]) ++bits[size[k]];
    }
    // A pair of codes at the longest length gives its prefix to one of
    // them; the other takes a shorter code's place, which moves down.
    for (int length = n; length > longest_code; --length) {
        while (bits[length] > 0) {
            int j = length - 2;
            while (bits[j] == 0) --j;
            bits[length] -= 2;
            bits[length - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = longest_code;
    while (bits[longest] == 0) --longest;
    --bits[longest];  // the reserved symbol's code, the last of the longest
    for (int length = 1; length <= longest_code; ++length) table->counts[length - 1] = static_cast<unsigned char>(bits[length]);
    // The symbols by their Huffman length, which orders them as the
    // adjusted counts need: the most frequent first.
    int count = 0;
    for (int length = 1; length < n; ++length) {
        for (int k = 0; k < 256; ++k) {
            if (size[k] == length) table->symbols[count++] = static_cast<unsigned char>(k);
        }
    }
    table->symbol_count = count;
}

int write_compact_jpg(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
                      int quality) {
    memory_file file;
    if (!codec_write_jpg(memory_write, &file, width, height, rgba, quality) || file.failed) return 0;
    const unsigned char* f = file.bytes;
    scan_layout s;
    read_layout(f, file.size, &s);
    uint64_t frequencies[4][256] = {};
    const bool counted =
        s.readable && each_symbol(f, s, [&frequencies](int table, int symbol, uint32_t, int) {
            ++frequencies[table][symbol];
        });
    jpeg_output out;
    out.write = fn;
    out.context = context;
    out.used = 0;
    if (!counted) {  // not a file this reads: it goes out as it is
        put_bytes(out, f, file.size);
        jpeg_flush(out);
        return 1;
    }
    jpeg_huffman_table tables[4];
    jpeg_codes codes[4];
    for (int t = 0; t < 4; ++t) {
        jpeg_optimal_table(frequencies[t], &tables[t]);
        codes[t] = canonical_codes(tables[t].counts, tables[t].symbols);
    }
    put_bytes(out, f, s.dht_at);
    put_dht(out, tables);
    put_bytes(out, f + s.dht_end, s.data_at - s.dht_end);
    bit_writer w{out};
    each_symbol(f, s, [&w, &codes](int table, int symbol, uint32_t bits, int bit_count) {
        w.put(codes[table].code[symbol], codes[table].length[symbol]);
        if (bit_count) w.put(bits, bit_count);
    });
    w.finish();
    static const unsigned char end[2] = {0xFF, 0xD9};
    put_bytes(out, end, 2);
    jpeg_flush(out);
    return 1;
}

}  // namespace pixtune::detail
