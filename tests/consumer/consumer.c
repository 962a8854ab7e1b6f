/* SPDX-License-Identifier: MIT */
/*
 * A user of the installed package, in plain C99: adjusts a file through the
 * public header and checks that a failure carries the library's message.
 *
 *   consumer IN OUT
 */
#include <pixtune.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *expected = "brightness: value 101 out of range -100..+100";
    if (argc != 3) {
        fprintf(stderr, "usage: consumer IN OUT\n");
        return 2;
    }
    if (pixtune_init() != 1) {
        fprintf(stderr, "consumer: pixtune_init did not return 1\n");
        return 1;
    }
    if (!pixtune_invert(argv[1], argv[2])) {
        fprintf(stderr, "consumer: %s\n", pixtune_last_error());
        return 1;
    }
    if (pixtune_last_error()[0] != '\0') {
        fprintf(stderr, "consumer: a successful call left the message '%s'\n", pixtune_last_error());
        return 1;
    }
    /* Out of range: refused after decoding, the output left as it is. */
    if (pixtune_brightness(argv[1], argv[2], 101) != 0 || strcmp(pixtune_last_error(), expected) != 0) {
        fprintf(stderr, "consumer: expected the failure '%s', got '%s'\n", expected, pixtune_last_error());
        return 1;
    }
    pixtune_cleanup();
    if (pixtune_last_error()[0] != '\0') {
        fprintf(stderr, "consumer: pixtune_cleanup left a message\n");
        return 1;
    }
    printf("consumer: ok\n");
    return 0;
}
