// SPDX-License-Identifier: MIT
// A PNG's inflated scanlines to 8-bit RGBA, row by row: each row rebuilt in
// place in the inflated block (the kernel set's unfiltering, png_lanes.h,
// or the portable form, png_unfilter.h) and widened at once into the RGBA
// block, so that no image-sized plane of the file's own samples is ever
// made. The result is stb_image's, byte for byte:
//   - 16-bit samples keep their high byte; a transparent colour (tRNS) is
//     compared at the file's 16 bits;
//   - below 8 bits, grey levels are scaled to 0..255 (x255, x85, x17); the
//     other colour types keep their raw values, as stb_image does for the
//     combinations it accepts beyond the format's own;
//   - a grey or RGB pixel of the transparent colour gets alpha 0, every
//     other one 255; below 8 bits the colour is compared as stb_image
//     scaled it;
//   - a palette index beyond the palette takes the entry as it stands (the
//     decoder's array starts at zero).
// And its refusals, in its order: for each interlaced pass (or the whole
// image), "not enough pixels" when the data left is shorter than the pass,
// then row by row "invalid filter" for a filter type above 4 and "invalid
// width" when a row below 8 bits a sample holds more bytes than pixels.
#include "codec/png_reader.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/png_inflate.h"
#include "codec/png_unfilter.h"
#include "kernels.h"

namespace pixtune::detail {
namespace {

typedef void unfilter_fn(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior,
                         uint32_t bytes, uint32_t bpp);

void portable_unfilter(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior, uint32_t bytes,
                       uint32_t bpp) {
    png_unfilter::row(f, raw, out, prior, bytes, bpp);
}

unfilter_fn* unfilter_in_use() {
    if (const kernel_table* k = vector_kernels()) return k->png_unfilter_row;
    return portable_unfilter;
}

// The scale of a grey level below 8 bits, stb_image's table.
unsigned grey_scale(int depth) {
    switch (depth) {
        case 1: return 0xFF;
        case 2: return 0x55;
        case 4: return 0x11;
        default: return 1;
    }
}

// One rebuilt row of `x` pixels widened into RGBA pixels `step` bytes
// apart. Depth is fixed at compile time; a sample's 8-bit value is its
// high byte at 16 bits, its scaled or raw value below 8.
template <int depth>
struct samples_of {
    const unsigned char* row;
    unsigned scale;
    // The 8-bit value of sample k.
    unsigned at(uint32_t k) const {
        if (depth == 8) return row[k];
        if (depth == 16) return row[2 * k];
        const uint32_t bit = k * depth;
        const unsigned v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
        return v * scale & 0xFF;
    }
    // The value compared with the transparent colour: 16 bits at 16.
    unsigned key_at(uint32_t k) const {
        if (depth == 16) return static_cast<unsigned>(row[2 * k] << 8 | row[2 * k + 1]);
        return at(k);
    }
};

template <int depth>
void widen(const png_layout& l, const unsigned char* row, uint32_t x, unsigned char* out, size_t step) {
    const samples_of<depth> s{row, l.color == 0 ? grey_scale(depth) : 1u};
    const unsigned k0 = depth == 16 ? l.key16[0] : l.key[0];
    const unsigned k1 = depth == 16 ? l.key16[1] : l.key[1];
    const unsigned k2 = depth == 16 ? l.key16[2] : l.key[2];
    if (l.color == 3) {
        for (uint32_t i = 0; i < x; ++i, out += step) std::memcpy(out, l.palette + 4 * s.at(i), 4);
        return;
    }
    switch (l.samples) {
        case 1:
            for (uint32_t i = 0; i < x; ++i, out += step) {
                const unsigned char g = static_cast<unsigned char>(s.at(i));
                out[0] = out[1] = out[2] = g;
                out[3] = l.has_key && s.key_at(i) == k0 ? 0 : 255;
            }
            break;
        case 2:
            for (uint32_t i = 0; i < x; ++i, out += step) {
                out[0] = out[1] = out[2] = static_cast<unsigned char>(s.at(2 * i));
                out[3] = static_cast<unsigned char>(s.at(2 * i + 1));
            }
            break;
        case 3:
            for (uint32_t i = 0; i < x; ++i, out += step) {
                out[0] = static_cast<unsigned char>(s.at(3 * i));
                out[1] = static_cast<unsigned char>(s.at(3 * i + 1));
                out[2] = static_cast<unsigned char>(s.at(3 * i + 2));
                out[3] = l.has_key && s.key_at(3 * i) == k0 && s.key_at(3 * i + 1) == k1 && s.key_at(3 * i + 2) == k2
                             ? 0
                             : 255;
            }
            break;
        default:
            for (uint32_t i = 0; i < x; ++i, out += step)
                for (uint32_t c = 0; c < 4; ++c) out[c] = static_cast<unsigned char>(s.at(4 * i + c));
            break;
    }
}

void widen_row(const png_layout& l, const unsigned char* row, uint32_t x, unsigned char* out, size_t step) {
    switch (l.depth) {
        case 1: widen<1>(l, row, x, out, step); break;
        case 2: widen<2>(l, row, x, out, step); break;
        case 4: widen<4>(l, row, x, out, step); break;
        case 8: widen<8>(l, row, x, out, step); break;
        default: widen<16>(l, row, x, out, step); break;
    }
}

struct pass {
    uint32_t x0, y0, dx, dy;
};

constexpr pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr pass whole = {0, 0, 1, 1};

// One pass (or the whole image): its rows rebuilt in place and widened;
// *data and *left move past its bytes. NULL, or stb_image's reason.
const char* read_pass(const png_layout& l, const pass& p, unfilter_fn* unfilter, unsigned char** data, size_t* left,
                      unsigned char* rgba) {
    const uint32_t x = (l.width - p.x0 + p.dx - 1) / p.dx;
    const uint32_t y = (l.height - p.y0 + p.dy - 1) / p.dy;
    if (x == 0 || y == 0) return nullptr;
    const uint64_t row_bytes = (static_cast<uint64_t>(l.samples) * x * static_cast<uint32_t>(l.depth) + 7) >> 3;
    const uint64_t pass_bytes = (row_bytes + 1) * y;
    if (*left < pass_bytes) return "not enough pixels";
    const uint32_t bytes = static_cast<uint32_t>(row_bytes);
    const int bits_per_pixel = l.samples * l.depth;
    const uint32_t bpp = bits_per_pixel < 8 ? 1u : static_cast<uint32_t>(bits_per_pixel / 8);
    // An RGBA image of 8-bit samples is its own RGBA rows: rebuilt straight
    // into the block, the row above read there. (Without interlacing the
    // block is the data itself: row j's RGBA bytes start j + 1 bytes
    // before its filtered ones, so each is written over bytes already
    // read.)
    const bool direct = l.samples == 4 && l.depth == 8 && p.dx == 1;
    const size_t stride = static_cast<size_t>(l.width) * 4;
    const unsigned char* prior = nullptr;
    unsigned char* raw = *data;
    for (uint32_t j = 0; j < y; ++j, raw += bytes + 1) {
        const int filter = raw[0];
        if (filter > 4) return "invalid filter";
        if (l.depth < 8 && bytes > x) return "invalid width";
        unsigned char* out = rgba + (static_cast<size_t>(p.y0) + static_cast<size_t>(j) * p.dy) * stride + p.x0 * 4;
        if (direct) {
            unfilter(filter, raw + 1, out, prior, bytes, bpp);
            prior = out;
        } else {
            unfilter(filter, raw + 1, raw + 1, prior, bytes, bpp);
            widen_row(l, raw + 1, x, out, static_cast<size_t>(p.dx) * 4);
            prior = raw + 1;
        }
    }
    *data += pass_bytes;
    *left -= pass_bytes;
    return nullptr;
}

}  // namespace
}  // namespace pixtune::detail

extern "C" int png_reader_takes(const png_layout* layout) {
    const uint64_t sample_bytes = layout->depth == 16 ? 2 : 1;
    return static_cast<uint64_t>(layout->width) * layout->height * 4 * sample_bytes <= INT_MAX;
}

extern "C" const char* png_read_rgba(const png_layout* layout, unsigned char* data, size_t count,
                                     unsigned char** rgba) {
    using namespace pixtune::detail;
    const png_layout& l = *layout;
    *rgba = nullptr;
    const size_t size = static_cast<size_t>(l.width) * l.height * 4;
    // RGBA rows of 8-bit samples, not interlaced, rebuilt over the data
    // they come from: no second block, and half the fresh pages to clear.
    const bool over_data = l.samples == 4 && l.depth == 8 && !l.interlaced && count >= size;
    unsigned char* block = over_data ? data : static_cast<unsigned char*>(codec_decoder_malloc(size));
    if (!block) return "outofmem";
    unfilter_fn* unfilter = unfilter_in_use();
    const char* reason = nullptr;
    if (l.interlaced) {
        for (const pass& p : adam7)
            if ((reason = read_pass(l, p, unfilter, &data, &count, block))) break;
    } else {
        reason = read_pass(l, whole, unfilter, &data, &count, block);
    }
    if (reason) {
        if (block != data) std::free(block);
        return reason;
    }
    *rgba = block;
    return nullptr;
}
