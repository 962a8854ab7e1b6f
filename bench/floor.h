// SPDX-License-Identifier: MIT
/* The floor every whole call is measured against: the same job with no
   adjustment and nothing of this project's in it. */
#ifndef PIXTUNE_BENCH_FLOOR_H
#define PIXTUNE_BENCH_FLOOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads in_path whole, decodes it to 8-bit RGBA with the distribution's
   stb_image, and writes it to out_path with the distribution's
   stb_image_write in the format the extension names (.jpg at quality 92,
   .png as RGBA, .bmp), as the library does. Returns 1 on success, 0 after
   printing why on standard error. */
int floor_call(const char *in_path, const char *out_path);

#ifdef __cplusplus
}
#endif

#endif
