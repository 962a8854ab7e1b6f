// SPDX-License-Identifier: MIT
// The vector kernels of the pixel passes: one table per instruction set,
// every pass's kernel in it, and the one place that picks the table.
//
// Each pass is defined by its scalar code beside its adjustment
// (src/adjust/NAME.cpp, or hsv.cpp for the conversions); the kernels in
// kernels_lanes.h repeat it lane by lane, with the same bytes as a result.
// This header is included by the AVX2 unit too, so it only declares: an
// inline function here could be emitted with AVX2 instructions and picked by
// the linker for the whole library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtune::detail {

struct jpeg_scan_job;  // codec/jpeg_writer.h
struct jpeg_output;

// The ways a pass can run: one pixel at a time (portable, any machine),
// four lanes (SSE2, always there on x86-64) or eight (AVX2, taken when the
// processor has it); on 64-bit ARM, four lanes of NEON (always there).
enum class kernel_set : int { portable = 0, sse2 = 1, avx2 = 2, neon = 3 };

// What replace's kernel needs: the colours as levels, tolerance 0..255.
struct replace_params {
    int from[3];
    int to[3];
    int tolerance;
};

// What the vignette's kernel needs for one row, computed as the scalar
// pass computes it: the centre column, the row's squared vertical offset,
// the radius in pixels and the strength as a fraction.
struct vignette_params {
    float cx, dy2, r, s;
};

// What selective colour's kernel needs, computed once per call exactly as
// the scalar pass computes it.
struct selective_params {
    int center;      // 0..359
    int sat_min;     // 0..100
    int hue_range;   // 1..180
    float m;         // sat_min / 100, 0 for 0
    float width;     // 1 - m
    float full_red, full_green, full_blue;  // each channel's shift in levels at weight 1
};

// One instruction set's kernels. Each pixel kernel changes bytes 0 to 2 of
// n RGBA pixels in place and leaves alpha alone; n may be any count.
struct kernel_table {
    void (*invert)(unsigned char* pixels, uint64_t n);
    void (*grayscale)(unsigned char* pixels, uint64_t n);
    void (*sepia)(unsigned char* pixels, uint64_t n);
    void (*replace)(unsigned char* pixels, uint64_t n, const replace_params& params);
    // One row of `width` pixels, and its mirror row (the same distances from
    // the centre) when mirror is not null.
    void (*vignette_row)(unsigned char* row, unsigned char* mirror, int32_t width, const vignette_params& params);
    void (*saturation)(unsigned char* pixels, uint64_t n, float factor);  // factor > 0
    void (*hue)(unsigned char* pixels, uint64_t n, float turn);           // turn = shift / 360, 0 < shift < 360
    void (*selective)(unsigned char* pixels, uint64_t n, const selective_params& params);
    // The bare conversions, for the tests: rgb_to_hsv of n RGBA pixels, and
    // hsv_to_rgb of n triples whose hue lies in 0 <= h < 1.
    void (*to_hsv)(const unsigned char* pixels, uint64_t n, float* h, float* s, float* v);
    void (*to_rgb)(const float* h, const float* s, const float* v, uint64_t n, int* r, int* g, int* b);
    // The PNG writer (src/codec/png_lanes.h): the forms png_codec lists.
    void (*png_filter_row)(const unsigned char* row, const unsigned char* above, uint32_t bytes, unsigned char* out);
    size_t (*png_compress)(const unsigned char* data, size_t count, int32_t* buckets, unsigned char* counts,
                           unsigned char* out);
    // The PNG reader (src/codec/png_lanes.h): row `raw` of `bytes` bytes
    // under filter f (0..4), rebuilt into `out` (raw itself, or before it)
    // from the rebuilt row above, `prior` (null for the first), bpp bytes
    // a pixel (1 below 8 bits), as png_unfilter::row does.
    void (*png_unfilter_row)(int f, const unsigned char* raw, unsigned char* out, const unsigned char* prior,
                             uint32_t bytes, uint32_t bpp);

    // The JPEG writer (codec/jpeg_lanes.h): a scan's entropy-coded data,
    // its last byte filled, appended to out.
    void (*jpeg_scan)(const jpeg_scan_job& job, jpeg_output& out);

    // The JPEG reader (codec/jpeg_reader_lanes.h), the bytes of its scalar
    // references, which it takes where these are null (a set without such
    // forms). A block's inverse DCT from its 64 dequantised coefficients
    // (row by row) into 8 rows of 8 samples `stride` bytes apart; `count` (a
    // multiple of 8) pixels of YCbCr to RGBA.
    void (*jpeg_idct)(const int16_t* coefficients, unsigned char* out, int stride);
    void (*jpeg_ycc_row)(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* out,
                         int count);
    // Two blocks' inverse DCTs at once, each jpeg_idct's bytes; null where
    // the set has no wider form, and the reader takes jpeg_idct twice.
    void (*jpeg_idct_pair)(const int16_t* first, unsigned char* out0, int stride0, const int16_t* second,
                           unsigned char* out1, int stride1);
    // A row of w samples upsampled (codec/jpeg_upsample.h) in the set's own
    // vectors; null where the reader's own build of it serves.
    void (*jpeg_upsample)(const unsigned char* near, const unsigned char* far, unsigned char* out, int w, int hs,
                          int vs);
};

extern const kernel_table kernels_sse2;  // defined on x86-64 only
extern const kernel_table kernels_avx2;  // defined on x86-64 only
extern const kernel_table kernels_neon;  // defined on 64-bit ARM only

// The set the passes take: the best this processor has (or, in the tests'
// build, the one they forced).
kernel_set kernels_in_use();

// The table of the set in use, or nullptr when it is the portable one.
const kernel_table* vector_kernels();

#ifdef PIXTUNE_TEST_HOOKS
// Only in the tests' build of the library, which compares the sets.
// Whether this build and this processor can run a set; portable always can.
bool kernels_available(kernel_set set);
// Every later pass in the process takes `set`. Returns false, changing
// nothing, for a set the machine lacks.
bool force_kernels(kernel_set set);
// Back to the best set the machine has.
void unforce_kernels();
#endif

}  // namespace pixtune::detail
