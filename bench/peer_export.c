/* SPDX-License-Identifier: MIT */
/* pixtune_peer_export IN OUT PERCENT: one call of the library's export
   pixtune_brightness, as a program linking the shared library makes it, for
   the side-by-side benchmark (peers.py). Prints the milliseconds of the call
   on standard output; exits 1 with the library's message on standard error
   when the call fails. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime, in a strict C build too */

#include <stdio.h>
#include <stdlib.h>

#include "peer_clock.h"
#include "pixtune.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: pixtune_peer_export IN OUT PERCENT\n");
        return 2;
    }
    const int percent = atoi(argv[3]);
    const double start = peer_now_ms();
    if (pixtune_brightness(argv[1], argv[2], percent) != 1) {
        fprintf(stderr, "pixtune_peer_export: %s\n", pixtune_last_error());
        return 1;
    }
    printf("%.3f\n", peer_now_ms() - start);
    return 0;
}
