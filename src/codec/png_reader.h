/* SPDX-License-Identifier: MIT */
/* The PNG reader's second half: a PNG's inflated scanlines to 8-bit RGBA,
   giving stb_image's pixels, or its reason for refusing them, exactly. The
   decoder (src/stb_codec.c) reads the chunks and inflates the data as
   stb_image does, then hands both here. Private to the library. */
#ifndef PIXTUNE_CODEC_PNG_READER_H
#define PIXTUNE_CODEC_PNG_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the header and the chunks before the data said, as the decoder read
   them. */
struct png_layout {
    unsigned width, height;
    int depth;      /* 1, 2, 4, 8 or 16 bits a sample */
    int color;      /* the colour type: 0, 2, 3, 4 or 6 */
    int samples;    /* samples a pixel in the data: 1 for a palette */
    int interlaced; /* Adam7 */
    /* A grey or RGB image's transparent colour (tRNS), as stb_image keeps
       it: scaled to 8 bits in `key` below 16 bits, as read in `key16`. */
    int has_key;
    unsigned char key[3];
    unsigned short key16[3];
    /* A palette image's 256 entries of R, G, B, A (unset ones as they are). */
    const unsigned char *palette;
};

/* Whether the reader takes an image of this layout: one whose RGBA block,
   at the samples' width, stb_image can allocate (at most INT_MAX bytes). */
int png_reader_takes(const struct png_layout *layout);

/* Rebuilds the `count` bytes of scanlines in `data` (in place: they are
   the reader's to change) and widens them into RGBA, in *rgba: a new block,
   or `data` itself where the RGBA rows fit over it (released with free()
   either way; `data` stays the caller's to free unless it is *rgba).
   Returns NULL, or stb_image's reason for refusing the data ("not enough
   pixels", "invalid filter", "invalid width", "outofmem") with *rgba
   NULL. */
const char *png_read_rgba(const struct png_layout *layout, unsigned char *data, size_t count, unsigned char **rgba);

#ifdef __cplusplus
}
#endif

#endif
