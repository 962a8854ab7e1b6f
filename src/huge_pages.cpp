// SPDX-License-Identifier: MIT
#include "huge_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// The system's answer, read once per process: 0 until read, then 1 (advise)
// or 2 (do not). Threads that meet 0 at once all read the file and store
// the same answer, so relaxed loads and stores suffice; the atomic is
// constant-initialised, with no guard and no constructor.
std::atomic<int> advice{0};

bool read_advice() {
    char text[128];
    const int fd = open("/sys/kernel/mm/transparent_hugepage/defrag", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    return huge_pages_never_wait(text) != 0;
}

bool advising() {
    int known = advice.load(std::memory_order_relaxed);
    if (known == 0) {
        known = read_advice() ? 1 : 2;
        advice.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

}  // namespace

extern "C" int huge_pages_never_wait(const char* defrag_setting) {
    const char* open_bracket = defrag_setting ? std::strchr(defrag_setting, '[') : nullptr;
    const char* close_bracket = open_bracket ? std::strchr(open_bracket, ']') : nullptr;
    if (!close_bracket) return 0;
    const char* chosen = open_bracket + 1;
    const size_t length = static_cast<size_t>(close_bracket - chosen);
    const auto is = [&](const char* word) { return length == std::strlen(word) && std::memcmp(chosen, word, length) == 0; };
    return is("defer") || is("never") ? 1 : 0;
}

extern "C" void* advise_huge_pages(void* block, size_t size) {
    const uintptr_t huge_page = uintptr_t{2} << 20;
    if (!block || size < huge_page) return block;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(huge_page - 1);
    if (end > start && advising()) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    return block;
}
