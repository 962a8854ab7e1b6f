/* SPDX-License-Identifier: MIT */
/* The clock of the side-by-side programs (peer_stb.c, peer_export.c): each
   prints the milliseconds its file-to-file job took, inside the process. */
#ifndef PIXTUNE_BENCH_PEER_CLOCK_H
#define PIXTUNE_BENCH_PEER_CLOCK_H

#include <time.h>

static inline double peer_now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

#endif
