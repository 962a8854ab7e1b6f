// SPDX-License-Identifier: MIT
// Writes the input images that scripts/check-builds.sh gives every build of
// the tool, so that all builds read the same bytes. Integer arithmetic only:
// the files are the same whatever compiler or machine makes them.
//
//   make_inputs DIR          the small images, in DIR/small
//   make_inputs DIR every    and in DIR/every two BMP files, every RGB triple once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "../codec/jpeg_16_bit_tables.h"

namespace {

struct picture {
    int width, height, channels;
    std::vector<unsigned char> bytes;
    picture(int w, int h, int c) : width(w), height(h), channels(c), bytes(static_cast<size_t>(w) * h * c) {}
    unsigned char* at(int x, int y) { return &bytes[(static_cast<size_t>(y) * width + x) * channels]; }
};

uint32_t next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

bool write(const std::string& path, const picture& p) {
    const char* name = path.c_str();
    const size_t n = path.size();
    int ok = 0;
    if (path.compare(n - 4, 4, ".png") == 0) {
        ok = stbi_write_png(name, p.width, p.height, p.channels, p.bytes.data(), p.width * p.channels);
    } else if (path.compare(n - 4, 4, ".bmp") == 0) {
        ok = stbi_write_bmp(name, p.width, p.height, p.channels, p.bytes.data());
    } else {
        ok = stbi_write_jpg(name, p.width, p.height, p.channels, p.bytes.data(), 92);
    }
    if (!ok) std::fprintf(stderr, "make_inputs: cannot write %s\n", name);
    return ok != 0;
}

// Noise in every channel, alpha included.
picture noise(int w, int h, int channels, uint32_t seed) {
    picture p(w, h, channels);
    for (unsigned char& byte : p.bytes) byte = static_cast<unsigned char>(next(seed) >> 11);
    return p;
}

// Every level in every channel, in three rows running different ways, with
// alpha from 0 to 255 across.
picture ramps() {
    picture p(256, 3, 4);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 256; ++x) {
            unsigned char* q = p.at(x, y);
            q[0] = static_cast<unsigned char>(y == 0 ? x : y == 1 ? 255 - x : (x * 7) & 255);
            q[1] = static_cast<unsigned char>(y == 0 ? 255 - x : y == 1 ? (x * 7) & 255 : x);
            q[2] = static_cast<unsigned char>(y == 0 ? (x * 7) & 255 : y == 1 ? x : 255 - x);
            q[3] = static_cast<unsigned char>(x ^ (y * 85));
        }
    }
    return p;
}

// A photograph's smooth regions and edges: gradients, a disc, fine stripes
// and a little noise, so that the JPEG encoder and decoder have real work.
picture scene(int w, int h, int channels) {
    picture p(w, h, channels);
    uint32_t seed = 0x9E3779B9u;
    const int across = w > 1 ? w - 1 : 1, down = h > 1 ? h - 1 : 1;  // single rows and columns
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 3, dy = y - h / 2;
            const bool disc = dx * dx + dy * dy < (h / 3) * (h / 3);
            const int grain = static_cast<int>(next(seed) % 9) - 4;
            int r = disc ? 230 - y / 2 : x * 255 / across;
            int g = disc ? 120 + x / 4 : y * 255 / down;
            int b = (x / 3 + y / 5) % 2 ? 200 : 40;
            r += grain;
            g += grain;
            b = (b + (x + y) % 64) - grain;
            unsigned char* q = p.at(x, y);
            const int levels[4] = {r, g, b, (x * 255 / across) ^ (y & 1 ? 0xF0 : 0)};
            for (int c = 0; c < channels; ++c) {
                const int v = channels == 1 ? (r + g + b) / 3 : levels[c];
                q[c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return p;
}

// 64 levels per channel, dense at both ends where the HSV conversions and
// the clamps turn: 0..15, 240..255 and every 7th level between. Their cube
// is 262,144 triples, 512 x 512 pixels; alpha varies with the colour.
picture triple_sample() {
    int levels[64];
    int count = 0;
    for (int v = 0; v < 16; ++v) levels[count++] = v;
    for (int v = 19; count < 48; v += 7) levels[count++] = v;
    for (int v = 240; v < 256; ++v) levels[count++] = v;
    picture p(512, 512, 4);
    for (int k = 0; k < 512 * 512; ++k) {
        unsigned char* q = &p.bytes[4 * static_cast<size_t>(k)];
        q[0] = static_cast<unsigned char>(levels[k >> 12]);
        q[1] = static_cast<unsigned char>(levels[(k >> 6) & 63]);
        q[2] = static_cast<unsigned char>(levels[k & 63]);
        q[3] = static_cast<unsigned char>((k * 37) >> 3);
    }
    return p;
}

// Half of every RGB triple, red slowest: red 0..127 (half 0) or 128..255
// (half 1); alpha varies with all three. Two files, so that two workers
// share them.
picture every_triple(uint32_t half) {
    picture p(4096, 2048, 4);
    for (uint32_t k = 0; k < (1u << 23); ++k) {
        const uint32_t rgb = half << 23 | k;
        unsigned char* q = &p.bytes[4 * static_cast<size_t>(k)];
        q[0] = static_cast<unsigned char>(rgb >> 16);
        q[1] = static_cast<unsigned char>(rgb >> 8);
        q[2] = static_cast<unsigned char>(rgb);
        q[3] = static_cast<unsigned char>(rgb * 7u + (rgb >> 11));
    }
    return p;
}

void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// The writer's file with 16-bit quantisation tables `scale` times its own.
bool write_strong_jpeg(const std::string& path, const picture& p, int quality, int scale) {
    std::vector<unsigned char> in;
    if (!stbi_write_jpg_to_func(append, &in, p.width, p.height, p.channels, p.bytes.data(), quality)) return false;
    const std::vector<unsigned char> out = jpeg_16_bit_tables::scaled(in, scale);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "make_inputs: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "every") != 0)) {
        std::fprintf(stderr, "usage: make_inputs DIR [every]\n");
        return 2;
    }
    const std::string small = std::string(argv[1]) + "/small/";
    // Names differ in more than the extension: batch mode keeps base names.
    const bool ok = write(small + "noise_37x23.png", noise(37, 23, 4, 1)) &&
                    write(small + "noise_rgb_45x31.png", noise(45, 31, 3, 2)) &&
                    write(small + "noise_19x13.bmp", noise(19, 13, 4, 3)) &&
                    write(small + "noise_rgb_21x11.bmp", noise(21, 11, 3, 4)) &&
                    write(small + "ramps_256x3.bmp", ramps()) &&
                    write(small + "pixel_1x1.png", noise(1, 1, 4, 5)) &&
                    write(small + "column_1x50.bmp", scene(1, 50, 4)) &&
                    write(small + "row_61x1.png", scene(61, 1, 4)) &&
                    write(small + "scene_251x167.jpg", scene(251, 167, 3)) &&
                    write(small + "scene_grey_33x17.jpg", scene(33, 17, 1)) &&
                    write_strong_jpeg(small + "strong_40x24.jpg", scene(40, 24, 3), 60, 24) &&
                    write(small + "scene_alpha_120x81.png", scene(120, 81, 4)) &&
                    write(small + "triples_512x512.png", triple_sample());
    if (!ok) return 1;
    if (argc == 3) {
        const std::string every = std::string(argv[1]) + "/every/";
        if (!write(every + "triples_red_0_127.bmp", every_triple(0)) ||
            !write(every + "triples_red_128_255.bmp", every_triple(1))) {
            return 1;
        }
    }
    return 0;
}
