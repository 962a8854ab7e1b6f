// SPDX-License-Identifier: MIT
// The three HSV adjustments' pixel passes, and the vector kernels that do
// the same work several pixels at a time with the same bytes as a result.
//
// The scalar code in saturation.cpp, hue.cpp and selective.cpp (through
// rgb_to_hsv and hsv_to_rgb) defines the bytes. The kernels in
// hsv_kernels_sse2.cpp and hsv_kernels_avx2.cpp repeat it lane by lane: the
// same operations in the same order, in the same precision, with nothing
// fused. This header is included by the AVX2 unit too, so it declares only:
// an inline function here could be emitted with AVX2 instructions and picked
// by the linker for the whole library.
#pragma once

#include <cstdint>

#include "image.h"

namespace pixtune::detail {

// The ways a pass can run: one pixel at a time, four lanes (SSE2, always
// there on x86-64) or eight (AVX2, chosen when the processor has it).
enum class hsv_path : int { scalar = 0, sse2 = 1, avx2 = 2 };

// Whether this build and this processor can run a path. scalar always can.
bool hsv_path_available(hsv_path path);

// The path the passes take: the fastest available, chosen once per process,
// unless set_hsv_path has forced one.
hsv_path hsv_path_in_use();

// Forces a path for every later pass in the process (the tests compare the
// paths). Returns false, changing nothing, for a path that is not available.
bool set_hsv_path(hsv_path path);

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

// One vector path's kernels. Each changes bytes 0 to 2 of n RGBA pixels in
// place and leaves alpha alone; n may be any count.
struct hsv_kernels {
    void (*saturation)(unsigned char* pixels, uint64_t n, float factor);  // factor > 0
    void (*hue)(unsigned char* pixels, uint64_t n, float turn);           // turn = shift / 360, 0 < shift < 360
    void (*selective)(unsigned char* pixels, uint64_t n, const selective_params& params);
    // The bare conversions, for the tests: rgb_to_hsv of n RGBA pixels, and
    // hsv_to_rgb of n triples whose hue lies in 0 <= h < 1.
    void (*to_hsv)(const unsigned char* pixels, uint64_t n, float* h, float* s, float* v);
    void (*to_rgb)(const float* h, const float* s, const float* v, uint64_t n, int* r, int* g, int* b);
};

extern const hsv_kernels hsv_kernels_sse2;  // defined on x86-64 only
extern const hsv_kernels hsv_kernels_avx2;  // defined on x86-64 only

// The kernels of the path in use, or nullptr when it is the scalar path.
const hsv_kernels* vector_hsv_kernels();

// The passes over a whole image, on the path in use, with the parameters as
// the adjustments have checked them: saturation's value in -100..100 and not
// 0; hue's shift in 1..359; selective's centre reduced to 0..359, sat_min
// 0..100, hue_range 1..180 and the six adjustments in -100..100.
void saturation_pass(rgba_image& image, int value);
void hue_pass(rgba_image& image, int shift);
void selective_pass(rgba_image& image, int center, int sat_min, int hue_range, const int adjustments[6]);

}  // namespace pixtune::detail
