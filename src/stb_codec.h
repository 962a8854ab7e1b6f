/* The decoder and encoders, compiled privately into the library. */
#ifndef PIXTUNE_STB_CODEC_H
#define PIXTUNE_STB_CODEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the encoded bytes in pieces, in order. */
typedef void codec_write_fn(void *context, void *data, int size);

/* Decodes to 8-bit RGBA, four channels. On failure returns NULL and leaves
   the decoder's reason for the calling thread in *reason (may be NULL). The
   block is released with free(). */
unsigned char *codec_decode_rgba(const unsigned char *bytes, int count, int *width, int *height,
                                 const char **reason);

/* Encoders over four-component pixels; each returns nonzero on success. */
int codec_write_jpg(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);
int codec_write_png(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);
int codec_write_bmp(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);

#ifdef __cplusplus
}
#endif

#endif
