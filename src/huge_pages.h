// SPDX-License-Identifier: MIT
/* Large blocks (a 12-megapixel image is 48 MB of pixels, the decoder's planes
   and the encoders' buffers come to as much again, and the file bytes are
   read into one block) are backed by transparent huge pages where the system
   has them: a first touch of 2 MiB costs one page fault instead of 512.
   Only the whole 2 MiB steps inside a block are advised. The advice changes
   no byte and no size; where the system has no such pages, or uses them
   never, it changes nothing at all.

   A huge page is cheap only while the system has one at hand: one just
   freed by another process takes a few hundredths of a millisecond to
   provide, one the system must first assemble or fetch (compaction, or on a
   virtual machine the host providing memory it had taken back) 3-5 ms, six
   times what its 512 small pages cost. So the block the JPEG reader writes
   from its first row to its last (first_touch below) is given its pages a
   huge page at a time just ahead of the writing, each one timed; after the
   first slow one the process takes small pages, a huge page's worth at a
   time, for the rest of it and for every later block. Plain C, for the stb
   unit and the file layer alike. */
#ifndef PIXTUNE_HUGE_PAGES_H
#define PIXTUNE_HUGE_PAGES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Advises the whole 2 MiB steps inside the block, unless this process has
   met a slow huge page. Returns block, so that an allocation can be wrapped
   in it. */
void *advise_huge_pages(void *block, size_t size);

/* A block whose bytes are written once, in order from its start, with its
   memory provided just ahead of the writing: start it on the block (not
   advised), then reach every address before writing it. Up to the first
   2 MiB step and past the last, pages come as they are touched. */
struct first_touch {
    unsigned char *next; /* the first 2 MiB step not yet provided */
    unsigned char *end;  /* the end of the last whole step */
};

void first_touch_start(struct first_touch *touch, void *block, size_t size);

/* Provides every step that begins before `upto`. */
void first_touch_provide(struct first_touch *touch, const unsigned char *upto);

static inline void first_touch_reach(struct first_touch *touch, const unsigned char *upto) {
    if (upto > touch->next && touch->next < touch->end) first_touch_provide(touch, upto);
}

#ifdef PIXTUNE_TEST_HOOKS
/* Only in the tests' build (src/huge_pages.cpp). */
void huge_pages_force_small(int small);
#endif

#ifdef __cplusplus
}
#endif

#endif
