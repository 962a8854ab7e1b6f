// SPDX-License-Identifier: MIT
// The JPEG reader: a second way of getting stb_image's pixels of a baseline
// JPEG, exactly, without its full-size planes. It decodes one row of
// minimum coded units at a time into a ring of three such rows per
// component, and turns every image row whose samples are all there into
// RGBA in the output block, so that besides the block it holds only those
// rings and a row of upsampled samples per component.
//
// Exactly stb_image's, step by step, as stb_image.h 2.27 compiled with its
// defaults decodes on x86-64, on every machine and kernel set:
// - The markers and segments before and after the scan are read as its
//   reader reads them, with its reads past the end of the file (zeros).
// - The entropy-coded data: its Huffman tables (including a table never
//   defined, all zeros), its lookups of 9 bits and its decoding of longer
//   codes, its dequantisation with 16-bit results. Past the end of the file
//   the data are zero bits; past a marker too, the marker ending the data.
//   Its 32-bit bit buffer decides, at the end of a restart interval, whether
//   the next marker has been seen, and where its reading stands when the
//   scan ends; the reader keeps a count of that buffer's bits beside its
//   own 64-bit buffer and reproduces both. An interval that does not end on
//   a restart marker ends the scan, the rest of the image staying zeros.
//   The reader's own lookup of 11 bits (a code with its extra bits, built
//   from stb_image's tables) gives the symbols stb_image's decoding gives;
//   it serves wherever stb_image's buffer holds 16 bits or more, so that
//   none of its checks or refills falls within a symbol, and stb_image's
//   own steps serve the rest.
// - Its SSE2 inverse DCT and colour conversion: the kernels of
//   codec/jpeg_reader_lanes.h on x86-64, the scalar references below
//   (element for element the same) on any other set. Its scalar forms, which
//   it takes without SSE2, differ: the transform keeps each pass's values in
//   32 bits where SSE2 wraps sums and saturates at 16, so blocks whose
//   values pass 16 bits decode otherwise (its two colour conversions agree
//   on every triple). On those machines the reader gives the x86-64 pixels.
// - Its upsamplers (each row from the nearer and the farther row of samples
//   by its own state, the 2x2 one across the row), its conversion of the
//   last count % 8 pixels of a row in scalar fixed point, its RGB files (the
//   components called R, G, B, or Adobe's transform 0 without JFIF).
//
// Left to stb_image, which gives its pixels or its reason (its scalar ones
// where it lacks SSE2): progressive files; 4 components (CMYK,
// YCCK); a scan of fewer components than the frame, or naming one twice;
// more than one scan; a file whose segments after the scan turn it to RGB
// or back; Huffman tables of more than 256 codes; sizes stb_image refuses
// or cannot allocate; and every file that fails, so that the reason is its
// own.
#include "codec/jpeg_reader.h"

#include "codec/jpeg_upsample.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "huge_pages.h"
#include "kernels.h"

extern "C" void* codec_decoder_malloc(size_t size);
extern "C" void* codec_decoder_malloc_unadvised(size_t size);

namespace pixtune::detail {
namespace {

constexpr int fast_bits = 9;
constexpr int marker_none = 0xFF;
constexpr int max_dimension = 1 << 24;

// The file as stb_image's reader sees it: reads past the end give 0, a skip
// may go past the end.
struct source {
    const unsigned char* bytes;
    uint64_t count;
    uint64_t at;
    int get8() { return at < count ? bytes[at++] : 0; }
    int get16() {
        const int z = get8();
        return (z << 8) + get8();
    }
    bool at_eof() const { return at >= count; }
    void skip(int n) {
        if (n == 0) return;
        if (n < 0) {
            at = count;
            return;
        }
        at += static_cast<uint64_t>(n);
    }
};

// A Huffman table in stb_image's form.
struct huffman {
    uint8_t fast[1 << fast_bits];
    uint16_t code[256];
    uint8_t values[256];
    uint8_t size[257];
    uint32_t maxcode[18];
    int delta[17];
};

bool build_huffman(huffman& h, const int* count) {
    int k = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < count[i]; ++j) h.size[k++] = static_cast<uint8_t>(i + 1);
    h.size[k] = 0;
    unsigned code = 0;
    k = 0;
    int j = 1;
    for (; j <= 16; ++j) {
        h.delta[j] = static_cast<int>(static_cast<unsigned>(k) - code);
        if (h.size[k] == j) {
            while (h.size[k] == j) h.code[k++] = static_cast<uint16_t>(code++);
            if (code - 1 >= (1u << j)) return false;
        }
        h.maxcode[j] = code << (16 - j);
        code <<= 1;
    }
    h.maxcode[j] = 0xffffffff;
    std::memset(h.fast, 255, sizeof h.fast);
    for (int i = 0; i < k; ++i) {
        const int s = h.size[i];
        if (s <= fast_bits) {
            const int c = h.code[i] << (fast_bits - s);
            const int m = 1 << (fast_bits - s);
            for (int n = 0; n < m; ++n) h.fast[c + n] = static_cast<uint8_t>(i);
        }
    }
    return true;
}

// Small AC values decoded with their code in one lookup: value * 256 + run
// * 16 + bits used, or 0.
void build_fast_ac(int16_t* fast_ac, const huffman& h) {
    for (int i = 0; i < (1 << fast_bits); ++i) {
        const uint8_t fast = h.fast[i];
        fast_ac[i] = 0;
        if (fast < 255) {
            const int rs = h.values[fast];
            const int run = (rs >> 4) & 15;
            const int magbits = rs & 15;
            const int len = h.size[fast];
            if (magbits && len + magbits <= fast_bits) {
                int k = ((i << len) & ((1 << fast_bits) - 1)) >> (fast_bits - magbits);
                const int m = 1 << (magbits - 1);
                if (k < m) k += static_cast<int>((~0U << magbits) + 1);
                if (k >= -128 && k <= 127) fast_ac[i] = static_cast<int16_t>(k * 256 + run * 16 + len + magbits);
            }
        }
    }
}

// The decoder's own lookup: a code and, for a coefficient, its extra bits
// together, in one step of lookup_bits bits. Each entry is what stb_image's
// decoding of those bits gives (its 9-bit table, then its longer codes), so
// that the symbol is the same whichever way it goes: the length of the code
// and its extra bits (bits 0-3), the run of zeros before the coefficient
// (8-11), the end of the block (bit 12), and the value (the coefficient or
// the DC difference, bits 16-31); 0 where those bits do not decide a whole
// entry.
constexpr int lookup_bits = 11;
constexpr uint32_t lookup_end = 1u << 12;

uint32_t lookup_entry(int length, int run, int value) {
    return static_cast<uint32_t>(length) | static_cast<uint32_t>(run) << 8 | static_cast<uint32_t>(value) << 16;
}

// The symbol and the length of the code at the front of `prefix` as
// stb_image decodes it, when these lookup_bits bits decide them.
bool code_of_prefix(const huffman& h, unsigned prefix, int& symbol, int& length) {
    const int f = h.fast[prefix >> (lookup_bits - fast_bits)];
    if (f < 255) {
        length = h.size[f];
        symbol = h.values[f];
        return length > 0;
    }
    // a longer code: every limit up to lookup_bits bits is a multiple of
    // the bits left out
    const uint32_t temp = prefix << (16 - lookup_bits);
    int k = fast_bits + 1;
    while (k <= lookup_bits && temp >= h.maxcode[k]) ++k;
    if (k > lookup_bits) return false;
    const int index = static_cast<int>(prefix >> (lookup_bits - k)) + h.delta[k];
    if (index < 0 || index > 255) return false;
    symbol = h.values[index];
    length = k;
    return true;
}

// The n extra bits of a prefix after its first `used`, as a signed value.
int extra_value(unsigned prefix, int used, int n) {
    const int v = static_cast<int>(prefix >> (lookup_bits - used - n)) & ((1 << n) - 1);
    return v >> (n - 1) ? v : v - (1 << n) + 1;
}

void build_ac_lookup(uint32_t* lookup, const huffman& h) {
    for (unsigned p = 0; p < (1u << lookup_bits); ++p) {
        int rs, s;
        lookup[p] = 0;
        if (!code_of_prefix(h, p, rs, s)) continue;
        const int size = rs & 15;
        if (size == 0)  // stb_image ends the block on every run without a value but 16 zeros
            lookup[p] = rs == 0xf0 ? lookup_entry(s, 15, 0) : lookup_entry(s, 0, 0) | lookup_end;
        else if (s + size <= lookup_bits)
            lookup[p] = lookup_entry(s + size, rs >> 4, extra_value(p, s, size));
    }
}

void build_dc_lookup(uint32_t* lookup, const huffman& h) {
    for (unsigned p = 0; p < (1u << lookup_bits); ++p) {
        int t, s;
        lookup[p] = 0;
        if (!code_of_prefix(h, p, t, s) || t > 15 || s + t > lookup_bits) continue;
        lookup[p] = lookup_entry(s + t, 0, t ? extra_value(p, s, t) : 0);
    }
}

constexpr uint8_t dezigzag[64 + 15] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    // a corrupt run past the end lands on the last coefficient
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// The entropy-coded data of one restart interval. The bits come from a
// 64-bit buffer (most significant first); `stb_bits` is the count of bits
// stb_image's 32-bit buffer would hold at the same point, which decides when
// it reads the next bytes, and so when it meets the marker.
struct bit_reader {
    uint64_t buffer;
    int available;  // bits in buffer, zeros past the data counted as bits
    int stb_bits;
    uint32_t stb_fetched;  // data bytes stb_image has taken in this interval
    bool stb_seen;         // stb_image has met the marker
    // the reader's own position
    const unsigned char* bytes;
    uint64_t count;
    uint64_t at;
    uint32_t taken;  // data bytes taken in this interval
    bool found;      // the marker that ends the data was found
    int marker;
    uint64_t after_marker;
    uint64_t start;  // where the interval's data began

    void reset(uint64_t from) {
        buffer = 0;
        available = 0;
        stb_bits = 0;
        stb_fetched = 0;
        stb_seen = false;
        at = from;
        taken = 0;
        found = false;
        marker = marker_none;
        start = from;
    }

    // Fills the buffer past 56 bits: data bytes (0xFF 0x00 is 0xFF, fill
    // 0xFF bytes dropped), then zeros past a marker or the end of the file.
    void fill() {
        while (available <= 56) {
            if (found || at >= count) {
                available = 64;
                return;
            }
            if (count - at >= 8) {
                uint64_t word;
                std::memcpy(&word, bytes + at, 8);
                const uint64_t inverted = ~word;
                if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
                    const int n = (64 - available) >> 3;
                    const uint64_t big = __builtin_bswap64(word);
                    buffer |= (big >> (64 - 8 * n)) << (64 - 8 * n - available);
                    available += 8 * n;
                    at += static_cast<uint64_t>(n);
                    taken += static_cast<uint32_t>(n);
                    continue;
                }
            }
            unsigned b = bytes[at++];
            if (b == 0xFF) {
                uint64_t q = at;
                while (q < count && bytes[q] == 0xFF) ++q;
                const int c = q < count ? bytes[q] : 0;
                if (c != 0) {
                    found = true;
                    marker = c;
                    after_marker = q + 1;
                    available = 64;
                    return;
                }
                at = q < count ? q + 1 : q;
            }
            buffer |= static_cast<uint64_t>(b) << (56 - available);
            available += 8;
            ++taken;
        }
    }

    // What stb_image's refill does: bytes until its buffer holds more than
    // 24 bits, or it meets the marker.
    void grow() {
        if (available <= 56) fill();
        const int need = ((24 - stb_bits) >> 3) + 1;
        if (!stb_seen && found && stb_fetched + static_cast<uint32_t>(need) > taken) {
            stb_bits += 8 * static_cast<int>(taken - stb_fetched);
            stb_fetched = taken;
            stb_seen = true;
        } else {
            if (!stb_seen) stb_fetched += static_cast<uint32_t>(need);
            stb_bits += 8 * need;
        }
    }

    void consume(int n) {
        buffer <<= n;
        available -= n;
        stb_bits -= n;
    }

    // Where stb_image's reading stands when it has not met the marker:
    // after its fetched data bytes, counted from the interval's start.
    uint64_t stb_position() const {
        if (stb_seen) return after_marker;
        uint64_t p = start;
        for (uint32_t n = 0; n < stb_fetched && p < count; ++n) {
            if (bytes[p++] != 0xFF) continue;
            while (p < count && bytes[p] == 0xFF) ++p;
            if (p < count) ++p;  // the 0x00
        }
        return p;
    }
};

// A Huffman symbol as stb_image decodes it; -1 for a code it does not know.
inline int decode_symbol(bit_reader& r, const huffman& h) {
    if (r.stb_bits < 16) r.grow();
    const int c = static_cast<int>(r.buffer >> (64 - fast_bits));
    const int k = h.fast[c];
    if (k < 255) {
        const int s = h.size[k];
        if (s > r.stb_bits) return -1;
        r.consume(s);
        return h.values[k];
    }
    const uint32_t temp = static_cast<uint32_t>(r.buffer >> 48);
    int length = fast_bits + 1;
    while (temp >= h.maxcode[length]) ++length;
    if (length == 17) {
        r.consume(16);
        return -1;
    }
    if (length > r.stb_bits) return -1;
    const int index = static_cast<int>(r.buffer >> (64 - length)) + h.delta[length];
    r.consume(length);
    return h.values[index];
}

// n (1..15) bits as a signed value.
inline int receive_extend(bit_reader& r, int n) {
    if (r.stb_bits < n) r.grow();
    const int bits = static_cast<int>(r.buffer >> (64 - n));
    const bool positive = (r.buffer >> 63) != 0;
    r.consume(n);
    return positive ? bits : bits - (1 << n) + 1;
}

struct component {
    int id, h, v, tq, hd, ha;
    int dc_pred;
    int x, y, w2;  // samples across and down, and the ring's width
    unsigned char* ring;
    int ring_rows;
    unsigned char* line;  // the upsampled row
    // stb_image's resampler's state
    int hs, vs, ystep, ypos, line0, line1, w_lores;
    int ready;  // rows of samples decoded so far
};

struct reader {
    source s;
    huffman dc[4], ac[4];
    uint16_t dequant[4][64];
    int16_t fast_ac[4][1 << fast_bits];
    uint32_t dc_lookup[4][1 << lookup_bits], ac_lookup[4][1 << lookup_bits];
    uint16_t dequant_zigzag[4][64 + 15];  // dequant[dezigzag[k]]
    int img_x, img_y, img_n;
    component comp[4];
    int h_max, v_max, mcu_x, mcu_y;
    int restart_interval;
    int jfif, app14, rgb;
    int progressive;
    int scan_n, order[4];
    int marker;  // a marker already read, or marker_none
};

int get_marker(reader& z) {
    if (z.marker != marker_none) {
        const int x = z.marker;
        z.marker = marker_none;
        return x;
    }
    int x = z.s.get8();
    if (x != 0xff) return marker_none;
    while (x == 0xff) x = z.s.get8();
    return x;
}

// A segment between the frame's markers; false where stb_image fails.
bool process_marker(reader& z, int m) {
    source& s = z.s;
    int L;
    switch (m) {
        case marker_none:
            return false;
        case 0xDD:
            if (s.get16() != 4) return false;
            z.restart_interval = s.get16();
            return true;
        case 0xDB:
            L = s.get16() - 2;
            while (L > 0) {
                const int q = s.get8();
                const int p = q >> 4, t = q & 15;
                if (p != 0 && p != 1) return false;
                if (t > 3) return false;
                for (int i = 0; i < 64; ++i)
                    z.dequant[t][dezigzag[i]] = static_cast<uint16_t>(p ? s.get16() : s.get8());
                L -= p ? 129 : 65;
            }
            return L == 0;
        case 0xC4:
            L = s.get16() - 2;
            while (L > 0) {
                int sizes[16], n = 0;
                const int q = s.get8();
                const int tc = q >> 4, th = q & 15;
                if (tc > 1 || th > 3) return false;
                for (int i = 0; i < 16; ++i) {
                    sizes[i] = s.get8();
                    n += sizes[i];
                }
                if (n > 256) return false;  // beyond stb_image's arrays: its own answer stands
                L -= 17;
                huffman& h = tc == 0 ? z.dc[th] : z.ac[th];
                if (!build_huffman(h, sizes)) return false;
                for (int i = 0; i < n; ++i) h.values[i] = static_cast<uint8_t>(s.get8());
                if (tc != 0) build_fast_ac(z.fast_ac[th], h);
                L -= n;
            }
            return L == 0;
        default:
            break;
    }
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
        L = s.get16();
        if (L < 2) return false;
        L -= 2;
        if (m == 0xE0 && L >= 5) {
            static const unsigned char tag[5] = {'J', 'F', 'I', 'F', '\0'};
            bool ok = true;
            for (int i = 0; i < 5; ++i)
                if (s.get8() != tag[i]) ok = false;
            L -= 5;
            if (ok) z.jfif = 1;
        } else if (m == 0xEE && L >= 12) {
            static const unsigned char tag[6] = {'A', 'd', 'o', 'b', 'e', '\0'};
            bool ok = true;
            for (int i = 0; i < 6; ++i)
                if (s.get8() != tag[i]) ok = false;
            L -= 6;
            if (ok) {
                s.get8();
                s.get16();
                s.get16();
                z.app14 = s.get8();
                L -= 6;
            }
        }
        s.skip(L);
        return true;
    }
    return false;
}

bool is_sof(int m) { return m == 0xC0 || m == 0xC1 || m == 0xC2; }

// stb_image's size checks: a * b (* c) + add within a signed int.
bool fits(int64_t a, int64_t b, int64_t c, int64_t add) {
    return a >= 0 && b >= 0 && c >= 0 && a * b * c + add <= INT32_MAX;
}

bool process_frame_header(reader& z) {
    source& s = z.s;
    const int Lf = s.get16();
    if (Lf < 11) return false;
    if (s.get8() != 8) return false;
    z.img_y = s.get16();
    if (z.img_y == 0) return false;
    z.img_x = s.get16();
    if (z.img_x == 0) return false;
    if (z.img_y > max_dimension || z.img_x > max_dimension) return false;
    const int c = s.get8();
    if (c != 3 && c != 1 && c != 4) return false;
    z.img_n = c;
    if (Lf != 8 + 3 * c) return false;
    z.rgb = 0;
    for (int i = 0; i < c; ++i) {
        static const unsigned char rgb[3] = {'R', 'G', 'B'};
        z.comp[i].id = s.get8();
        if (c == 3 && z.comp[i].id == rgb[i]) ++z.rgb;
        const int q = s.get8();
        z.comp[i].h = q >> 4;
        if (!z.comp[i].h || z.comp[i].h > 4) return false;
        z.comp[i].v = q & 15;
        if (!z.comp[i].v || z.comp[i].v > 4) return false;
        z.comp[i].tq = s.get8();
        if (z.comp[i].tq > 3) return false;
    }
    if (!fits(z.img_x, z.img_y, c, 0)) return false;
    int h_max = 1, v_max = 1;
    for (int i = 0; i < c; ++i) {
        if (z.comp[i].h > h_max) h_max = z.comp[i].h;
        if (z.comp[i].v > v_max) v_max = z.comp[i].v;
    }
    for (int i = 0; i < c; ++i)
        if (h_max % z.comp[i].h != 0 || v_max % z.comp[i].v != 0) return false;
    z.h_max = h_max;
    z.v_max = v_max;
    z.mcu_x = (z.img_x + h_max * 8 - 1) / (h_max * 8);
    z.mcu_y = (z.img_y + v_max * 8 - 1) / (v_max * 8);
    for (int i = 0; i < c; ++i) {
        component& k = z.comp[i];
        k.x = (z.img_x * k.h + h_max - 1) / h_max;
        k.y = (z.img_y * k.v + v_max - 1) / v_max;
        k.w2 = z.mcu_x * k.h * 8;
        // stb_image's plane of this component, which it allocates here
        if (!fits(k.w2, z.mcu_y * k.v * 8, 1, 15)) return false;
    }
    return true;
}

// SOI, the segments before the frame, the frame, and the segments up to the
// first scan's header, read: false where stb_image would fail or where the
// reader leaves the file to it.
bool read_up_to_scan(reader& z) {
    z.jfif = 0;
    z.app14 = -1;
    z.marker = marker_none;
    z.restart_interval = 0;
    if (get_marker(z) != 0xD8) return false;
    int m = get_marker(z);
    while (!is_sof(m)) {
        if (!process_marker(z, m)) return false;
        m = get_marker(z);
        while (m == marker_none) {
            if (z.s.at_eof()) return false;
            m = get_marker(z);
        }
    }
    z.progressive = m == 0xC2;
    if (z.progressive || !process_frame_header(z)) return false;
    if (z.img_n == 4) return false;
    if (!fits(4, z.img_x, z.img_y, 1)) return false;  // stb_image's output block
    for (m = get_marker(z); m != 0xDA; m = get_marker(z)) {
        if (m == 0xD9 || m == 0xDC) return false;
        if (!process_marker(z, m)) return false;
    }
    source& s = z.s;
    const int Ls = s.get16();
    z.scan_n = s.get8();
    if (z.scan_n < 1 || z.scan_n > 4 || z.scan_n > z.img_n) return false;
    if (Ls != 6 + 2 * z.scan_n) return false;
    bool used[4] = {};
    for (int i = 0; i < z.scan_n; ++i) {
        const int id = s.get8(), q = s.get8();
        int which = 0;
        while (which < z.img_n && z.comp[which].id != id) ++which;
        if (which == z.img_n) return false;
        z.comp[which].hd = q >> 4;
        if (z.comp[which].hd > 3) return false;
        z.comp[which].ha = q & 15;
        if (z.comp[which].ha > 3) return false;
        if (used[which]) return false;
        used[which] = true;
        z.order[i] = which;
    }
    const int spec_start = s.get8();
    s.get8();
    const int aa = s.get8();
    if (spec_start != 0 || aa != 0) return false;
    return z.scan_n == z.img_n;
}

bool is_rgb(const reader& z) { return z.img_n == 3 && (z.rgb == 3 || (z.app14 == 0 && !z.jfif)); }

// ---- the samples to pixels, as stb_image resamples and converts ----

unsigned char* row_of(component& c, int row) { return c.ring + static_cast<size_t>(row % c.ring_rows) * c.w2; }

// The transform and colour conversion a decode takes: the kernel set's
// where it has them, the scalar references (the same bytes) where not; the
// upsamplers of codec/jpeg_upsample.h as this unit compiles them, or the
// kernel set's.
struct reader_kernels {
    void (*idct)(const int16_t* coefficients, unsigned char* out, int stride);
    void (*ycc_row)(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* out,
                    int count);
    void (*idct_pair)(const int16_t* first, unsigned char* out0, int stride0, const int16_t* second,
                      unsigned char* out1, int stride1);  // or null
    void (*upsample)(const unsigned char* near, const unsigned char* far, unsigned char* out, int w, int hs, int vs);
};

unsigned char* resample(const reader_kernels& k, component& c, const unsigned char* near, const unsigned char* far) {
    unsigned char* out = c.line;
    const int w = c.w_lores;
    if (c.hs == 1 && c.vs == 1) return const_cast<unsigned char*>(near);
    if (c.hs <= 2 && c.vs <= 2) {
        k.upsample(near, far, out, w, c.hs, c.vs);
    } else {
        for (int i = 0; i < w; ++i)
            for (int j = 0; j < c.hs; ++j) out[i * c.hs + j] = near[i];
    }
    return out;
}

// The DC-only block: what the transform gives when every AC coefficient is 0.
void dc_only_block(int dc, unsigned char* out, int stride) {
    int v = 4 * dc;
    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    int p = (v * 4096 + 65536 + (128 << 17)) >> 17;
    p = p < 0 ? 0 : p > 255 ? 255 : p;
    for (int y = 0; y < 8; ++y) std::memset(out + static_cast<size_t>(y) * stride, p, 8);
}

reader_kernels kernels_for(const kernel_table* table) {
    reader_kernels k = {jpeg_idct_reference, jpeg_ycc_reference, nullptr, jpeg_upsample};
    if (table && table->jpeg_idct) k.idct = table->jpeg_idct;
    if (table && table->jpeg_ycc_row) k.ycc_row = table->jpeg_ycc_row;
    if (table && table->jpeg_idct && table->jpeg_idct_pair) k.idct_pair = table->jpeg_idct_pair;
    if (table && table->jpeg_upsample) k.upsample = table->jpeg_upsample;
    return k;
}

struct decode_job {
    reader* z;
    reader_kernels kernels;
    unsigned char* pixels;
    bool rgb;
    int next_row;  // the next image row to write
    first_touch touch;  // the pixels' memory, provided just ahead of the rows
};

// Writes every image row whose samples are all decoded (every remaining row
// when done).
void emit_rows(decode_job& job, bool done) {
    reader& z = *job.z;
    const unsigned char* coutput[3];
    const int n8 = z.img_x & ~7;
    while (job.next_row < z.img_y) {
        for (int k = 0; k < z.img_n && !done; ++k)
            if (z.comp[k].line1 >= z.comp[k].ready) return;
        for (int k = 0; k < z.img_n; ++k) {
            component& c = z.comp[k];
            const bool y_bot = c.ystep >= (c.vs >> 1);
            const unsigned char* l0 = row_of(c, c.line0);
            const unsigned char* l1 = row_of(c, c.line1);
            coutput[k] = resample(job.kernels, c, y_bot ? l1 : l0, y_bot ? l0 : l1);
            if (++c.ystep >= c.vs) {
                c.ystep = 0;
                c.line0 = c.line1;
                if (++c.ypos < c.y) ++c.line1;
            }
        }
        const size_t row_bytes = static_cast<size_t>(z.img_x) * 4;
        unsigned char* out = job.pixels + static_cast<size_t>(job.next_row) * row_bytes;
        first_touch_reach(&job.touch, out + row_bytes);
        if (z.img_n == 1) {
            for (int i = 0; i < z.img_x; ++i, out += 4) {
                out[0] = out[1] = out[2] = coutput[0][i];
                out[3] = 255;
            }
        } else if (job.rgb) {
            for (int i = 0; i < z.img_x; ++i, out += 4) {
                out[0] = coutput[0][i];
                out[1] = coutput[1][i];
                out[2] = coutput[2][i];
                out[3] = 255;
            }
        } else {
            job.kernels.ycc_row(coutput[0], coutput[1], coutput[2], out, n8);
            jpeg_ycc_tail_reference(coutput[0] + n8, coutput[1] + n8, coutput[2] + n8, out + 4 * n8, z.img_x - n8);
        }
        ++job.next_row;
    }
}


// An entry of the decoder's lookup taken. Only while stb_image's buffer
// holds 16 bits or more: an entry being at most 11 bits, none of its checks
// of the bits it holds fails and none of its refills comes within the
// symbol, so its buffer just loses the entry's bits as well.
inline void take_entry(bit_reader& r, uint32_t e) {
    const int length = static_cast<int>(e & 15);
    r.consume(length);
}

// One block as stb_image decodes it; false on a code it does not know (it
// fails there). The block comes with every AC coefficient 0; `ac` tells
// whether any was stored.
inline bool decode_block(bit_reader& r, reader& z, component& c, int16_t* data, bool& ac) {
    const uint16_t* dequant = z.dequant_zigzag[c.tq];
    if (r.stb_bits < 16) r.grow();
    const uint32_t de = z.dc_lookup[c.hd][r.buffer >> (64 - lookup_bits)];
    int diff;
    if (de != 0 && r.stb_bits >= 16) {
        take_entry(r, de);
        diff = static_cast<int32_t>(de) >> 16;
    } else {
        const int t = decode_symbol(r, z.dc[c.hd]);
        if (t < 0 || t > 15) return false;
        diff = t ? receive_extend(r, t) : 0;
    }
    const int dc = static_cast<int>(static_cast<unsigned>(c.dc_pred) + static_cast<unsigned>(diff));
    c.dc_pred = dc;
    data[0] = static_cast<int16_t>(static_cast<unsigned>(dc) * dequant[0]);
    const huffman& hac = z.ac[c.ha];
    const int16_t* fast_ac = z.fast_ac[c.ha];
    const uint32_t* lookup = z.ac_lookup[c.ha];
    ac = false;
    int k = 1;
    do {
        if (r.stb_bits < 16) r.grow();
        const uint32_t e = lookup[r.buffer >> (64 - lookup_bits)];
        if (e != 0 && r.stb_bits >= 16) {
            take_entry(r, e);
            if (e & lookup_end) break;
            k += static_cast<int>(e >> 8 & 15);
            data[dezigzag[k]] = static_cast<int16_t>((static_cast<int32_t>(e) >> 16) * dequant[k]);
            ++k;
            ac = true;
            continue;
        }
        // stb_image's own steps, where its buffer has met the marker
        const int fast = fast_ac[r.buffer >> (64 - fast_bits)];
        if (fast) {
            k += (fast >> 4) & 15;
            r.consume(fast & 15);
            data[dezigzag[k]] = static_cast<int16_t>((fast >> 8) * dequant[k]);
            ++k;
            ac = true;
        } else {
            const int rs = decode_symbol(r, hac);
            if (rs < 0) return false;
            const int size = rs & 15;
            if (size == 0) {
                if (rs != 0xf0) break;
                k += 16;
            } else {
                k += rs >> 4;
                data[dezigzag[k]] = static_cast<int16_t>(receive_extend(r, size) * dequant[k]);
                ++k;
                ac = true;
            }
        }
    } while (k < 64);
    return true;
}

// A block with AC coefficients back to zeros after its transform.
inline void clear_block(int16_t* data) {
    using lanes16 = int16_t __attribute__((vector_size(16)));
    auto* v = reinterpret_cast<lanes16*>(data);
    v[0] = v[1] = v[2] = v[3] = v[4] = v[5] = v[6] = v[7] = lanes16{};
}

// Zeros for the samples of MCU row `row` from MCU `from` on: what stb_image's
// cleared planes hold where a scan that ended early wrote nothing.
void clear_from(reader& z, int row, int from) {
    for (int k = 0; k < z.img_n; ++k) {
        component& c = z.comp[k];
        const int x = from * c.h * 8;
        if (x >= c.w2) continue;
        for (int y = 0; y < 8 * c.v; ++y) std::memset(row_of(c, row * c.v * 8 + y) + x, 0, c.w2 - x);
    }
}

// The blocks on their way to their samples: a block with AC coefficients
// waits for a second to share a transform where the kernel set has a form
// for two; one with only its DC coefficient is written at once. Every
// block goes to samples of its own, so the order does not matter; the
// samples of a row of MCUs are all there after finish().
struct transforms {
    alignas(32) int16_t blocks[2][64] = {};
    int current = 0;
    unsigned char* waiting = nullptr;  // where the other block's samples go
    int waiting_stride = 0;

    int16_t* block() { return blocks[current]; }

    void put(const reader_kernels& k, bool ac, unsigned char* out, int stride) {
        int16_t* data = blocks[current];
        if (!ac) {
            dc_only_block(data[0], out, stride);  // the next block writes its own DC
        } else if (!k.idct_pair) {
            k.idct(data, out, stride);
            clear_block(data);
        } else if (!waiting) {
            waiting = out;
            waiting_stride = stride;
            current ^= 1;
        } else {
            int16_t* first = blocks[current ^ 1];
            k.idct_pair(first, waiting, waiting_stride, data, out, stride);
            clear_block(first);
            clear_block(data);
            waiting = nullptr;
        }
    }

    void finish(const reader_kernels& k) {
        if (!waiting) return;
        int16_t* first = blocks[current ^ 1];
        k.idct(first, waiting, waiting_stride);
        clear_block(first);
        waiting = nullptr;
    }
};

// The scan, from its data at `at`: false where stb_image fails.
bool decode_scan(decode_job& job, bit_reader& r, uint64_t at) {
    reader& z = *job.z;
    r.bytes = z.s.bytes;
    r.count = z.s.count;
    r.reset(at);
    for (int k = 0; k < z.img_n; ++k) z.comp[k].dc_pred = 0;
    int todo = z.restart_interval ? z.restart_interval : 0x7fffffff;
    transforms queue;
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 64 + 15; ++k) z.dequant_zigzag[t][k] = z.dequant[t][dezigzag[k]];
    for (int q = 0; q < z.scan_n; ++q) {
        const component& c = z.comp[z.order[q]];
        build_dc_lookup(z.dc_lookup[c.hd], z.dc[c.hd]);
        build_ac_lookup(z.ac_lookup[c.ha], z.ac[c.ha]);
    }
    bool stopped = false;
    for (int j = 0; j < z.mcu_y; ++j) {
        if (stopped) clear_from(z, j, 0);
        unsigned char* rows[4][4];  // each component's rows of blocks in this row of MCUs
        for (int q = 0; q < z.scan_n; ++q) {
            component& c = z.comp[z.order[q]];
            for (int y = 0; y < c.v; ++y) rows[q][y] = row_of(c, (j * c.v + y) * 8);
        }
        for (int i = 0; i < z.mcu_x && !stopped; ++i) {
            for (int q = 0; q < z.scan_n; ++q) {
                component& c = z.comp[z.order[q]];
                for (int y = 0; y < c.v; ++y) {
                    unsigned char* row = rows[q][y];
                    for (int x = 0; x < c.h; ++x) {
                        bool ac;
                        if (!decode_block(r, z, c, queue.block(), ac)) return false;
                        queue.put(job.kernels, ac, row + (i * c.h + x) * 8, c.w2);
                    }
                }
            }
            if (--todo <= 0) {
                if (r.stb_bits < 24) r.grow();
                if (r.stb_seen && r.marker >= 0xD0 && r.marker <= 0xD7) {
                    r.reset(r.after_marker);
                    for (int k = 0; k < z.img_n; ++k) z.comp[k].dc_pred = 0;
                    todo = z.restart_interval ? z.restart_interval : 0x7fffffff;
                } else {
                    stopped = true;
                    clear_from(z, j, i + 1);
                }
            }
        }
        queue.finish(job.kernels);
        for (int k = 0; k < z.img_n; ++k) z.comp[k].ready = (j + 1) * 8 * z.comp[k].v;
        emit_rows(job, j + 1 == z.mcu_y);
    }
    return true;
}

// After the scan, what stb_image reads up to EOI: 1 when the image stands,
// 0 where it fails, -1 for another scan.
int finish(reader& z, const bit_reader& r) {
    if (r.stb_seen) {
        z.s.at = r.after_marker;
        z.marker = r.marker;
    } else {
        z.s.at = r.stb_position();
        z.marker = marker_none;
        while (!z.s.at_eof()) {
            if (z.s.get8() == 255) {
                z.marker = z.s.get8();
                break;
            }
        }
    }
    for (int m = get_marker(z); m != 0xD9; m = get_marker(z)) {
        if (m == 0xDA) return -1;
        if (m == 0xDC) {
            const int Ld = z.s.get16();
            const int NL = z.s.get16();
            if (Ld != 4 || NL != z.img_y) return 0;
        } else if (!process_marker(z, m)) {
            return 0;
        }
    }
    return 1;
}

void release(reader* z) {
    for (component& c : z->comp) {
        std::free(c.ring);
        std::free(c.line);
    }
    std::free(z);
}

enum outcome { not_taken, decoded, out_of_memory };

outcome read_jpeg(const unsigned char* bytes, int count, int* width, int* height, unsigned char** pixels) {
    const reader_kernels kernels = kernels_for(vector_kernels());
    // Cleared, as stb_image's state is: a table never defined is all zeros.
    auto* z = static_cast<reader*>(codec_decoder_malloc(sizeof(reader)));
    if (!z) return out_of_memory;
    z->s = source{bytes, static_cast<uint64_t>(count), 0};
    if (!read_up_to_scan(*z)) {
        release(z);
        return not_taken;
    }
    if (z->img_n == 1) {
        // One component is one scan of single blocks, whatever its sampling.
        component& c = z->comp[0];
        c.h = c.v = 1;
        z->h_max = z->v_max = 1;
        z->mcu_x = (z->img_x + 7) >> 3;
        z->mcu_y = (z->img_y + 7) >> 3;
        c.w2 = z->mcu_x * 8;
    }
    for (int k = 0; k < z->img_n; ++k) {
        component& c = z->comp[k];
        c.hs = z->h_max / c.h;
        c.vs = z->v_max / c.v;
        c.ystep = c.vs >> 1;
        c.w_lores = (z->img_x + c.hs - 1) / c.hs;
        c.ypos = c.line0 = c.line1 = 0;
        c.ring_rows = 3 * 8 * c.v;
        c.ring = static_cast<unsigned char*>(codec_decoder_malloc(static_cast<size_t>(c.ring_rows) * c.w2));
        c.line = static_cast<unsigned char*>(codec_decoder_malloc(static_cast<size_t>(z->img_x) * 4 + 16));
        if (!c.ring || !c.line) {
            release(z);
            return out_of_memory;
        }
    }
    const size_t size = static_cast<size_t>(z->img_x) * static_cast<size_t>(z->img_y) * 4;
    auto* out = static_cast<unsigned char*>(codec_decoder_malloc_unadvised(size));
    if (!out) {
        release(z);
        return out_of_memory;
    }
    decode_job job{z, kernels, out, is_rgb(*z), 0, {}};
    first_touch_start(&job.touch, out, size);
    bit_reader r{};
    const bool scanned = decode_scan(job, r, z->s.at);
    if (!scanned || finish(*z, r) != 1 || is_rgb(*z) != job.rgb) {
        std::free(out);
        release(z);
        return not_taken;
    }
    *width = z->img_x;
    *height = z->img_y;
    *pixels = out;
    release(z);
    return decoded;
}

}  // namespace

void jpeg_idct_reference(const int16_t* coefficients, unsigned char* out, int stride) {
    auto fix = [](float x) { return static_cast<int>(static_cast<double>(x * 4096) + 0.5); };
    // a * c0 + b * c1 as SSE2's pairwise multiply-add: wrapping at 32 bits
    auto madd = [](int a, int b, int c0, int c1) {
        return static_cast<uint32_t>(a * static_cast<int16_t>(c0)) + static_cast<uint32_t>(b * static_cast<int16_t>(c1));
    };
    auto wrap16 = [](int v) { return static_cast<int>(static_cast<int16_t>(v)); };
    auto sat16 = [](int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; };
    const int a = fix(0.5411961f), p3 = fix(-1.961570560f), p4 = fix(-0.390180644f), p5 = fix(1.175875602f);
    int m[8][8];  // m[row][column]
    for (int k = 0; k < 64; ++k) m[k / 8][k % 8] = coefficients[k];
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t bias = pass == 0 ? 512u : 65536u + (128u << 17);
        const int shift = pass == 0 ? 10 : 17;
        int o[8][8];
        for (int c = 0; c < 8; ++c) {
            const int r0 = m[0][c], r1 = m[1][c], r2 = m[2][c], r3 = m[3][c];
            const int r4 = m[4][c], r5 = m[5][c], r6 = m[6][c], r7 = m[7][c];
            const uint32_t t2 = madd(r2, r6, a, a + fix(-1.847759065f));
            const uint32_t t3 = madd(r2, r6, a + fix(0.765366865f), a);
            const uint32_t t0 = static_cast<uint32_t>(wrap16(r0 + r4) * 4096);
            const uint32_t t1 = static_cast<uint32_t>(wrap16(r0 - r4) * 4096);
            const uint32_t x0 = t0 + t3, x3 = t0 - t3, x1 = t1 + t2, x2 = t1 - t2;
            const uint32_t y0 = madd(r7, r3, p3 + fix(0.298631336f), p3);
            const uint32_t y2 = madd(r7, r3, p3, p3 + fix(3.072711026f));
            const uint32_t y1 = madd(r5, r1, p4 + fix(2.053119869f), p4);
            const uint32_t y3 = madd(r5, r1, p4, p4 + fix(1.501321110f));
            const int s17 = wrap16(r1 + r7), s35 = wrap16(r3 + r5);
            const uint32_t y4 = madd(s17, s35, p5 + fix(-0.899976223f), p5);
            const uint32_t y5 = madd(s17, s35, p5, p5 + fix(-2.562915447f));
            const uint32_t x4 = y0 + y4, x5 = y1 + y5, x6 = y2 + y5, x7 = y3 + y4;
            const uint32_t even[4] = {x0, x1, x2, x3}, odd[4] = {x7, x6, x5, x4};
            for (int i = 0; i < 4; ++i) {
                o[i][c] = sat16(static_cast<int32_t>(even[i] + bias + odd[i]) >> shift);
                o[7 - i][c] = sat16(static_cast<int32_t>(even[i] + bias - odd[i]) >> shift);
            }
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) m[x][y] = o[y][x];  // transposed for the next pass
    }
    // m is back in rows after the second transpose
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int v = m[y][x];
            out[y * stride + x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void jpeg_ycc_reference(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* out,
                        int count) {
    const int c0 = static_cast<short>(1.40200f * 4096.0f + 0.5f), c1 = -static_cast<short>(0.71414f * 4096.0f + 0.5f);
    const int b0 = -static_cast<short>(0.34414f * 4096.0f + 0.5f), b1 = static_cast<short>(1.77200f * 4096.0f + 0.5f);
    auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int i = 0; i < count; ++i, out += 4) {
        const int ys = y[i] * 16 + 8, crw = (cr[i] - 128) * 256, cbw = (cb[i] - 128) * 256;
        out[0] = clamp(((crw * c0 >> 16) + ys) >> 4);
        out[1] = clamp((((cbw * b0 >> 16) + ys) + (crw * c1 >> 16)) >> 4);
        out[2] = clamp((ys + (cbw * b1 >> 16)) >> 4);
        out[3] = 255;
    }
}

void jpeg_ycc_tail_reference(const unsigned char* y, const unsigned char* cb, const unsigned char* cr,
                             unsigned char* out, int count) {
    auto fixed = [](float x) { return static_cast<int>(x * 4096.0f + 0.5f) << 8; };
    for (int i = 0; i < count; ++i, out += 4) {
        const int y_fixed = (y[i] << 20) + (1 << 19);
        const int crv = cr[i] - 128, cbv = cb[i] - 128;
        int r = y_fixed + crv * fixed(1.40200f);
        int g = y_fixed + crv * -fixed(0.71414f) + static_cast<int>(static_cast<unsigned>(cbv * -fixed(0.34414f)) & 0xffff0000u);
        int b = y_fixed + cbv * fixed(1.77200f);
        r >>= 20;
        g >>= 20;
        b >>= 20;
        out[0] = static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
        out[1] = static_cast<unsigned char>(g < 0 ? 0 : g > 255 ? 255 : g);
        out[2] = static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
        out[3] = 255;
    }
}

}  // namespace pixtune::detail

extern "C" int codec_read_jpeg(const unsigned char* bytes, int count, int* width, int* height, unsigned char** pixels,
                               const char** reason) {
    *pixels = nullptr;
    switch (pixtune::detail::read_jpeg(bytes, count, width, height, pixels)) {
        case pixtune::detail::decoded:
            return 1;
        case pixtune::detail::out_of_memory:
            if (reason) *reason = "outofmem";
            return 1;
        default:
            return 0;
    }
}
