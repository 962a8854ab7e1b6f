// SPDX-License-Identifier: MIT
/* Large blocks (a 12-megapixel image is 48 MB of pixels, the decoder's planes
   and the encoders' buffers come to as much again, and the file bytes are
   read into one block) may be backed by transparent huge pages: a first
   touch of 2 MiB then costs one page fault instead of 512, which takes about
   a tenth off a whole JPEG call on a 12-megapixel photograph when the
   system has such pages at hand.

   When it has none at hand, the fault waits for one: on a system whose
   transparent_hugepage/defrag setting is "always", "madvise" or
   "defer+madvise", the fault of an advised region compacts memory itself
   (direct compaction and reclaim) until it has 2 MiB, and on a virtual
   machine that hands free memory back to its host the host must provide
   each huge page afresh. Measured (bench/README.md), such stalls double or
   triple a whole call, and strike one call in a few: so the blocks are
   advised only where the setting says a fault never waits for a huge page
   ("defer" or "never": one is taken if one is free, else 4 KiB pages
   follow). Only the whole 2 MiB steps inside a block are advised. The
   advice changes no byte and no size.

   Plain C declarations, for the stb unit and the file layer alike. */
#ifndef PIXTUNE_HUGE_PAGES_H
#define PIXTUNE_HUGE_PAGES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns block, so that an allocation can be wrapped in it. */
void *advise_huge_pages(void *block, size_t size);

/* Whether a transparent_hugepage/defrag setting, as the file reads ("always
   defer defer+madvise [madvise] never"), lets an advised region's faults go
   on without waiting for a huge page: 1 for "defer" and "never", else 0 (an
   unknown or unreadable setting included). */
int huge_pages_never_wait(const char *defrag_setting);

#ifdef __cplusplus
}
#endif

#endif
