// SPDX-License-Identifier: MIT
// Which transparent_hugepage/defrag settings the large blocks are advised
// under, and that a block is advised exactly under those.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "huge_pages.h"

namespace {

TEST(HugePages, AdvisedOnlyWhereAFaultNeverWaitsForOne) {
    const struct {
        const char* setting;
        int never_wait;
    } cases[] = {
        // The settings as the kernel writes them, each chosen in turn.
        {"[always] defer defer+madvise madvise never\n", 0},
        {"always [defer] defer+madvise madvise never\n", 1},
        {"always defer [defer+madvise] madvise never\n", 0},
        {"always defer defer+madvise [madvise] never\n", 0},
        {"always defer defer+madvise madvise [never]\n", 1},
        // Older kernels list fewer.
        {"[always] madvise never\n", 0},
        {"always madvise [never]\n", 1},
        // Nothing chosen, or not this file at all: no advice.
        {"", 0},
        {"always defer never\n", 0},
        {"[defer", 0},
        {"[deferred] never\n", 0},
        {"[defe] never\n", 0},
        {"[] never\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(huge_pages_never_wait(c.setting), c.never_wait) << '"' << c.setting << '"';
    EXPECT_EQ(huge_pages_never_wait(nullptr), 0);
}

// The flags of the mapping that holds address, from /proc/self/smaps; empty
// when no mapping there is listed.
std::string mapping_flags(uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &low, &high) == 2) {
            inside = low <= address && address < high;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
    }
    return "";
}

std::string system_setting() {
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/defrag");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A block of 8 MiB holds at least three whole huge pages: they are advised
// (the mapping's "hg" flag) exactly when this system's setting lets faults
// go on without waiting, and a block smaller than a huge page never is.
TEST(HugePages, ABlockIsAdvisedExactlyUnderThoseSettings) {
    const size_t size = size_t{8} << 20;
    std::unique_ptr<unsigned char, decltype(&std::free)> block(static_cast<unsigned char*>(std::malloc(size)),
                                                                &std::free);
    ASSERT_TRUE(block);
    EXPECT_EQ(advise_huge_pages(block.get(), size), block.get());
    const uintptr_t middle = reinterpret_cast<uintptr_t>(block.get()) + size / 2;
    const std::string flags = mapping_flags(middle);
    if (flags.empty()) GTEST_SKIP() << "this system lists no mapping flags in /proc/self/smaps";
    const bool advised = flags.find(" hg ") != std::string::npos;
    EXPECT_EQ(advised, huge_pages_never_wait(system_setting().c_str()) == 1) << system_setting() << flags;

    EXPECT_EQ(advise_huge_pages(nullptr, size), nullptr);
}

}  // namespace
