/* SPDX-License-Identifier: MIT */
/* Built against the distribution's shared stb (libstb), compiled as the
   distribution compiled it, so the floor is what any program of its own
   would get from the same packages. */
#include "floor.h"
#include "whole_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stb_image.h>
#include <stb_image_write.h>

static int ends_with(const char *path, const char *extension) {
    const size_t n = strlen(path), m = strlen(extension);
    return n >= m && strcmp(path + n - m, extension) == 0;
}

int floor_call(const char *in_path, const char *out_path) {
    long size = 0;
    int width = 0, height = 0, channels = 0, written = 0;
    unsigned char *bytes = read_whole_file(in_path, &size);
    unsigned char *pixels;
    if (!bytes) {
        fprintf(stderr, "floor: cannot read %s\n", in_path);
        return 0;
    }
    pixels = stbi_load_from_memory(bytes, (int)size, &width, &height, &channels, 4);
    free(bytes);
    if (!pixels) {
        fprintf(stderr, "floor: cannot decode %s (%s)\n", in_path, stbi_failure_reason());
        return 0;
    }
    if (ends_with(out_path, ".jpg"))
        written = stbi_write_jpg(out_path, width, height, 4, pixels, 92);
    else if (ends_with(out_path, ".png"))
        written = stbi_write_png(out_path, width, height, 4, pixels, width * 4);
    else if (ends_with(out_path, ".bmp"))
        written = stbi_write_bmp(out_path, width, height, 4, pixels);
    stbi_image_free(pixels);
    if (!written) fprintf(stderr, "floor: cannot write %s\n", out_path);
    return written != 0;
}
