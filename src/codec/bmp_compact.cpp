// SPDX-License-Identifier: MIT
// The compact BMP: 24 bits per pixel for an opaque image, which every
// decoder reads back with alpha 255; an image with any other alpha keeps
// the default writer's 32-bit file.
#include <cstdint>
#include <cstring>

#include "codec/compact_writer.h"

namespace pixtune::detail {
namespace {

constexpr size_t header_size = 14 + 40;

void put_le(unsigned char* o, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) o[k] = static_cast<unsigned char>(v >> (8 * k));
}

}  // namespace

bool every_pixel_opaque(const unsigned char* rgba, size_t pixel_count) {
    // Eight pixels a step: the alpha bytes of all of them are 255 when the
    // AND of the eight words is.
    size_t k = 0;
    for (; k + 8 <= pixel_count; k += 8) {
        uint32_t all = ~0u;
        for (int i = 0; i < 8; ++i) {
            uint32_t word;
            std::memcpy(&word, rgba + 4 * (k + static_cast<size_t>(i)), 4);
            all &= word;
        }
        if ((all >> 24) != 0xFF) return false;
    }
    for (; k < pixel_count; ++k) {
        if (rgba[4 * k + 3] != 0xFF) return false;
    }
    return true;
}

int write_compact_bmp(codec_write_fn* fn, void* context, int width, int height, const unsigned char* rgba) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0, h = height > 0 ? static_cast<size_t>(height) : 0;
    const size_t row = (3 * w + 3) / 4 * 4;
    if (!rgba || w == 0 || h == 0 || !every_pixel_opaque(rgba, w * h) || row * h + header_size > UINT32_MAX)
        return codec_write_bmp(fn, context, width, height, rgba);
    unsigned char head[header_size] = {'B', 'M'};
    put_le(head + 2, static_cast<uint32_t>(header_size + row * h), 4);
    put_le(head + 10, header_size, 4);
    put_le(head + 14, 40, 4);
    put_le(head + 18, static_cast<uint32_t>(width), 4);
    put_le(head + 22, static_cast<uint32_t>(height), 4);  // rows from the bottom
    put_le(head + 26, 1, 2);
    put_le(head + 28, 24, 2);
    put_le(head + 34, static_cast<uint32_t>(row * h), 4);
    fn(context, head, static_cast<int>(header_size));
    // The rows, blue, green, red, a few at a time through one buffer on
    // the stack; a row longer than it goes in pieces of whole pixels.
    unsigned char buffer[size_t{48} << 10];
    size_t used = 0;
    for (size_t y = h; y-- > 0;) {
        const unsigned char* p = rgba + 4 * w * y;
        for (size_t x = 0; x < w; ++x, p += 4) {
            if (used + 3 > sizeof buffer) {
                fn(context, buffer, static_cast<int>(used));
                used = 0;
            }
            buffer[used] = p[2];
            buffer[used + 1] = p[1];
            buffer[used + 2] = p[0];
            used += 3;
        }
        for (size_t pad = 3 * w; pad < row; ++pad) {
            if (used == sizeof buffer) {
                fn(context, buffer, static_cast<int>(used));
                used = 0;
            }
            buffer[used++] = 0;
        }
    }
    if (used) fn(context, buffer, static_cast<int>(used));
    return 1;
}

}  // namespace pixtune::detail
