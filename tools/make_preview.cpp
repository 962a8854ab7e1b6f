// SPDX-License-Identifier: MIT
// Writes the demo's copy of a photograph as a viewer shows it: decoded as
// the tool decodes it, turned upright as its EXIF orientation says (as the
// tool's --auto-orient turns it), scaled down to at most WIDTH pixels across
// (default 960), keeping its proportions, and written as a JPEG of quality
// 92 carrying what the tool carries (the colour profile above all, so that a
// browser shows the copy in the photograph's colours). The gallery renders
// every value of every adjustment on it, so it is kept small enough for that
// to take seconds and for the page to load fast.
//
//   make_preview PHOTO OUT.jpg [WIDTH]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pixtune_mem.h"

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace {

void say(void*, const char* text) { std::fprintf(stderr, "make_preview: %s\n", text); }

int fail(const pixtune_mem_error& err) {
    std::fprintf(stderr, "make_preview: %s\n", err.message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_preview PHOTO OUT.jpg [WIDTH]\n");
        return 2;
    }
    const int most = argc == 4 ? std::atoi(argv[3]) : 960;
    if (most < 16 || most > 8192) {
        std::fprintf(stderr, "make_preview: WIDTH must be 16..8192\n");
        return 2;
    }
    pixtune_mem_error err;
    pixtune_mem_image* photo = nullptr;
    if (!pixtune_mem_read_file(argv[1], PIXTUNE_MEM_AUTO_ORIENT, &photo, &err)) return fail(err);
    const int32_t width = pixtune_mem_image_width(photo), height = pixtune_mem_image_height(photo);
    int32_t out_width = width, out_height = height;
    if (width > most) {
        out_width = most;
        out_height = static_cast<int32_t>((static_cast<long long>(height) * most + width / 2) / width);
        if (out_height < 1) out_height = 1;
    }
    pixtune_mem_image* preview = nullptr;
    if (!pixtune_mem_image_new(out_width, out_height, &preview, &err)) return fail(err);
    if (!stbir_resize_uint8(pixtune_mem_image_pixels(photo), width, height, width * 4,
                            pixtune_mem_image_pixels(preview), out_width, out_height, out_width * 4, 4)) {
        std::fprintf(stderr, "make_preview: cannot scale %s\n", argv[1]);
        return 1;
    }
    // What the photograph carries, its profile above all, marked upright.
    if (!pixtune_mem_image_set_metadata(preview, pixtune_mem_image_metadata(photo), &err)) return fail(err);
    pixtune_mem_image_free(photo);
    pixtune_mem_encode_options options = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
    options.format = PIXTUNE_MEM_JPEG;
    options.note = say;
    if (!pixtune_mem_write_file(preview, argv[2], &options, &err)) return fail(err);
    pixtune_mem_image_free(preview);
    std::printf("%s: %d x %d\n", argv[2], out_width, out_height);
    return 0;
}
