// SPDX-License-Identifier: MIT
/* The decoder and encoders, compiled privately into the library. */
#ifndef PIXTUNE_STB_CODEC_H
#define PIXTUNE_STB_CODEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the encoded bytes in pieces, in order. */
typedef void codec_write_fn(void *context, void *data, int size);

/* Decodes to 8-bit RGBA, four channels. On failure returns NULL and leaves
   the decoder's reason for the calling thread in *reason (may be NULL),
   "outofmem" whenever an allocation failed. The block is released with
   free(). */
unsigned char *codec_decode_rgba(const unsigned char *bytes, int count, int *width, int *height,
                                 const char **reason);

/* Encoders over four-component pixels; each returns nonzero on success and 0
   when memory runs out, having freed all it took. The callback is never left
   by a jump: the encoders allocate nothing while it runs. */
int codec_write_jpg(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);
int codec_write_png(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);
int codec_write_bmp(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);

/* For tests: on the calling thread, the next `count` allocations of the
   decoder and the encoders succeed and every one after them fails, as if
   memory had run out, until the next call; a negative count (the default)
   stops the failures. Not exported from the shared library. */
void codec_fail_allocations_after(int count);

#ifdef __cplusplus
}
#endif

#endif
