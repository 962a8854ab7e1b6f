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
#include <vector>

#include "image_file.h"
#include "metadata.h"

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace {

using namespace pixtune::detail;

void say(void*, const char* text) { std::fprintf(stderr, "make_preview: %s\n", text); }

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
    int64_t size = 0;
    heap_block bytes = read_file(argv[1], &size);
    const image_format format = bytes ? detect_format(bytes.get(), static_cast<uint64_t>(size)) : FMT_NONE;
    if (format == FMT_NONE) {
        std::fprintf(stderr, "make_preview: cannot read %s as a JPEG, PNG or BMP image\n", argv[1]);
        return 1;
    }
    metadata carried;
    collect_metadata(bytes.get(), static_cast<size_t>(size), format, &carried);
    rgba_image image{0, 0, nullptr};
    char reason[256];
    heap_block pixels = decode_image(bytes.get(), size, &image.width, &image.height, reason, sizeof reason);
    bytes.reset();
    if (!pixels) {
        std::fprintf(stderr, "make_preview: cannot decode %s (%s)\n", argv[1], reason);
        return 1;
    }
    image.pixels = pixels.get();
    if (carried.orientation != 1) {
        pixels = oriented_pixels(image, carried.orientation, &image.width, &image.height);
        if (!pixels) {
            std::fprintf(stderr, "make_preview: out of memory turning %s upright\n", argv[1]);
            return 1;
        }
        image.pixels = pixels.get();
    }
    mark_upright(&carried);

    int out_width = image.width, out_height = image.height;
    if (image.width > most) {
        out_width = most;
        out_height = static_cast<int>((static_cast<long long>(image.height) * most + image.width / 2) / image.width);
        if (out_height < 1) out_height = 1;
    }
    std::vector<unsigned char> scaled(static_cast<size_t>(out_width) * static_cast<size_t>(out_height) * 4);
    if (!stbir_resize_uint8(image.pixels, image.width, image.height, image.width * 4, scaled.data(), out_width,
                            out_height, out_width * 4, 4)) {
        std::fprintf(stderr, "make_preview: cannot scale %s\n", argv[1]);
        return 1;
    }
    pixels.reset();
    const rgba_image preview{out_width, out_height, scaled.data()};
    const note_sink notes{say, nullptr};
    tell_notes(&carried, notes);
    byte_buffer spliced;
    output_splice splice;
    metadata_splice(&carried, FMT_JPEG, &spliced, &splice);
    tell_notes(&carried, notes);
    encode_extras extras;
    extras.splice = &splice;
    if (!encode_image(argv[2], preview, FMT_JPEG, &extras)) {
        std::fprintf(stderr, "make_preview: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %d x %d\n", argv[2], out_width, out_height);
    return 0;
}
