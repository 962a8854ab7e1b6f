/* SPDX-License-Identifier: MIT */
/* The only unit that compiles stb_image and stb_image_write. Both are static
   here, so none of their symbols leaves the library. */
#include "stb_codec.h"

#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codec/jpeg_reader.h"
#include "codec/png_inflate.h"
#include "codec/png_reader.h"
#include "huge_pages.h"

#ifdef PIXTUNE_TEST_HOOKS
/* Only in the tests' build (codec_fail_allocations_after): how many more
   allocations of the calling thread's decodes and encodes succeed before
   each one fails as if memory had run out; negative, the default: none
   fails. */
static __thread int allocations_before_failure = -1;

void codec_fail_allocations_after(int count) { allocations_before_failure = count; }

static int allocation_refused(void) {
    if (allocations_before_failure < 0) return 0;
    if (allocations_before_failure == 0) return 1;
    --allocations_before_failure;
    return 0;
}
#else
#define allocation_refused() 0
#endif

/* Every block the decoder gets is cleared first, so a file that ends before
   the decoder has filled its planes can never carry old heap contents into
   an output image. Still the standard heap: the pipeline frees with free(). */
static void *clear_malloc(size_t size) { return advise_huge_pages(calloc(1, size ? size : 1), size); }

/* A block grows into a new cleared one rather than by realloc and memset:
   fresh pages of a large block are cleared by the system only as they are
   first touched, so a file that declares a huge chunk and then ends (a PNG
   data chunk can claim 2 GiB in a 47-byte file) costs memory only for what
   the decoder actually writes (rounded up to whole huge pages, where it has
   them). */
static void *clear_realloc_sized(void *block, size_t old_size, size_t new_size) {
    unsigned char *grown;
    if (new_size <= old_size) return realloc(block, new_size ? new_size : 1);
    grown = (unsigned char *)advise_huge_pages(calloc(1, new_size), new_size);
    if (!grown) return NULL; /* the old block stays the caller's, as with realloc */
    if (block) {
        memcpy(grown, block, old_size);
        free(block);
    }
    return grown;
}

/* Whether an allocation of the calling thread's decode failed. stb_image
   checks every allocation it makes, but not every failure comes back with
   "outofmem": that of the first output block of a PNG's inflate comes back
   with no reason at all (the message would carry "unknown error", or
   whatever reason an earlier file left on the thread), and that of the JPEG
   probe's state lets the probes go on to "unknown image type". */
static __thread int decoder_ran_out;

static void *decoder_block(void *block) {
    if (!block) decoder_ran_out = 1;
    return block;
}

/* The decoder's allocator, for this unit and for stb_image's inflate in
   src/codec/stb_inflate.c. */
void *codec_decoder_malloc(size_t size) { return decoder_block(allocation_refused() ? NULL : clear_malloc(size)); }

/* The same, not advised: for a block whose writer provides its pages as it
   goes (huge_pages.h). */
void *codec_decoder_malloc_unadvised(size_t size) {
    return decoder_block(allocation_refused() ? NULL : calloc(1, size ? size : 1));
}

void *codec_decoder_realloc_sized(void *block, size_t old_size, size_t new_size) {
    return decoder_block(allocation_refused() ? NULL : clear_realloc_sized(block, old_size, new_size));
}

#define STBI_MALLOC(size) codec_decoder_malloc(size)
#define STBI_REALLOC_SIZED(block, old_size, new_size) codec_decoder_realloc_sized(block, old_size, new_size)
#define STBI_FREE(block) free(block)

/* The PNG decoder's data stream goes through png_inflate below, which
   chooses between zlib's inflate and stb_image's own (compiled on its own
   in src/codec/stb_inflate.c); this unit has no inflate of its own. The
   decoder's one call of the inflate, in its chunk reader, becomes a call of
   png_inflate_and_read, which also takes what the reader has read from the
   chunks before the data (its local variables, by their names there) and
   hands the inflated scanlines to the library's own reader
   (src/codec/png_reader.cpp). The header's declarations are read first,
   before the name becomes that call. */
#define STBI_NO_ZLIB
#define STB_IMAGE_STATIC
#include <stb_image.h>
static char *png_inflate_and_read(const char *bytes, int count, int first_size, int *out_count, int parse_header,
                                  int req_comp, unsigned width, unsigned height, int samples, int depth, int color,
                                  int interlace, int has_trans, const stbi_uc *tc, const unsigned short *tc16,
                                  const stbi_uc *palette);
#define stbi_zlib_decode_malloc_guesssize_headerflag(bytes, count, first_size, out_count, parse_header)          \
    png_inflate_and_read(bytes, count, first_size, out_count, parse_header, req_comp, z->s->img_x, z->s->img_y, \
                         z->s->img_n, z->depth, color, interlace, has_trans, tc, tc16, palette)

/* stb_image fills its palette arrays (on the stack) only as far as a file's
   palette goes and reads them for any pixel index: an index beyond a PNG or
   BMP palette would copy old stack bytes into the image. With every local
   variable of the decoder starting at zero, such a pixel is black instead.
   GCC takes that option for the decoder's part of this unit alone
   (CMakeLists.txt defines PIXTUNE_ZERO_DECODER_LOCALS for it); the encoders
   read only what they have written, and clearing their arrays for every
   8x8 block or pixel would cost 2-3% of a JPEG or BMP write. Other compilers
   take the option for the whole unit. */
#if PIXTUNE_ZERO_DECODER_LOCALS
#pragma GCC push_options
#pragma GCC optimize("trivial-auto-var-init=zero")
#endif
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#if PIXTUNE_ZERO_DECODER_LOCALS
#pragma GCC pop_options
#endif

/* Set for the calling thread's decode by stb_decode_rgba: stb_image's
   own decoders throughout, its inflate only and no JPEG reader. */
static __thread int stb_inflate_only;

/* The PNG decoder's inflate, called as stb_image calls its own: the first
   block, of the decoder's guess of the size, allocated as stb_image
   allocates it; zlib's inflate into it where its answer is stb_image's, and
   stb_image's inflate on the same block otherwise, its reason, when it gives
   one, becoming the decoder's. */
static char *png_inflate(const char *bytes, int count, int first_size, int *out_count, int parse_header) {
    const char *reason = NULL;
    char *block = (char *)stbi__malloc(first_size);
    int decoded = -1;
    if (!block) return NULL;
#if PIXTUNE_HAVE_ZLIB
    if (!stb_inflate_only)
        decoded = zlib_inflate_png((const unsigned char *)bytes, count, (unsigned char *)block, first_size,
                                   parse_header);
#endif
    if (decoded >= 0) {
        if (out_count) *out_count = decoded;
        return block;
    }
    block = stb_inflate_png(block, first_size, bytes, count, &decoded, parse_header, &reason);
    if (reason) stbi__err(reason, reason);
    if (block && out_count) *out_count = decoded;
    return block;
}

/* The image the library's PNG reader made on the calling thread's decode,
   with its size, for codec_decode_rgba. */
static __thread unsigned char *png_reader_image;
static __thread int png_reader_width, png_reader_height;

/* The decoder's inflate, and then the library's reader in place of
   stb_image's unfiltering, transparency, palette expansion and widening to
   RGBA, for the images it takes: every one but Apple's CgBI variant (its
   data has no zlib header and its pixels are BGR), those whose RGBA block
   stb_image could not allocate (png_reader_takes) and a decode for other
   than four channels (none in this library, but the decoder could be asked).
   The reader's image is left for codec_decode_rgba and the decoder is told
   the inflate failed, so that it stops, frees its blocks and returns
   nothing; a reason the reader gives becomes the decoder's, as stb_image's
   own would. stb_decode_rgba, the reference, takes stb_image's path
   throughout. */
static char *png_inflate_and_read(const char *bytes, int count, int first_size, int *out_count, int parse_header,
                                  int req_comp, unsigned width, unsigned height, int samples, int depth, int color,
                                  int interlace, int has_trans, const stbi_uc *tc, const unsigned short *tc16,
                                  const stbi_uc *palette) {
    struct png_layout layout;
    const char *reason;
    unsigned char *image = NULL;
    int decoded = 0;
    char *data = png_inflate(bytes, count, first_size, &decoded, parse_header);
    if (data && out_count) *out_count = decoded;
    if (!data || stb_inflate_only || !parse_header || req_comp != 4) return data;
    memset(&layout, 0, sizeof layout);
    layout.width = width;
    layout.height = height;
    layout.depth = depth;
    layout.color = color;
    layout.samples = samples;
    layout.interlaced = interlace;
    layout.has_key = has_trans;
    if (has_trans) {
        memcpy(layout.key, tc, sizeof layout.key);
        if (depth == 16) memcpy(layout.key16, tc16, sizeof layout.key16);
    }
    layout.palette = palette;
    if (!png_reader_takes(&layout)) return data;
    reason = png_read_rgba(&layout, (unsigned char *)data, (size_t)decoded, &image);
    if (image != (unsigned char *)data) STBI_FREE(data);
    if (reason) {
        stbi__err(reason, reason);
    } else {
        png_reader_image = image;
        png_reader_width = (int)width;
        png_reader_height = (int)height;
    }
    return NULL;
}

/* src/size_limits.h lists the decoder's limit on a side (max_decoded_side)
   as stb_image's default. */
#if STBI_MAX_DIMENSIONS != (1 << 24)
#error "STBI_MAX_DIMENSIONS is not the default that src/size_limits.h lists"
#endif

/* The encoders' allocator. stb_image_write's growable arrays (the PNG
   encoder's compressed stream and its hash chains) write through a failed
   realloc, since the assert that would catch it is compiled out: a failed
   allocation must never come back to them as NULL. Instead each block of an
   encode is linked into a list kept for the calling thread's encode in
   progress, and a failed allocation frees every block on that list and jumps
   back to the codec_write_* function that started the encode, which returns
   0. The jump only ever leaves frames of stb_image_write: the PNG encoder
   hands its bytes to the write callback once, after its last allocation, and
   the JPEG and BMP encoders allocate nothing, so no callback, stdio state or
   C++ frame is ever jumped over. */

/* The header in front of each block. The union keeps the caller's part as
   aligned as malloc's own blocks are, for any type. */
typedef union encoder_block {
    struct {
        union encoder_block *prev, *next;
    } link;
    long double align_long_double;
    long long align_long_long;
    void *align_pointer;
    void (*align_function)(void);
} encoder_block;

/* Per thread, since encodes may run on several threads at once. Kept here
   rather than as locals of run_encoder, whose locals changed between setjmp
   and the jump would need volatile to be read after it. */
static __thread encoder_block *encoder_blocks;
static __thread jmp_buf *encoder_abandon;

static void link_encoder_block(encoder_block *block) {
    block->link.prev = NULL;
    block->link.next = encoder_blocks;
    if (encoder_blocks) encoder_blocks->link.prev = block;
    encoder_blocks = block;
}

static void unlink_encoder_block(encoder_block *block) {
    if (block->link.prev)
        block->link.prev->link.next = block->link.next;
    else
        encoder_blocks = block->link.next;
    if (block->link.next) block->link.next->link.prev = block->link.prev;
}

static void free_encoder_blocks(void) {
    while (encoder_blocks) {
        encoder_block *next = encoder_blocks->link.next;
        free(encoder_blocks);
        encoder_blocks = next;
    }
}

static void abandon_encode(void) {
    free_encoder_blocks();
    longjmp(*encoder_abandon, 1);
}

static void *encoder_malloc(size_t size) {
    encoder_block *block = NULL;
    if (size <= SIZE_MAX - sizeof *block && !allocation_refused())
        block = (encoder_block *)malloc(sizeof *block + size);
    if (!block) abandon_encode();
    advise_huge_pages(block, sizeof *block + size);
    link_encoder_block(block);
    return block + 1;
}

static void *encoder_realloc(void *data, size_t size) {
    encoder_block *block, *moved;
    if (!data) return encoder_malloc(size);
    block = (encoder_block *)data - 1;
    if (size > SIZE_MAX - sizeof *block || allocation_refused()) abandon_encode();
    /* Out of the list while realloc may move it; back in whatever happens. */
    unlink_encoder_block(block);
    moved = (encoder_block *)realloc(block, sizeof *block + size);
    if (!moved) {
        link_encoder_block(block);
        abandon_encode();
    }
    advise_huge_pages(moved, sizeof *moved + size);
    link_encoder_block(moved);
    return moved + 1;
}

static void encoder_free(void *data) {
    encoder_block *block;
    if (!data) return;
    block = (encoder_block *)data - 1;
    unlink_encoder_block(block);
    free(block);
}

#define STBIW_MALLOC(size) encoder_malloc(size)
#define STBIW_REALLOC(block, size) encoder_realloc(block, size)
#define STBIW_FREE(block) encoder_free(block)

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

/* Through stb_image's public calls: whether the file is a PNG of 16-bit
   samples whose header the decoder accepts (stbi_is_16_bit_from_memory; for
   a file beginning with 0x89 only the PNG reader can say yes), then its size
   as the decoder reads it (stbi_info_from_memory). */
int codec_png_16_bit_header(const unsigned char *bytes, int count, int *width, int *height) {
    int components = 0;
    if (count < 8 || bytes[0] != 0x89) return 0;
    if (!stbi_is_16_bit_from_memory(bytes, count)) return 0;
    return stbi_info_from_memory(bytes, count, width, height, &components);
}

/* 16-bit samples to 8, keeping the high byte as stb_image does. Its own
   reduction (stbi__convert_16_to_8) loses the 16-bit block when the 8-bit one
   cannot be had; this one frees it either way. */
static unsigned char *reduce_to_8_bits(stbi__uint16 *samples, size_t count) {
    unsigned char *reduced = (unsigned char *)STBI_MALLOC(count);
    size_t k;
    if (reduced) {
        for (k = 0; k < count; ++k) reduced[k] = (unsigned char)(samples[k] >> 8);
    }
    STBI_FREE(samples);
    return reduced;
}

/* The reason of a failed decode: stb_image's, or where it gave none, the
   kind of file that it could not decode. Some of its decoders fail without a
   reason (its JPEG decoder on a DQT or DHT segment whose tables do not end
   where the segment does), leaving the one set before: that of its PNG
   probe, which every decode starts with and which sets "bad png sig" on any
   other file. That reason is never its last word otherwise: a file that no
   probe takes ends in "unknown image type". */
static const char *failure_reason(const unsigned char *bytes, int count) {
    const char *reason = stbi_failure_reason();
    if (reason && strcmp(reason, "bad png sig") != 0) return reason;
    if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return "corrupt JPEG";
    if (count >= 8 && memcmp(bytes, "\x89PNG", 4) == 0) return "corrupt PNG";
    if (count >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return "corrupt BMP";
    return reason;
}

unsigned char *stb_decode_rgba(const unsigned char *bytes, int count, int *width, int *height,
                               const char **reason) {
    unsigned char *pixels;
    stb_inflate_only = 1;
    pixels = codec_decode_rgba(bytes, count, width, height, reason);
    stb_inflate_only = 0;
    return pixels;
}

unsigned char *codec_decode_rgba(const unsigned char *bytes, int count, int *width, int *height,
                                 const char **reason) {
    stbi__context context;
    stbi__result_info info;
    int channels_in_file = 0;
    void *pixels = NULL;
    decoder_ran_out = 0;
    /* stb_image leaves its reason as it was where it fails without one:
       never that of an earlier decode on this thread (failure_reason). */
    stbi__g_failure_reason = NULL;
    /* A JPEG the library's reader takes (codec/jpeg_reader.cpp): stb_image's
       pixels without its full-size planes. */
    if (!stb_inflate_only && count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
        codec_read_jpeg(bytes, count, width, height, (unsigned char **)&pixels, reason))
        return (unsigned char *)pixels;
    png_reader_image = NULL;
    /* stbi_load_from_memory, with the reduction above. */
    stbi__start_mem(&context, bytes, count);
    pixels = stbi__load_main(&context, width, height, &channels_in_file, 4, &info, 8);
    if (png_reader_image) {
        *width = png_reader_width;
        *height = png_reader_height;
        pixels = png_reader_image;
        png_reader_image = NULL;
        return (unsigned char *)pixels;
    }
    if (pixels && info.bits_per_channel != 8)
        pixels = reduce_to_8_bits((stbi__uint16 *)pixels, (size_t)*width * (size_t)*height * 4);
    if (!pixels && reason) *reason = decoder_ran_out ? "outofmem" : failure_reason(bytes, count);
    return (unsigned char *)pixels;
}

enum encoder_format { ENCODE_JPG, ENCODE_PNG, ENCODE_BMP };

/* Runs one encode with the allocator's list set up for it: 0 when an
   allocation failed (every block of the encode is freed by then), otherwise
   the encoder's own result. */
static int run_encoder(enum encoder_format format, codec_write_fn *fn, void *context, int width,
                       int height, const unsigned char *rgba, int quality) {
    jmp_buf abandon;
    int written = 0;
    encoder_blocks = NULL;
    encoder_abandon = &abandon;
    if (setjmp(abandon) != 0) {
        encoder_abandon = NULL;
        return 0;
    }
    if (format == ENCODE_JPG)
        written = stbi_write_jpg_to_func(fn, context, width, height, 4, rgba, quality);
    else if (format == ENCODE_PNG)
        written = stbi_write_png_to_func(fn, context, width, height, 4, rgba, width * 4);
    else
        written = stbi_write_bmp_to_func(fn, context, width, height, 4, rgba);
    encoder_abandon = NULL;
    free_encoder_blocks(); /* none when the encoder frees all it took, as it does */
    return written;
}

int stb_write_jpg(codec_write_fn *fn, void *context, int width, int height,
                  const unsigned char *rgba, int quality) {
    return run_encoder(ENCODE_JPG, fn, context, width, height, rgba, quality);
}

int stb_write_png(codec_write_fn *fn, void *context, int width, int height,
                  const unsigned char *rgba) {
    return run_encoder(ENCODE_PNG, fn, context, width, height, rgba, 0);
}

int codec_write_bmp(codec_write_fn *fn, void *context, int width, int height,
                    const unsigned char *rgba) {
    return run_encoder(ENCODE_BMP, fn, context, width, height, rgba, 0);
}

/* stb_image's inflate: metadata chunks are small, and their callers take
   any failure alike. A reason it gives stays the thread's, as the decoder's
   do. */
int codec_inflate_zlib(const unsigned char *bytes, int count, unsigned char *out, int capacity) {
    const char *reason = NULL;
    const int decoded = stb_inflate_buffer((char *)out, capacity, (const char *)bytes, count, &reason);
    if (reason) stbi__err(reason, reason);
    return decoded;
}

unsigned char *stb_deflate_zlib(const unsigned char *bytes, int count, int *out_count) {
    jmp_buf abandon;
    unsigned char *compressed, *plain = NULL;
    int length = 0;
    encoder_blocks = NULL;
    encoder_abandon = &abandon;
    if (setjmp(abandon) != 0) {
        encoder_abandon = NULL;
        return NULL;
    }
    /* The encoder's own level, as its PNG data chunks are compressed. */
    compressed = stbi_zlib_compress((unsigned char *)bytes, count, &length, stbi_write_png_compression_level);
    encoder_abandon = NULL;
    if (compressed && length > 0 && !allocation_refused()) plain = (unsigned char *)malloc((size_t)length);
    if (plain) {
        memcpy(plain, compressed, (size_t)length);
        *out_count = length;
    }
    free_encoder_blocks(); /* the compressed block among them */
    return plain;
}

unsigned stb_crc32(const unsigned char *bytes, int count) { return stbiw__crc32((unsigned char *)bytes, count); }

void *codec_allocate(size_t size) {
    void *block = allocation_refused() ? NULL : malloc(size ? size : 1);
    return advise_huge_pages(block, size);
}
