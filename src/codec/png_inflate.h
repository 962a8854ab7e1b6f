/* SPDX-License-Identifier: MIT */
/* The two inflates behind the PNG decoder's data stream, and the decoder's
   allocator that both use. Private to the library. */
#ifndef PIXTUNE_CODEC_PNG_INFLATE_H
#define PIXTUNE_CODEC_PNG_INFLATE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder's allocator (src/stb_codec.c): cleared blocks, the tests'
   allocation failures, and the record that an allocation of the calling
   thread's decode failed. */
void *codec_decoder_malloc(size_t size);
void *codec_decoder_realloc_sized(void *block, size_t old_size, size_t new_size);

/* stb_image's own inflate (src/codec/stb_inflate.c), into `block` of
   `capacity` bytes that it grows as it needs, as the PNG decoder calls it:
   the decoded block and its size in *out_count, or NULL having freed the
   block. *reason is the reason the inflate gave on the calling thread, or
   NULL when it gave none (it does not always). */
char *stb_inflate_png(char *block, int capacity, const char *bytes, int count, int *out_count,
                      int parse_header, const char **reason);

/* stb_image's own inflate into a fixed buffer: the decoded size, or -1 (and
   *reason as above). */
int stb_inflate_buffer(char *out, int capacity, const char *bytes, int count, const char **reason);

/* zlib's inflate into `out`, taken only where its answer is certainly the
   one stb_image's gives (src/codec/zlib_inflate.c): the decoded size, or -1
   with the bytes it wrote cleared again, and stb_image's inflate decides. */
int zlib_inflate_png(const unsigned char *bytes, int count, unsigned char *out, int capacity,
                     int parse_header);

#ifdef __cplusplus
}
#endif

#endif
