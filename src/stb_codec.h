// SPDX-License-Identifier: MIT
/* The decoder and encoders, compiled privately into the library. */
#ifndef PIXTUNE_STB_CODEC_H
#define PIXTUNE_STB_CODEC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the encoded bytes in pieces, in order. */
typedef void codec_write_fn(void *context, void *data, int size);

/* Decodes to 8-bit RGBA, four channels. On failure returns NULL and leaves
   the decoder's reason for the calling thread in *reason (may be NULL),
   "outofmem" whenever an allocation failed. The block is released with
   free(). The caller checks the header against the library's limits first
   (decode_image): stb_image cannot widen a 16-bit PNG of 2^29 pixels or
   more safely. */
unsigned char *codec_decode_rgba(const unsigned char *bytes, int count, int *width, int *height,
                                 const char **reason);
/* The same decode by stb_image alone: its own inflate and unfiltering for a
   PNG's data, where codec_decode_rgba takes zlib's inflate whenever its
   answer is certainly the same (src/codec/zlib_inflate.c) and the library's
   own reader for the scanlines (src/codec/png_reader.cpp), and its own JPEG
   decoder, where codec_decode_rgba takes the library's reader for the files
   it decodes exactly (src/codec/jpeg_reader.cpp): the reference the tests
   hold it to. */
unsigned char *stb_decode_rgba(const unsigned char *bytes, int count, int *width, int *height,
                               const char **reason);

/* 1 with the width and height of a PNG of 16-bit samples, as the decoder
   reads its header; 0 for any other file and for a header the decoder
   refuses. */
int codec_png_16_bit_header(const unsigned char *bytes, int count, int *width, int *height);

/* Encoders over four-component pixels; each returns nonzero on success and 0
   when memory runs out, having freed all it took. The callback is never left
   by a jump: the encoders allocate nothing while it runs. */
/* quality 1..100; the library's own outputs are written at 92. The JPEG
   writer (codec/jpeg_writer.cpp) allocates nothing; it gives the bytes of
   stb_write_jpg, stb_image_write's own writer, which stays as the reference
   and for what the fast writer does not take. */
int codec_write_jpg(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba, int quality);
int stb_write_jpg(codec_write_fn *fn, void *context, int width, int height,
                  const unsigned char *rgba, int quality);
int codec_write_png(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);
int codec_write_bmp(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba);

/* zlib streams, as PNG chunks hold them. codec_inflate_zlib decodes into
   out, at most capacity bytes, and returns the decoded size, or -1 when the
   stream is malformed or decodes to more than capacity; it allocates
   nothing. codec_deflate_zlib compresses as the PNG encoder compresses its
   data, returning a block to release with free() and its size in
   *out_count, or NULL when memory runs out. */
int codec_inflate_zlib(const unsigned char *bytes, int count, unsigned char *out, int capacity);
unsigned char *codec_deflate_zlib(const unsigned char *bytes, int count, int *out_count);

/* The CRC-32 of PNG chunks. */
unsigned codec_crc32(const unsigned char *bytes, int count);

/* stb_image_write's own PNG encoder, zlib compressor and CRC-32, exactly as
   it has them: the reference whose bytes codec_write_png, codec_deflate_zlib
   and codec_crc32 give (src/codec/png_writer.cpp), and what the tests
   compare them with. */
int stb_write_png(codec_write_fn *fn, void *context, int width, int height, const unsigned char *rgba);
unsigned char *stb_deflate_zlib(const unsigned char *bytes, int count, int *out_count);
unsigned stb_crc32(const unsigned char *bytes, int count);

/* malloc for the library's own encoders, whose allocations the tests' hook
   below fails as it fails stb's; NULL when memory runs out. Released with
   free(). */
void *codec_allocate(size_t size);

#ifdef PIXTUNE_TEST_HOOKS
/* Only in the tests' build of the library: on the calling thread, the next
   `count` allocations of the decoder and the encoders succeed and every one
   after them fails, as if memory had run out, until the next call; a
   negative count (the default) stops the failures. */
void codec_fail_allocations_after(int count);
#endif

#ifdef __cplusplus
}
#endif

#endif
