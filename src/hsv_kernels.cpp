// SPDX-License-Identifier: MIT
// Which path the HSV passes take: the best this processor has, found once
// per process, or the one a test has forced.
#include "hsv_kernels.h"

#include <atomic>

namespace pixtune::detail {
namespace {

hsv_path best_path() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return hsv_path::avx2;
    return hsv_path::sse2;
#else
    return hsv_path::scalar;
#endif
}

// -1 while no path is forced. Atomic because calls may run on many threads
// at once; a forced path is for the tests, which set it between passes.
std::atomic<int> forced_path{-1};

}  // namespace

bool hsv_path_available(hsv_path path) {
    switch (path) {
        case hsv_path::scalar: return true;
#if defined(__x86_64__)
        case hsv_path::sse2: return true;
        case hsv_path::avx2: return __builtin_cpu_supports("avx2") != 0;
#endif
        default: return false;
    }
}

hsv_path hsv_path_in_use() {
    const int forced = forced_path.load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<hsv_path>(forced);
    static const hsv_path best = best_path();
    return best;
}

bool set_hsv_path(hsv_path path) {
    if (!hsv_path_available(path)) return false;
    forced_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

const hsv_kernels* vector_hsv_kernels() {
    switch (hsv_path_in_use()) {
#if defined(__x86_64__)
        case hsv_path::sse2: return &hsv_kernels_sse2;
        case hsv_path::avx2: return &hsv_kernels_avx2;
#endif
        default: return nullptr;
    }
}

}  // namespace pixtune::detail
