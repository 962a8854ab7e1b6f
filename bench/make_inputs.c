/* SPDX-License-Identifier: MIT */
/* Makes the benchmark inputs from one photograph: its middle cropped to 4:3
   and scaled to 4000 x 3000 (12 MP) and to 1155 x 866 (1 MP), each written
   as JPEG (quality 92, as the library writes), PNG and BMP, with the
   distribution's stb.
     pixtune_make_inputs PHOTO DIR
   writes DIR/photo-12mp.{jpg,png,bmp} and DIR/photo-1mp.{jpg,png,bmp}. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

static int write_all(const char *dir, const char *name, int width, int height,
                     const unsigned char *rgba) {
    char path[4096];
    static const char *const extensions[] = {"jpg", "png", "bmp"};
    for (int k = 0; k < 3; ++k) {
        int ok;
        snprintf(path, sizeof path, "%s/%s.%s", dir, name, extensions[k]);
        if (k == 0)
            ok = stbi_write_jpg(path, width, height, 4, rgba, 92);
        else if (k == 1)
            ok = stbi_write_png(path, width, height, 4, rgba, width * 4);
        else
            ok = stbi_write_bmp(path, width, height, 4, rgba);
        if (!ok) {
            fprintf(stderr, "pixtune_make_inputs: cannot write %s\n", path);
            return 0;
        }
    }
    return 1;
}

static int make(const char *dir, const char *name, const unsigned char *photo, int width,
                int height, int out_width, int out_height) {
    /* The largest 4:3 rectangle in the middle of the photograph. */
    int crop_width = width, crop_height = height;
    if ((long long)width * 3 > (long long)height * 4)
        crop_width = height * 4 / 3;
    else
        crop_height = width * 3 / 4;
    const unsigned char *origin =
        photo + ((size_t)((height - crop_height) / 2) * (size_t)width + (size_t)((width - crop_width) / 2)) * 4;
    unsigned char *scaled = malloc((size_t)out_width * (size_t)out_height * 4);
    if (!scaled) return 0;
    int ok = stbir_resize_uint8(origin, crop_width, crop_height, width * 4, scaled, out_width, out_height,
                                out_width * 4, 4);
    /* Opaque, as a photograph is: alpha never changes the passes, but an
       opaque image is what the encoders usually see. */
    for (size_t k = 3; ok && k < (size_t)out_width * (size_t)out_height * 4; k += 4) scaled[k] = 255;
    ok = ok && write_all(dir, name, out_width, out_height, scaled);
    free(scaled);
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: pixtune_make_inputs PHOTO DIR\n");
        return 2;
    }
    int width = 0, height = 0, channels = 0;
    unsigned char *photo = stbi_load(argv[1], &width, &height, &channels, 4);
    if (!photo) {
        fprintf(stderr, "pixtune_make_inputs: cannot decode %s (%s)\n", argv[1], stbi_failure_reason());
        return 1;
    }
    const int ok = make(argv[2], "photo-12mp", photo, width, height, 4000, 3000) &&
                   make(argv[2], "photo-1mp", photo, width, height, 1155, 866);
    stbi_image_free(photo);
    return ok ? 0 : 1;
}
