/* SPDX-License-Identifier: MIT */
#include "whole_file.h"

#include <stdio.h>
#include <stdlib.h>

/* Seeks to the end to learn the length, then back to read that many bytes at once, so the file
   must be seekable. Success shows in the pointer alone: *size may be set even when NULL is
   returned. */
unsigned char *read_whole_file(const char *path, long *size) {
    FILE *file = fopen(path, "rb");
    unsigned char *bytes = NULL;
    if (!file) return NULL;
    if (fseek(file, 0, SEEK_END) == 0) {
        const long length = ftell(file);
        if (length > 0 && fseek(file, 0, SEEK_SET) == 0) {
            bytes = malloc((size_t)length);
            if (bytes && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
                free(bytes);
                bytes = NULL;
            }
            *size = length;
        }
    }
    fclose(file);
    return bytes;
}
