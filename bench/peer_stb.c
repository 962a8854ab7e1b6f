/* SPDX-License-Identifier: MIT */
/* pixtune_peer_stb IN OUT SHIFT: the brightness job done with stb alone, as
   a program of its own would do it, for the side-by-side benchmark
   (peers.py). Reads IN whole, decodes it to 8-bit RGBA with stb_image, adds
   SHIFT to red, green and blue through a 256-entry table (clamped to
   0..255, alpha untouched), and writes OUT with stb_image_write in the
   format its extension names: .jpg at quality 92, .png as RGBA with stb's
   default compression. Prints the milliseconds of that whole job on
   standard output; exits 1 after saying why on standard error. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime, in a strict C build too */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include "peer_clock.h"
#include "whole_file.h"

static int ends_with(const char *path, const char *extension) {
    const size_t n = strlen(path), m = strlen(extension);
    return n >= m && strcmp(path + n - m, extension) == 0;
}

int main(int argc, char **argv) {
    if (argc != 4 || !(ends_with(argv[2], ".jpg") || ends_with(argv[2], ".png"))) {
        fprintf(stderr, "usage: pixtune_peer_stb IN OUT(.jpg|.png) SHIFT\n");
        return 2;
    }
    const int shift = atoi(argv[3]);
    const double start = peer_now_ms();
    long size = 0;
    int width = 0, height = 0, channels = 0, written = 0;
    unsigned char *bytes = read_whole_file(argv[1], &size);
    if (!bytes || size > 0x7fffffff) {
        free(bytes);
        fprintf(stderr, "pixtune_peer_stb: cannot read %s\n", argv[1]);
        return 1;
    }
    unsigned char *pixels = stbi_load_from_memory(bytes, (int)size, &width, &height, &channels, 4);
    free(bytes);
    if (!pixels) {
        fprintf(stderr, "pixtune_peer_stb: cannot decode %s (%s)\n", argv[1], stbi_failure_reason());
        return 1;
    }
    unsigned char table[256];
    for (int v = 0; v < 256; ++v) {
        const int shifted = v + shift;
        table[v] = (unsigned char)(shifted < 0 ? 0 : shifted > 255 ? 255 : shifted);
    }
    const size_t count = (size_t)width * (size_t)height * 4;
    for (size_t k = 0; k < count; k += 4) {
        pixels[k] = table[pixels[k]];
        pixels[k + 1] = table[pixels[k + 1]];
        pixels[k + 2] = table[pixels[k + 2]];
    }
    if (ends_with(argv[2], ".jpg"))
        written = stbi_write_jpg(argv[2], width, height, 4, pixels, 92);
    else
        written = stbi_write_png(argv[2], width, height, 4, pixels, width * 4);
    stbi_image_free(pixels);
    if (!written) {
        fprintf(stderr, "pixtune_peer_stb: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%.3f\n", peer_now_ms() - start);
    return 0;
}
