/* SPDX-License-Identifier: MIT */
/* stb_image's inflate on its own: a second, private compilation of the
   header with every image format left out, so that the PNG decoder's unit
   (src/stb_codec.c) can choose between this inflate and zlib's. Everything
   here is static but the two functions of png_inflate.h. */
#include "png_inflate.h"

#include <stdlib.h>

#define STBI_MALLOC(size) codec_decoder_malloc(size)
#define STBI_REALLOC_SIZED(block, old_size, new_size) codec_decoder_realloc_sized(block, old_size, new_size)
#define STBI_FREE(block) free(block)

#define STB_IMAGE_STATIC
#define STBI_ONLY_ZLIB
#define STBI_SUPPORT_ZLIB
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

/* The reason this unit's inflate gave during one call, or NULL: the reason
   of a thread is this unit's own, and a failure does not always come with
   one. */
static const char *reason_of_call(int failed) {
    const char *reason = failed ? stbi_failure_reason() : NULL;
    stbi__g_failure_reason = NULL;
    return reason;
}

char *stb_inflate_png(char *block, int capacity, const char *bytes, int count, int *out_count,
                      int parse_header, const char **reason) {
    stbi__zbuf stream;
    int decoded;
    stbi__g_failure_reason = NULL;
    stream.zbuffer = (stbi_uc *)bytes;
    stream.zbuffer_end = (stbi_uc *)bytes + count;
    /* Growable, as the PNG decoder's inflate is. */
    decoded = stbi__do_zlib(&stream, block, capacity, 1, parse_header);
    *reason = reason_of_call(!decoded);
    if (!decoded) {
        /* The block may have moved while it grew. */
        STBI_FREE(stream.zout_start);
        return NULL;
    }
    *out_count = (int)(stream.zout - stream.zout_start);
    return stream.zout_start;
}

int stb_inflate_buffer(char *out, int capacity, const char *bytes, int count, const char **reason) {
    int decoded;
    stbi__g_failure_reason = NULL;
    decoded = stbi_zlib_decode_buffer(out, capacity, bytes, count);
    *reason = reason_of_call(decoded < 0);
    return decoded;
}
