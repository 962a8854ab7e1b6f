// SPDX-License-Identifier: MIT
// The PNG writer's zlib compressor, written once over a match-length
// function: the portable unit (png_writer.cpp) instantiates it with a scalar
// one, the SSE2 and AVX2 units (png_lanes.h) with vector compares. Every
// decision is that of the encoder whose bytes the library has always
// written:
//   - one block of fixed Huffman codes, behind the header 78 5E;
//   - 16,384 hash buckets over the next three bytes, each holding the
//     positions last inserted; a bucket that is full at 16 drops its oldest
//     8 before the 17th goes in;
//   - every position is looked up and then inserted; positions covered by a
//     match are not inserted;
//   - the longest match of at least 3 bytes (at most 258, at most 32,767
//     back) wins, the newest of several of that length;
//   - the match is dropped for a literal when the position after it has a
//     strictly longer one, also at most 32,767 back from that next position;
//   - when the compressed stream comes out longer than the data stored in
//     blocks of 32,767 would be, the data is stored instead;
//   - the Adler-32 of the data closes the stream.
// The buckets are one flat array of 16 positions each (one cache line),
// walked newest first: out-of-window entries are all older than the first
// one found, and a candidate can only win if it matches one byte past the
// best length so far.
//
// Everything has internal linkage: the AVX2 unit's copy is reached only
// through its kernel table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the compressor writes its bit buffer as little-endian words"
#endif

namespace pixtune::detail {
namespace {
namespace png_deflate {

constexpr int bucket_count = 16384;
constexpr int bucket_size = 16;   // a bucket full at 16 ...
constexpr int bucket_keep = 8;    // ... keeps its newest 8 when the next comes
constexpr int longest_match = 258;
constexpr int64_t farthest = 32767;

// The compressor's working memory: bucket_count * bucket_size positions
// (64-byte aligned) and bucket_count counts.
constexpr size_t bucket_bytes = sizeof(int32_t) * bucket_count * bucket_size;
constexpr size_t count_bytes = bucket_count;

// A stream's largest size for `count` bytes of data: a fixed-code literal
// takes at most 9 bits and a match at most 9 bits per byte it covers, plus
// the header, the block's three bits and end code, 8 bytes for the bit
// buffer's last wide store, and the Adler-32. Stored blocks are smaller.
inline size_t stream_capacity(size_t count) {
    const size_t coded = 2 + (9 * count + 3 + 7 + 7) / 8 + 8;
    const size_t stored = 2 + count + 5 * (count / 32767 + 1);
    return (coded > stored ? coded : stored) + 4;
}

inline uint32_t load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether a match at a can be longer than `best` bytes against b: the four
// bytes ending at a[best] agree (the first three when best is 2).
// Reads nothing past b[best] or, for best 2, b[3].
inline bool may_pass(const unsigned char* a, const unsigned char* b, int best) {
    if (best == 2) return ((load32(a) ^ load32(b)) & 0xFFFFFFu) == 0;
    return load32(a + best - 3) == load32(b + best - 3);
}

inline uint32_t hash3(const unsigned char* p) {
    uint32_t h = p[0] + (uint32_t{p[1]} << 8) + (uint32_t{p[2]} << 16);
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 4;
    h += h >> 17;
    h ^= h << 25;
    h += h >> 6;
    return h & (bucket_count - 1);
}

constexpr uint32_t reverse_bits(uint32_t code, int bits) {
    uint32_t r = 0;
    for (int k = 0; k < bits; ++k) r = (r << 1) | ((code >> k) & 1);
    return r;
}

// A code as it enters the bit buffer: its bits, first bit lowest, and their
// count.
struct code {
    uint32_t bits;
    uint32_t length;
};

struct fixed_codes {
    code literal[257];       // bytes and the end of block (256)
    code length[259];        // lengths 3..258: the length symbol and its extra bits
    uint32_t distance[30];   // the five bits of each distance symbol
};

constexpr fixed_codes make_fixed_codes() {
    fixed_codes t{};
    for (int n = 0; n < 257; ++n) {
        if (n <= 143)
            t.literal[n] = {reverse_bits(0x30u + n, 8), 8};
        else if (n <= 255)
            t.literal[n] = {reverse_bits(0x190u + (n - 144), 9), 9};
        else
            t.literal[n] = {0, 7};  // 256: seven zero bits
    }
    constexpr int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int len = 3; len <= 258; ++len) {
        int s = 0;
        while (s < 28 && len >= base[s + 1]) ++s;
        const int symbol = 257 + s;
        const code c = symbol <= 279 ? code{reverse_bits(symbol - 256, 7), 7}
                                     : code{reverse_bits(0xc0u + (symbol - 280), 8), 8};
        t.length[len] = {c.bits | (static_cast<uint32_t>(len - base[s]) << c.length), c.length + extra[s]};
    }
    for (int s = 0; s < 30; ++s) t.distance[s] = reverse_bits(s, 5);
    return t;
}

constexpr fixed_codes codes = make_fixed_codes();

// A distance 1..32767 as its symbol and extra bits.
inline code distance_code(uint32_t d) {
    if (d <= 4) return {codes.distance[d - 1], 5};
    const uint32_t v = d - 1;
    const int top = 31 - __builtin_clz(v);  // 2..14
    const int extra = top - 1;
    const uint32_t symbol = 2 * top + ((v >> extra) & 1);
    return {codes.distance[symbol] | ((v & ((1u << extra) - 1)) << 5), 5u + extra};
}

// Bits in, whole 32-bit words out, straight into the stream's block.
struct bit_writer {
    unsigned char* out;
    uint64_t buffer = 0;
    uint32_t count = 0;

    // At most 32 bits at a time.
    inline void put(uint32_t bits, uint32_t length) {
        buffer |= uint64_t{bits} << count;
        count += length;
        if (count >= 32) {
            std::memcpy(out, &buffer, 8);  // the upper half is written again later
            out += 4;
            buffer >>= 32;
            count -= 32;
        }
    }
    // Pads with zero bits to a whole byte.
    inline void finish() {
        while (count > 0) {
            *out++ = static_cast<unsigned char>(buffer);
            buffer >>= 8;
            count = count >= 8 ? count - 8 : 0;
        }
    }
};

// Adler-32 in blocks of 5,552 bytes, the most before s2 could pass 2^32.
inline uint32_t adler32_scalar(const unsigned char* data, size_t count) {
    uint32_t s1 = 1, s2 = 0;
    while (count > 0) {
        const size_t n = count < 5552 ? count : 5552;
        for (size_t k = 0; k < n; ++k) {
            s1 += data[k];
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
        data += n;
        count -= n;
    }
    return (s2 << 16) | s1;
}

inline void put_adler32(unsigned char* out, uint32_t adler) {
    out[0] = static_cast<unsigned char>(adler >> 24);
    out[1] = static_cast<unsigned char>(adler >> 16);
    out[2] = static_cast<unsigned char>(adler >> 8);
    out[3] = static_cast<unsigned char>(adler);
}

// The data as stored blocks of at most 32,767 bytes, after the header.
inline unsigned char* store(const unsigned char* data, size_t count, unsigned char* out) {
    for (size_t at = 0; at < count;) {
        const size_t n = count - at < 32767 ? count - at : 32767;
        *out++ = static_cast<unsigned char>(at + n == count);
        out[0] = static_cast<unsigned char>(n);
        out[1] = static_cast<unsigned char>(n >> 8);
        out[2] = static_cast<unsigned char>(~n);
        out[3] = static_cast<unsigned char>(~n >> 8);
        std::memcpy(out + 4, data + at, n);
        out += 4 + n;
        at += n;
    }
    return out;
}

// Compresses `count` bytes into out (stream_capacity(count) bytes) and
// returns the stream's size. Forms::match_length(a, b, limit) is how many of
// the first `limit` bytes at a and b agree, reading nothing at or past
// b + limit; Forms::adler32(data, count) the data's Adler-32.
template <typename Forms>
size_t compress(const unsigned char* data, size_t count, int32_t* buckets, unsigned char* counts,
                unsigned char* out) {
    std::memset(counts, 0, count_bytes);
    bit_writer w{out};
    w.put(0x5e78, 16);  // 78 5E: deflate, 32K window, the encoder's level
    w.put(1, 1);        // the last block
    w.put(1, 2);        // fixed codes
    const int64_t n = static_cast<int64_t>(count);
    int64_t i = 0;
    while (i < n - 3) {
        const unsigned char* here = data + i;
        const uint32_t h = hash3(here);
        int32_t* bucket = buckets + static_cast<size_t>(h) * bucket_size;
        // The next position's bucket, which the lazy test or the next step
        // reads: on its way while this one is searched.
        const uint32_t h_next = hash3(here + 1);
        __builtin_prefetch(buckets + static_cast<size_t>(h_next) * bucket_size);
        int held = counts[h];
        const int limit = n - i < longest_match ? static_cast<int>(n - i) : longest_match;
        int best = 2;
        int64_t from = -1;
        for (int k = held - 1; k >= 0; --k) {
            const int64_t p = bucket[k];
            if (i - p > farthest) break;
            if (!may_pass(data + p, here, best)) continue;
            const int d = static_cast<int>(Forms::match_length(data + p, here, static_cast<uint32_t>(limit)));
            if (d > best) {
                best = d;
                from = p;
                if (d == limit) break;
            }
        }
        if (held == bucket_size) {
            std::memcpy(bucket, bucket + bucket_keep, sizeof(int32_t) * bucket_keep);
            held = bucket_keep;
        }
        bucket[held] = static_cast<int32_t>(i);
        counts[h] = static_cast<unsigned char>(held + 1);

        if (from >= 0) {
            // Only a strictly longer match at the next position drops this one.
            const int next_limit = n - i - 1 < longest_match ? static_cast<int>(n - i - 1) : longest_match;
            if (best < next_limit) {
                const unsigned char* next = here + 1;
                const uint32_t h2 = h_next;
                const int32_t* b2 = buckets + static_cast<size_t>(h2) * bucket_size;
                for (int k = counts[h2] - 1; k >= 0; --k) {
                    const int64_t p = b2[k];
                    if (i + 1 - p > farthest) break;
                    if (!may_pass(data + p, next, best)) continue;
                    if (static_cast<int>(Forms::match_length(data + p, next, static_cast<uint32_t>(next_limit))) > best) {
                        from = -1;
                        break;
                    }
                }
            }
        }

        if (from >= 0) {
            const code l = codes.length[best];
            const code d = distance_code(static_cast<uint32_t>(i - from));
            w.put(l.bits | (d.bits << l.length), l.length + d.length);
            i += best;
        } else {
            const code c = codes.literal[*here];
            w.put(c.bits, c.length);
            ++i;
        }
    }
    for (; i < n; ++i) {
        const code c = codes.literal[data[i]];
        w.put(c.bits, c.length);
    }
    w.put(codes.literal[256].bits, codes.literal[256].length);
    w.finish();

    size_t size = static_cast<size_t>(w.out - out);
    if (size > count + 2 + ((count + 32766) / 32767) * 5) size = static_cast<size_t>(store(data, count, out + 2) - out);
    put_adler32(out + size, Forms::adler32(data, count));
    return size + 4;
}

}  // namespace png_deflate
}  // namespace
}  // namespace pixtune::detail
