// SPDX-License-Identifier: MIT
// Which kernel table the passes take: the best this processor has, asked
// afresh at every pass. __builtin_cpu_supports reads the processor model
// that the compiler's runtime fills in from its own constructor when the
// library is loaded, before any call can reach here: one load and a bit
// test, with no state of this library's own and nothing to guard.
#include "kernels.h"

#ifdef PIXTUNE_TEST_HOOKS
#include <atomic>
#endif

namespace pixtune::detail {
namespace {

kernel_set best_set() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? kernel_set::avx2 : kernel_set::sse2;
#elif defined(__aarch64__)
    return kernel_set::neon;  // part of every AArch64 processor
#else
    return kernel_set::portable;
#endif
}

#ifdef PIXTUNE_TEST_HOOKS
// -1 while no set is forced. Atomic because calls may run on many threads
// at once; the tests force a set between passes.
std::atomic<int> forced_set{-1};
#endif

}  // namespace

kernel_set kernels_in_use() {
#ifdef PIXTUNE_TEST_HOOKS
    const int forced = forced_set.load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<kernel_set>(forced);
#endif
    return best_set();
}

const kernel_table* vector_kernels() {
    switch (kernels_in_use()) {
#if defined(__x86_64__)
        case kernel_set::sse2: return &kernels_sse2;
        case kernel_set::avx2: return &kernels_avx2;
#elif defined(__aarch64__)
        case kernel_set::neon: return &kernels_neon;
#endif
        default: return nullptr;
    }
}

#ifdef PIXTUNE_TEST_HOOKS
bool kernels_available(kernel_set set) {
    switch (set) {
        case kernel_set::portable: return true;
#if defined(__x86_64__)
        case kernel_set::sse2: return true;
        case kernel_set::avx2: return __builtin_cpu_supports("avx2") != 0;
#elif defined(__aarch64__)
        case kernel_set::neon: return true;
#endif
        default: return false;
    }
}

bool force_kernels(kernel_set set) {
    if (!kernels_available(set)) return false;
    forced_set.store(static_cast<int>(set), std::memory_order_relaxed);
    return true;
}

void unforce_kernels() { forced_set.store(-1, std::memory_order_relaxed); }
#endif

}  // namespace pixtune::detail
