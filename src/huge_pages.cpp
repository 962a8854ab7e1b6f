// SPDX-License-Identifier: MIT
#include "huge_pages.h"

#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr uintptr_t huge_page = uintptr_t{2} << 20;

// A huge page provided in more than this was not at hand: 512 small pages
// cost about 0.6 ms, one at hand a few hundredths.
constexpr int64_t slow_huge_page_ns = 1000000;

// Set once, for the rest of the process, by the first slow huge page.
std::atomic<bool> huge_pages_slow{false};

}  // namespace

#ifdef PIXTUNE_TEST_HOOKS
// Only in the tests' build: whether this process takes small pages, as after
// a slow huge page (false: huge pages again).
extern "C" void huge_pages_force_small(int small) { huge_pages_slow.store(small != 0); }
#endif

namespace {

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uintptr_t step_up(uintptr_t at) { return (at + huge_page - 1) & ~(huge_page - 1); }
uintptr_t step_down(uintptr_t at) { return at & ~(huge_page - 1); }

}  // namespace

extern "C" void* advise_huge_pages(void* block, size_t size) {
    const uintptr_t start = step_up(reinterpret_cast<uintptr_t>(block));
    const uintptr_t end = step_down(reinterpret_cast<uintptr_t>(block) + size);
    if (block && end > start && !huge_pages_slow.load(std::memory_order_relaxed))
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    return block;
}

extern "C" void first_touch_start(first_touch* touch, void* block, size_t size) {
    const uintptr_t start = step_up(reinterpret_cast<uintptr_t>(block));
    const uintptr_t end = step_down(reinterpret_cast<uintptr_t>(block) + size);
    touch->next = reinterpret_cast<unsigned char*>(start);
    touch->end = reinterpret_cast<unsigned char*>(end > start ? end : start);
}

// Populating writes no byte: it provides the pages as a first write would,
// and where the system cannot (an older kernel), the writing itself does.
extern "C" void first_touch_provide(first_touch* touch, const unsigned char* upto) {
    for (; touch->next < touch->end && touch->next < upto; touch->next += huge_page) {
        void* step = touch->next;
        if (huge_pages_slow.load(std::memory_order_relaxed)) {
            (void)madvise(step, huge_page, MADV_POPULATE_WRITE);
            continue;
        }
        (void)madvise(step, huge_page, MADV_HUGEPAGE);
        const int64_t began = now_ns();
        const bool provided = madvise(step, huge_page, MADV_POPULATE_WRITE) == 0;
        if (provided && now_ns() - began > slow_huge_page_ns) huge_pages_slow.store(true, std::memory_order_relaxed);
    }
}
