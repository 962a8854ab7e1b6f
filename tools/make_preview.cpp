// SPDX-License-Identifier: MIT
// Writes the demo's copy of a photograph: scaled down to at most WIDTH
// pixels across (default 960), keeping its proportions, as a JPEG of quality
// 92. The gallery renders every value of every adjustment on it, so it is
// kept small enough for that to take seconds and for the page to load fast.
//
//   make_preview PHOTO OUT.jpg [WIDTH]
#include <cstdio>
#include <cstdlib>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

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
    int width = 0, height = 0, channels = 0;
    unsigned char* photo = stbi_load(argv[1], &width, &height, &channels, 3);
    if (!photo) {
        std::fprintf(stderr, "make_preview: cannot read %s as an image (%s)\n", argv[1], stbi_failure_reason());
        return 1;
    }
    int out_width = width, out_height = height;
    if (width > most) {
        out_width = most;
        out_height = static_cast<int>((static_cast<long long>(height) * most + width / 2) / width);
        if (out_height < 1) out_height = 1;
    }
    std::vector<unsigned char> scaled(static_cast<size_t>(out_width) * static_cast<size_t>(out_height) * 3);
    const bool resized = stbir_resize_uint8(photo, width, height, width * 3, scaled.data(), out_width, out_height,
                                            out_width * 3, 3) != 0;
    stbi_image_free(photo);
    if (!resized || !stbi_write_jpg(argv[2], out_width, out_height, 3, scaled.data(), 92)) {
        std::fprintf(stderr, "make_preview: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %d x %d\n", argv[2], out_width, out_height);
    return 0;
}
