// SPDX-License-Identifier: MIT
/* The JPEG reader: baseline files decoded one row of minimum coded units at
   a time straight into the RGBA block, with stb_image's pixels exactly
   (codec/jpeg_reader.cpp). Plain C declarations: the stb unit calls it. */
#ifndef PIXTUNE_JPEG_READER_H
#define PIXTUNE_JPEG_READER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the reader took the file: *pixels is the RGBA block (released with
   free()) and *width, *height its size, or *pixels is NULL with *reason
   "outofmem" when an allocation failed. 0 when it did not take the file,
   having kept nothing: stb_image decodes it, and gives the reason of any
   failure. It takes only a file it decodes exactly as stb_image does on
   x86-64, and gives those pixels on every machine: what it leaves is listed
   in jpeg_reader.cpp. */
int codec_read_jpeg(const unsigned char *bytes, int count, int *width, int *height, unsigned char **pixels,
                    const char **reason);

#ifdef __cplusplus
}

namespace pixtune::detail {

/* The inverse DCT of one block of dequantised coefficients (row by row) as
   stb_image computes it on x86-64 (its SSE2 form), into 8 rows of 8 samples
   `stride` bytes apart: one element at a time, the reference the kernels are
   held to and the reader's transform on a set without them. */
void jpeg_idct_reference(const int16_t* coefficients, unsigned char* out, int stride);
/* One row of YCbCr samples to RGBA as stb_image converts the first count -
   count % 8 pixels of a row on x86-64 (the rest take
   jpeg_ycc_tail_reference). */
void jpeg_ycc_reference(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* out,
                        int count);
void jpeg_ycc_tail_reference(const unsigned char* y, const unsigned char* cb, const unsigned char* cr,
                             unsigned char* out, int count);

}  // namespace pixtune::detail
#endif

#endif
