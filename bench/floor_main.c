/* SPDX-License-Identifier: MIT */
/* pixtune_floor IN OUT: one floor call (see floor.h), for timing by hand
   against `pixtune brightness IN OUT 20`. */
#include <stdio.h>

#include "floor.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: pixtune_floor IN OUT (OUT ending in .jpg, .png or .bmp)\n");
        return 2;
    }
    return floor_call(argv[1], argv[2]) ? 0 : 1;
}
