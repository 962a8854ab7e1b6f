/* SPDX-License-Identifier: MIT */
/* Reading a file whole, for the benchmark's programs of their own (the floor,
   the stb peer). */
#ifndef PIXTUNE_BENCH_WHOLE_FILE_H
#define PIXTUNE_BENCH_WHOLE_FILE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of the file at path in one malloc'ed block, their count in
   *size; NULL when the file cannot be opened or read, or is empty. */
unsigned char *read_whole_file(const char *path, long *size);

#ifdef __cplusplus
}
#endif

#endif
