// SPDX-License-Identifier: MIT
// What the JPEG writer's tests and its sweep share: an encode into bytes by
// the library's writer (with a chosen kernel set) or by the reference, and
// the images they compare on.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"
#include "kernels.h"
#include "stb_codec.h"

namespace jpeg_oracle {

using bytes = std::vector<unsigned char>;

using image = fixture::image;

inline void append(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

// The reference's bytes.
inline bytes reference(const image& img, int quality) {
    bytes out;
    if (!stb_write_jpg(append, &out, img.width, img.height, img.pixels.data(), quality)) out.clear();
    return out;
}

// The library's writer, as the set in use (forced by the caller) runs it.
inline bytes written(const image& img, int quality) {
    bytes out;
    if (!codec_write_jpg(append, &out, img.width, img.height, img.pixels.data(), quality)) out.clear();
    return out;
}

using decoder = unsigned char* (*)(const unsigned char*, int, int*, int*, const char**);

// File bytes decoded by the library's decoder (codec_decode_rgba) or
// another of that form; width 0 when they cannot be read.
inline image decode_bytes(const bytes& file, decoder decode = codec_decode_rgba) {
    image img;
    int w = 0, h = 0;
    unsigned char* pixels = decode(file.data(), static_cast<int>(file.size()), &w, &h, nullptr);
    if (!pixels) return img;
    img.width = w;
    img.height = h;
    img.pixels.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    std::free(pixels);
    return img;
}

// A file decoded by the library's decoder; width 0 when it cannot be read.
inline image decode_file(const std::string& path) { return decode_bytes(fixture::read_bytes(path)); }

// The part of an image from (x, y), width x height.
inline image crop(const image& from, int x, int y, int width, int height) {
    return fixture::make(width, height, [&](int cx, int cy) { return from.at(x + cx, y + cy); });
}

// The real photographs the tests and the sweep use (mate-backgrounds).
inline std::vector<std::string> photo_paths() {
    const std::string dir = "/usr/share/backgrounds/mate/nature/";
    std::vector<std::string> paths;
    for (const char* name : {"Aqua", "Blinds", "Dune", "FreshFlower", "Garden", "GreenMeadow", "LadyBird", "RainDrops",
                             "Storm", "TwoWings", "Wood", "YellowFlower"})
        paths.push_back(dir + name + ".jpg");
    return paths;
}

}  // namespace jpeg_oracle
