// SPDX-License-Identifier: MIT
// The compact JPEG: the default writer's coefficients, coded again by the
// scans that take the fewest bytes, each with Huffman tables made from its
// own symbol counts (compact_writer.h).
//
// The default file is written into memory first and its one scan read
// back to each component's quantised coefficients. The candidate scripts
// (the sequential scan; progressive ones: the DC coefficients whole or
// with their last bit sent later, and for each component its bands
// [1, split] and [split + 1, 63] with up to three low bits sent in later
// scans) are priced by counting their scans' symbols on a sample of the
// image's unit rows; each scan's price does not depend on the others', so
// each component takes its own cheapest bands. The chosen scans are then
// coded over the whole image, each counted once more for its tables.
// Progressive coding follows the standard's rules for spectral selection
// and successive approximation: runs of blocks with nothing left in a band
// share one end-of-band symbol, and the correction bits of a refinement
// follow the symbol they wait for.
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
    size_t frame_at = 0;               // the SOF0 marker
    size_t dht_at = 0, dht_end = 0;    // the DHT segment, replaced
    size_t scan_at = 0;                // the SOS marker
    size_t data_at = 0, data_end = 0;  // the entropy-coded bytes
    int width = 0, height = 0;
    int components = 0;
    int ids[3] = {};
    int h[3] = {}, v[3] = {};  // each component's sampling factors
    int dc[3] = {}, ac[3] = {};  // each component's tables, 0 or 1
    int unit_width = 8, unit_height = 8;
    decode_table tables[4];  // DC 0, DC 1, AC 0, AC 1
};

void read_layout(const unsigned char* f, size_t size, scan_layout* s) {
    if (size < 6 || f[0] != 0xFF || f[1] != 0xD8 || f[size - 2] != 0xFF || f[size - 1] != 0xD9) return;
    size_t pos = 2;
    int* h = s->h;
    int* v = s->v;
    int* ids = s->ids;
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
            s->frame_at = pos;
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
            s->scan_at = pos;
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

// ---- the coefficients ------------------------------------------------------

// Each component's quantised coefficients, 64 a block in zigzag order, on
// the grid of blocks the default file's units cover, and each block's mask
// of the positions that are not 0 (bit k for position k), by which the
// coders step from one such coefficient to the next. A scan of one
// component codes only the blocks that reach into the image (across x
// down); a scan of all three codes the whole grid, unit by unit.
struct coefficients {
    long units_across = 0, units_down = 0;
    int h[3] = {}, v[3] = {};
    long grid_across[3] = {}, grid_down[3] = {};
    long across[3] = {}, down[3] = {};
    int16_t* blocks[3] = {};
    uint64_t* masks[3] = {};
    ~coefficients() {
        for (int16_t* b : blocks) std::free(b);
        for (uint64_t* m : masks) std::free(m);
    }
    long index(int c, long x, long y) const { return y * grid_across[c] + x; }
    int16_t* block(int c, long x, long y) const { return blocks[c] + 64 * index(c, x, y); }
    uint64_t mask(int c, long x, long y) const { return masks[c][index(c, x, y)]; }
    // Room for the grids; false when memory runs out.
    bool allocate() {
        for (int c = 0; c < 3; ++c) {
            const size_t count = static_cast<size_t>(grid_across[c] * grid_down[c]);
            blocks[c] = static_cast<int16_t*>(codec_allocate(sizeof(int16_t) * 64 * count));
            masks[c] = static_cast<uint64_t*>(codec_allocate(sizeof(uint64_t) * count));
            if (!blocks[c] || !masks[c]) return false;
        }
        return true;
    }
};

// The positions first..last of a block's mask.
uint64_t band_mask(int first, int last) {
    return (last == 63 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1) & ~((uint64_t{1} << first) - 1);
}

int lowest(uint64_t bits) { return __builtin_ctzll(bits); }

int bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// The value of `size` bits that follow a symbol (the JPEG "extend").
int extended(uint32_t bits, int size) {
    if (size == 0) return 0;
    return bits < (uint32_t{1} << (size - 1)) ? static_cast<int>(bits) - (1 << size) + 1 : static_cast<int>(bits);
}

// v shifted right by `shift` bits, rounded down, as a decoder undoes it.
int floor_shift(int v, int shift) { return v >= 0 ? v >> shift : ~(~v >> shift); }

// The default file's coefficients; false when its scan does not read as
// its layout says, or memory runs out (out_of_memory set).
bool read_coefficients(const unsigned char* f, const scan_layout& s, coefficients* k, bool* out_of_memory) {
    k->units_across = (s.width + s.unit_width - 1) / s.unit_width;
    k->units_down = (s.height + s.unit_height - 1) / s.unit_height;
    const int hmax = s.unit_width / 8, vmax = s.unit_height / 8;
    for (int c = 0; c < 3; ++c) {
        k->h[c] = s.h[c];
        k->v[c] = s.v[c];
        k->grid_across[c] = k->units_across * s.h[c];
        k->grid_down[c] = k->units_down * s.v[c];
        const long width = (static_cast<long>(s.width) * s.h[c] + hmax - 1) / hmax;
        const long height = (static_cast<long>(s.height) * s.v[c] + vmax - 1) / vmax;
        k->across[c] = (width + 7) / 8;
        k->down[c] = (height + 7) / 8;
    }
    if (!k->allocate()) {
        *out_of_memory = true;
        return false;
    }
    bit_reader r{f + s.data_at, f + s.data_end};
    int previous[3] = {};
    for (long uy = 0; uy < k->units_down; ++uy) {
        for (long ux = 0; ux < k->units_across; ++ux) {
            for (int c = 0; c < 3; ++c) {
                const decode_table& dc = s.tables[s.dc[c]];
                const decode_table& ac = s.tables[2 + s.ac[c]];
                for (int by = 0; by < s.v[c]; ++by) {
                    for (int bx = 0; bx < s.h[c]; ++bx) {
                        const long x = ux * s.h[c] + bx, y = uy * s.v[c] + by;
                        int16_t* b = k->block(c, x, y);
                        std::memset(b, 0, 64 * sizeof *b);
                        const int size = r.symbol(dc);
                        if (size < 0 || size > 11) return false;
                        previous[c] += extended(r.take(size), size);
                        b[0] = static_cast<int16_t>(previous[c]);
                        uint64_t mask = b[0] ? 1 : 0;
                        k->masks[c][k->index(c, x, y)] = 0;
                        for (int at = 1; at < 64;) {
                            const int rs = r.symbol(ac);
                            if (rs < 0) return false;
                            const int run = rs >> 4, bits = rs & 15;
                            if (bits == 0) {
                                if (run != 15) break;  // end of block
                                at += 16;              // sixteen zeros
                                continue;
                            }
                            at += run;
                            if (at > 63) return false;
                            mask |= uint64_t{1} << at;
                            b[at++] = static_cast<int16_t>(extended(r.take(bits), bits));
                        }
                        k->masks[c][k->index(c, x, y)] = mask;
                    }
                }
            }
        }
    }
    return true;
}

// ---- coding a scan ---------------------------------------------------------

using scan = jpeg_scan;

bool sequential(const scan& s) { return s.component < 0 && s.last == 63; }

// The Huffman tables a scan uses (its slots): the sequential scan DC luma,
// DC chroma, AC luma, AC chroma; a first DC scan DC luma and chroma; a DC
// refinement none; a band one AC table.
int slots_of(const scan& s) {
    if (sequential(s)) return 4;
    if (s.component < 0) return s.high ? 0 : 3;
    return 1;
}

// Each coder hands its symbols and the bits after them to out.symbol(slot,
// symbol) and out.bits(value, count) (the low count bits of value).

template <class Sink>
void put_value(Sink& out, int slot, int run, int value) {
    const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    const int size = bit_length(magnitude);
    out.symbol(slot, run << 4 | size);
    if (size) out.bits(static_cast<uint32_t>(value < 0 ? value - 1 : value), size);
}

template <class Sink>
void code_sequential(const coefficients& k, Sink& out) {
    int previous[3] = {};
    for (long uy = 0; uy < k.units_down; ++uy) {
        for (long ux = 0; ux < k.units_across; ++ux) {
            for (int c = 0; c < 3; ++c) {
                const int dc = c ? 1 : 0, ac = c ? 3 : 2;
                for (int by = 0; by < k.v[c]; ++by) {
                    for (int bx = 0; bx < k.h[c]; ++bx) {
                        const long x = ux * k.h[c] + bx, y = uy * k.v[c] + by;
                        const int16_t* b = k.block(c, x, y);
                        put_value(out, dc, 0, b[0] - previous[c]);
                        previous[c] = b[0];
                        int next = 1;  // the position after the last one coded
                        for (uint64_t m = k.mask(c, x, y) & ~uint64_t{1}; m; m &= m - 1) {
                            const int at = lowest(m);
                            int run = at - next;
                            for (; run > 15; run -= 16) out.symbol(ac, 0xF0);
                            put_value(out, ac, run, b[at]);
                            next = at + 1;
                        }
                        if (next < 64) out.symbol(ac, 0x00);
                    }
                }
            }
        }
    }
}

template <class Sink>
void code_dc(const coefficients& k, const scan& s, Sink& out) {
    int previous[3] = {};
    for (long uy = 0; uy < k.units_down; ++uy) {
        for (long ux = 0; ux < k.units_across; ++ux) {
            for (int c = 0; c < 3; ++c) {
                for (int by = 0; by < k.v[c]; ++by) {
                    for (int bx = 0; bx < k.h[c]; ++bx) {
                        const int value = floor_shift(k.block(c, ux * k.h[c] + bx, uy * k.v[c] + by)[0], s.low);
                        if (s.high) {
                            out.bits(static_cast<uint32_t>(value) & 1, 1);
                        } else {
                            put_value(out, c, 0, value - previous[c]);
                            previous[c] = value;
                        }
                    }
                }
            }
        }
    }
}

// The longest run of blocks one end-of-band symbol may cover.
constexpr uint32_t longest_band_run = 0x7FFF;
// A refinement's correction bits held back for a run of blocks: the run
// is sent once more would be held than this.
constexpr size_t most_held_bits = 937;

template <class Sink>
void put_band_run(Sink& out, uint32_t& run) {
    if (!run) return;
    const int size = bit_length(run) - 1;
    out.symbol(0, size << 4);
    if (size) out.bits(run, size);
    run = 0;
}

template <class Sink>
void code_band_first(const coefficients& k, const scan& s, Sink& out) {
    const int c = s.component;
    const uint64_t band = band_mask(s.first, s.last);
    uint32_t band_run = 0;  // blocks whose band has nothing left to send
    for (long y = 0; y < k.down[c]; ++y) {
        for (long x = 0; x < k.across[c]; ++x) {
            const int16_t* b = k.block(c, x, y);
            int next = s.first;  // the position after the last one coded
            for (uint64_t m = k.mask(c, x, y) & band; m; m &= m - 1) {
                const int at = lowest(m);
                const int value = b[at];
                const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value) >> s.low;
                if (!magnitude) continue;  // 0 in this scan
                put_band_run(out, band_run);
                int run = at - next;
                for (; run > 15; run -= 16) out.symbol(0, 0xF0);
                const int size = bit_length(magnitude);
                out.symbol(0, run << 4 | size);
                out.bits(value < 0 ? ~magnitude : magnitude, size);
                next = at + 1;
            }
            if (next <= s.last && ++band_run == longest_band_run) put_band_run(out, band_run);
        }
    }
    put_band_run(out, band_run);
}

template <class Sink>
void code_band_refinement(const coefficients& k, const scan& s, Sink& out) {
    const int c = s.component;
    const uint64_t band = band_mask(s.first, s.last);
    uint32_t band_run = 0;
    // The correction bits of the blocks in the band run, and of the block
    // at hand since its last symbol.
    unsigned char held[most_held_bits + 64], pending[64];
    size_t held_count = 0;
    const auto put_run = [&] {
        put_band_run(out, band_run);
        for (size_t i = 0; i < held_count; ++i) out.bits(held[i], 1);
        held_count = 0;
    };
    for (long y = 0; y < k.down[c]; ++y) {
        for (long x = 0; x < k.across[c]; ++x) {
            const int16_t* b = k.block(c, x, y);
            const uint64_t nonzero = k.mask(c, x, y) & band;
            int last_new = s.first - 1;  // the last coefficient that becomes nonzero here
            for (uint64_t m = nonzero; m; m &= m - 1) {
                const int at = lowest(m);
                if ((static_cast<uint32_t>(b[at] < 0 ? -b[at] : b[at]) >> s.low) == 1) last_new = at;
            }
            int run = 0;       // positions still 0 since the last symbol
            int next = s.first;  // the position after the last one looked at
            size_t pending_count = 0;
            const auto put_pending = [&] {
                for (size_t i = 0; i < pending_count; ++i) out.bits(pending[i], 1);
                pending_count = 0;
            };
            for (uint64_t bits = nonzero; bits; bits &= bits - 1) {
                const int at = lowest(bits);
                run += at - next;
                next = at + 1;
                const uint32_t m = static_cast<uint32_t>(b[at] < 0 ? -b[at] : b[at]) >> s.low;
                if (!m) {
                    ++run;
                    continue;
                }
                for (; run > 15 && at <= last_new; run -= 16) {
                    put_run();
                    out.symbol(0, 0xF0);
                    put_pending();
                }
                if (m > 1) {  // nonzero before: one correction bit
                    pending[pending_count++] = static_cast<unsigned char>(m & 1);
                    continue;
                }
                put_run();
                out.symbol(0, run << 4 | 1);
                out.bits(b[at] < 0 ? 0 : 1, 1);
                put_pending();
                run = 0;
            }
            run += s.last + 1 - next;
            if (run || pending_count) {
                std::memcpy(held + held_count, pending, pending_count);
                held_count += pending_count;
                if (++band_run == longest_band_run || held_count > most_held_bits) put_run();
            }
        }
    }
    put_run();
}

template <class Sink>
void code_scan(const coefficients& k, const scan& s, Sink& out) {
    if (sequential(s)) {
        code_sequential(k, out);
    } else if (s.component < 0) {
        code_dc(k, s, out);
    } else if (s.high) {
        code_band_refinement(k, s, out);
    } else {
        code_band_first(k, s, out);
    }
}

// The symbols of a scan counted, and the bits after them.
struct symbol_counts {
    uint64_t frequencies[4][256] = {};
    uint64_t extra_bits = 0;
    void symbol(int slot, int symbol) { ++frequencies[slot][symbol]; }
    void bits(uint32_t, int count) { extra_bits += static_cast<uint64_t>(count); }
};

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

// The DHT segment of a scan's tables (none for a scan without any).
void put_dht(jpeg_output& out, const scan& s, const jpeg_huffman_table* tables) {
    const int slots = slots_of(s);
    if (!slots) return;
    static const unsigned char sequential_which[4] = {0x00, 0x01, 0x10, 0x11};
    static const unsigned char dc_which[3] = {0x00, 0x01, 0x02};
    static const unsigned char band_which[1] = {0x10};
    const unsigned char* which = sequential(s) ? sequential_which : s.component < 0 ? dc_which : band_which;
    size_t length = 2;
    for (int k = 0; k < slots; ++k) length += 1 + 16 + static_cast<size_t>(tables[k].symbol_count);
    const unsigned char head[4] = {0xFF, 0xC4, static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length)};
    put_bytes(out, head, 4);
    for (int k = 0; k < slots; ++k) {
        put_bytes(out, &which[k], 1);
        put_bytes(out, tables[k].counts, 16);
        put_bytes(out, tables[k].symbols, static_cast<size_t>(tables[k].symbol_count));
    }
}

void put_sos(jpeg_output& out, const scan& s, const int* ids) {
    unsigned char head[14] = {0xFF, 0xDA};
    size_t n = 4;
    const int first = s.component < 0 ? 0 : s.component, count = s.component < 0 ? 3 : 1;
    head[n++] = static_cast<unsigned char>(count);
    for (int c = first; c < first + count; ++c) {
        head[n++] = static_cast<unsigned char>(ids[c]);
        // DC and AC table: chroma's the second of each where the scan has two.
        head[n++] = static_cast<unsigned char>(c == 0 || s.component >= 0 ? 0x00 : sequential(s) ? 0x11 : c << 4);
    }
    head[n++] = static_cast<unsigned char>(s.first);
    head[n++] = static_cast<unsigned char>(s.last);
    head[n++] = static_cast<unsigned char>(s.high << 4 | s.low);
    head[2] = static_cast<unsigned char>((n - 2) >> 8);
    head[3] = static_cast<unsigned char>(n - 2);
    put_bytes(out, head, n);
}

struct symbol_writer {
    bit_writer& w;
    jpeg_codes codes[4];
    void symbol(int slot, int symbol) { w.put(codes[slot].code[symbol], codes[slot].length[symbol]); }
    void bits(uint32_t value, int count) { w.put(value & ((uint32_t{1} << count) - 1), count); }
};

// A scan's tables from its own symbols, its headers and its data.
void put_scan(jpeg_output& out, const coefficients& k, const scan& s, const int* ids) {
    symbol_counts counts;
    code_scan(k, s, counts);
    jpeg_huffman_table tables[4];
    bit_writer w{out};
    symbol_writer sink{w, {}};
    for (int t = 0; t < slots_of(s); ++t) {
        jpeg_optimal_table(counts.frequencies[t], &tables[t]);
        sink.codes[t] = canonical_codes(tables[t].counts, tables[t].symbols);
    }
    put_dht(out, s, tables);
    put_sos(out, s, ids);
    code_scan(k, s, sink);
    w.finish();
}

// ---- choosing the scans ----------------------------------------------------

// The bits of a scan with its own tables, its DHT and SOS counted.
uint64_t scan_bits(const coefficients& k, const scan& s) {
    symbol_counts counts;
    code_scan(k, s, counts);
    const int slots = slots_of(s);
    uint64_t bits = counts.extra_bits + 8 * (6 + 2 * (s.component < 0 ? 3 : 1) + (slots ? 4 : 0));
    for (int t = 0; t < slots; ++t) {
        jpeg_huffman_table table;
        jpeg_optimal_table(counts.frequencies[t], &table);
        bits += 8 * (17 + static_cast<uint64_t>(table.symbol_count));
        for (int at = 0, length = 1, left = table.counts[0]; at < table.symbol_count; ++at, --left) {
            while (left == 0) left = table.counts[length++];
            bits += counts.frequencies[t][table.symbols[at]] * static_cast<uint64_t>(length);
        }
    }
    return bits;
}

constexpr int most_scans = 24;

struct script {
    scan scans[most_scans];
    int count = 0;
    void add(const scan& s) { scans[count++] = s; }
};

// Every scan's bits, worked out once.
struct scan_prices {
    explicit scan_prices(const coefficients& of) : k(of) {}
    const coefficients& k;
    struct priced {
        scan s;
        uint64_t bits;
    };
    // More than the candidates below have (190).
    static constexpr int most_priced = 200;
    priced known[most_priced] = {};
    int count = 0;
    uint64_t of(const scan& s) {
        for (int i = 0; i < count; ++i) {
            const scan& t = known[i].s;
            if (t.component == s.component && t.first == s.first && t.last == s.last && t.high == s.high &&
                t.low == s.low)
                return known[i].bits;
        }
        const uint64_t bits = scan_bits(k, s);
        if (count < most_priced) known[count++] = {s, bits};
        return bits;
    }
    uint64_t of(const script& p) {
        uint64_t bits = 0;
        for (int i = 0; i < p.count; ++i) bits += of(p.scans[i]);
        return bits;
    }
};

// One component's bands: coefficients 1..split at `low` bits dropped (when
// split is not 0), split+1..63 at `high` bits dropped (low <= high), then
// each bit dropped sent back, the high band alone down to low.
script band_script(int c, int split, int low, int high) {
    script p;
    if (split) p.add({c, 1, split, 0, low});
    p.add({c, split + 1, 63, 0, high});
    for (int al = high - 1; al >= low && split; --al) p.add({c, split + 1, 63, al + 1, al});
    for (int al = (split ? low : high) - 1; al >= 0; --al) p.add({c, 1, 63, al + 1, al});
    return p;
}

// The scans that code k in the fewest bits among those tried: the
// sequential scan, or a progressive script (the DC coefficients whole or
// with one bit sent after; each component's own choice of bands and of
// bits sent later). Priced on `sample`, a part of k's unit rows.
script chosen_script(const coefficients& sample) {
    scan_prices prices(sample);
    script best;
    best.add({-1, 0, 63, 0, 0});
    const uint64_t sequential_bits = prices.of(best);
    script dc_whole, dc_split;
    dc_whole.add({-1, 0, 0, 0, 0});
    dc_split.add({-1, 0, 0, 0, 1});
    dc_split.add({-1, 0, 0, 1, 0});
    const script& dc = prices.of(dc_whole) <= prices.of(dc_split) ? dc_whole : dc_split;
    script progressive;
    progressive.add(dc.scans[0]);
    for (int c = 0; c < 3; ++c) {
        script component_best;
        uint64_t component_bits = UINT64_MAX;
        static const int splits[] = {0, 1, 2, 3, 5, 8};
        for (int split : splits) {
            for (int high = 0; high <= 3; ++high) {
                for (int low = split ? 0 : high; low <= high; ++low) {
                    const script p = band_script(c, split, low, high);
                    const uint64_t bits = prices.of(p);
                    if (bits < component_bits) {
                        component_bits = bits;
                        component_best = p;
                    }
                }
            }
        }
        for (int i = 0; i < component_best.count; ++i) progressive.add(component_best.scans[i]);
    }
    if (dc.count > 1) progressive.add(dc.scans[1]);
    return prices.of(progressive) < sequential_bits ? progressive : best;
}

// Every step-th unit row of k (all of them when step is 1); false when
// memory runs out.
bool sample_of(const coefficients& k, long step, coefficients* s) {
    s->units_across = k.units_across;
    s->units_down = (k.units_down + step - 1) / step;
    for (int c = 0; c < 3; ++c) {
        s->h[c] = k.h[c];
        s->v[c] = k.v[c];
        s->grid_across[c] = k.grid_across[c];
        s->grid_down[c] = s->units_down * k.v[c];
        s->across[c] = k.across[c];
        s->down[c] = s->grid_down[c];
    }
    if (!s->allocate()) return false;
    for (int c = 0; c < 3; ++c) {
        const size_t blocks = static_cast<size_t>(k.grid_across[c] * k.v[c]);  // in a unit row
        for (long u = 0; u < s->units_down; ++u) {
            std::memcpy(s->block(c, 0, u * k.v[c]), k.block(c, 0, u * step * k.v[c]), 64 * sizeof(int16_t) * blocks);
            std::memcpy(s->masks[c] + s->index(c, 0, u * k.v[c]), k.masks[c] + k.index(c, 0, u * step * k.v[c]),
                        sizeof(uint64_t) * blocks);
        }
    }
    return true;
}

// The unit rows the choice of scans is priced on: about this many luma
// blocks, or all of them.
constexpr long priced_blocks = 32768;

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
    return write_jpg_scans(fn, context, width, height, rgba, quality, nullptr, 0);
}

int write_jpg_scans(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba,
                    int quality, const jpeg_scan* scans, int scan_count) {
    memory_file file;
    if (!codec_write_jpg(memory_write, &file, width, height, rgba, quality) || file.failed) return 0;
    const unsigned char* f = file.bytes;
    scan_layout s;
    read_layout(f, file.size, &s);
    coefficients k;
    bool out_of_memory = false;
    const bool readable = s.readable && read_coefficients(f, s, &k, &out_of_memory);
    if (out_of_memory) return 0;
    jpeg_output out;
    out.write = fn;
    out.context = context;
    out.used = 0;
    if (!readable) {  // not a file this reads: it goes out as it is
        put_bytes(out, f, file.size);
        jpeg_flush(out);
        return 1;
    }
    const long luma_blocks = k.grid_across[0] * k.grid_down[0];
    const long step = luma_blocks > priced_blocks ? (luma_blocks + priced_blocks - 1) / priced_blocks : 1;
    script chosen;
    if (scans) {
        for (int i = 0; i < scan_count && i < most_scans; ++i) chosen.add(scans[i]);
    } else if (step == 1) {
        chosen = chosen_script(k);
    } else {
        coefficients sample;
        if (!sample_of(k, step, &sample)) return 0;
        chosen = chosen_script(sample);
    }
    const bool progressive = !sequential(chosen.scans[0]);
    put_bytes(out, f, s.frame_at);
    const unsigned char frame[2] = {0xFF, static_cast<unsigned char>(progressive ? 0xC2 : 0xC0)};
    put_bytes(out, frame, 2);
    put_bytes(out, f + s.frame_at + 2, s.dht_at - s.frame_at - 2);
    put_bytes(out, f + s.dht_end, s.scan_at - s.dht_end);
    for (int i = 0; i < chosen.count; ++i) put_scan(out, k, chosen.scans[i], s.ids);
    static const unsigned char end[2] = {0xFF, 0xD9};
    put_bytes(out, end, 2);
    jpeg_flush(out);
    return 1;
}

}  // namespace pixtune::detail
