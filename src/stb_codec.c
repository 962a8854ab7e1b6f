/* The only unit that compiles stb_image and stb_image_write. Both are static
   here, so none of their symbols leaves the library. */
#include "stb_codec.h"

#include <stdlib.h>
#include <string.h>

/* Every block the decoder gets is cleared first, so a file that ends before
   the decoder has filled its planes can never carry old heap contents into
   an output image. Still the standard heap: the pipeline frees with free(). */
static void *clear_malloc(size_t size) { return calloc(1, size ? size : 1); }

/* A block grows into a new cleared one rather than by realloc and memset:
   fresh pages of a large block are cleared by the system only as they are
   first touched, so a file that declares a huge chunk and then ends (a PNG
   data chunk can claim 2 GiB in a 47-byte file) costs memory only for what
   the decoder actually writes. */
static void *clear_realloc_sized(void *block, size_t old_size, size_t new_size) {
    unsigned char *grown;
    if (new_size <= old_size) return realloc(block, new_size ? new_size : 1);
    grown = (unsigned char *)calloc(1, new_size);
    if (!grown) return NULL; /* the old block stays the caller's, as with realloc */
    if (block) {
        memcpy(grown, block, old_size);
        free(block);
    }
    return grown;
}

#define STBI_MALLOC(size) clear_malloc(size)
#define STBI_REALLOC_SIZED(block, old_size, new_size) clear_realloc_sized(block, old_size, new_size)
#define STBI_FREE(block) free(block)

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

unsigned char *codec_decode_rgba(const unsigned char *bytes, int count, int *width, int *height,
                                 const char **reason) {
    int channels_in_file = 0;
    unsigned char *pixels = stbi_load_from_memory(bytes, count, width, height, &channels_in_file, 4);
    if (!pixels) *reason = stbi_failure_reason();
    return pixels;
}

int codec_write_jpg(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba) {
    return stbi_write_jpg_to_func(fn, context, width, height, 4, rgba, 92);
}

int codec_write_png(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba) {
    return stbi_write_png_to_func(fn, context, width, height, 4, rgba, width * 4);
}

int codec_write_bmp(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba) {
    return stbi_write_bmp_to_func(fn, context, width, height, 4, rgba);
}
