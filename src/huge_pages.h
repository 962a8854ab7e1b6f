// SPDX-License-Identifier: MIT
/* Large blocks (a 12-megapixel image is 48 MB of pixels, the decoder's planes
   and the encoders' buffers come to as much again, and the file bytes are
   read into one block) are backed by transparent huge pages where the system
   has them: a first touch of 2 MiB costs one page fault instead of 512, which
   takes about a tenth off a whole JPEG call on a 12-megapixel photo and a
   sixth off a BMP one. Only the whole 2 MiB steps inside a block are advised.
   The advice changes no byte and no size; where the system has no such
   pages, or uses them never, it changes nothing at all. Plain C, for the stb
   unit and the file layer alike. */
#ifndef PIXTUNE_HUGE_PAGES_H
#define PIXTUNE_HUGE_PAGES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

/* Returns block, so that an allocation can be wrapped in it. */
static inline void *advise_huge_pages(void *block, size_t size) {
    const uintptr_t huge_page = (uintptr_t)2 << 20;
    const uintptr_t start = ((uintptr_t)block + huge_page - 1) & ~(huge_page - 1);
    const uintptr_t end = ((uintptr_t)block + size) & ~(huge_page - 1);
    if (block && size >= huge_page && end > start) (void)madvise((void *)start, end - start, MADV_HUGEPAGE);
    return block;
}

#endif
