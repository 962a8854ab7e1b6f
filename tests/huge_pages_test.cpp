// SPDX-License-Identifier: MIT
// A block written from its start, its memory provided a 2 MiB step at a time
// just ahead of the writing: on huge pages while they come quickly, on small
// ones after a slow one (forced here). Either way no byte changes, and no
// step is provided before the writing reaches it, so that a file that ends
// early costs only the memory its rows took.
#include "huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t step = size_t{2} << 20;

// Whether the advice that provides memory ahead of the writing does so here:
// a few pages advised, then asked whether they are in memory.
bool populate_is_carried_out(size_t page) {
    const size_t size = 4 * page;
    void* probe = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    std::vector<unsigned char> in(4);
    const bool done = madvise(probe, size, 23 /* MADV_POPULATE_WRITE */) == 0 && mincore(probe, size, in.data()) == 0 &&
                      (in[0] & in[1] & in[2] & in[3] & 1) != 0;
    munmap(probe, size);
    return done;
}

class FirstTouch : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        huge_pages_force_small(GetParam() ? 1 : 0);
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping_, MAP_FAILED);
        // A block that starts a few pages and bytes past a step's boundary
        // and ends inside a step, as a block from malloc does.
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(mapping_) + step - 1) & ~(step - 1);
        block_ = reinterpret_cast<unsigned char*>(aligned) + 3 * page_ + 16;
        first_ = reinterpret_cast<unsigned char*>(aligned) + step;
        last_end_ = reinterpret_cast<unsigned char*>(aligned) + 5 * step;
        size_ = static_cast<size_t>(last_end_ - block_) + 5000;
    }
    void TearDown() override {
        huge_pages_force_small(0);
        if (mapping_ != MAP_FAILED) munmap(mapping_, mapped_);
    }

    // Whether none, or all, of the pages from `from` to `to` are in memory.
    bool none_resident(const unsigned char* from, const unsigned char* to) const { return count(from, to) == 0; }
    bool all_resident(const unsigned char* from, const unsigned char* to) const {
        return count(from, to) == pages(from, to);
    }

    size_t page_ = 4096;
    const size_t mapped_ = 8 * step;
    void* mapping_ = MAP_FAILED;
    unsigned char* block_ = nullptr;
    size_t size_ = 0;
    unsigned char* first_ = nullptr;     // the first whole step's start
    unsigned char* last_end_ = nullptr;  // the last whole step's end

private:
    size_t pages(const unsigned char* from, const unsigned char* to) const {
        return static_cast<size_t>(to - from) / page_;
    }
    size_t count(const unsigned char* from, const unsigned char* to) const {
        std::vector<unsigned char> in(pages(from, to));
        if (mincore(const_cast<unsigned char*>(from), static_cast<size_t>(to - from), in.data()) != 0) return SIZE_MAX;
        size_t n = 0;
        for (unsigned char v : in) n += v & 1;
        return n;
    }
};

TEST_P(FirstTouch, ProvidesEachStepOnlyOnceTheWritingReachesIt) {
    if (!populate_is_carried_out(page_))
        GTEST_SKIP() << "this system does not carry out MADV_POPULATE_WRITE (a kernel before 5.14, or an emulator "
                        "that takes the advice and ignores it): no memory is provided ahead to be seen";
    first_touch touch;
    first_touch_start(&touch, block_, size_);
    EXPECT_TRUE(none_resident(first_, last_end_ + step));

    // Up to a step's start, that step is not reached yet.
    first_touch_reach(&touch, first_);
    EXPECT_TRUE(none_resident(first_, last_end_ + step));

    // One byte into it: that step, and not the next one nor the start of
    // the block before it, which its writer touches itself.
    first_touch_reach(&touch, first_ + 1);
    EXPECT_TRUE(all_resident(first_, first_ + step));
    EXPECT_TRUE(none_resident(first_ + step, last_end_ + step));
    EXPECT_TRUE(none_resident(first_ - step + 4 * page_, first_));

    // The whole block: every whole step, and not the part past the last one.
    first_touch_reach(&touch, block_ + size_);
    first_touch_reach(&touch, block_ + size_ + step);  // past the end: nothing more
    EXPECT_TRUE(all_resident(first_, last_end_));
    EXPECT_TRUE(none_resident(last_end_, last_end_ + step));
}

TEST_P(FirstTouch, ChangesNoByte) {
    // Rows written as the JPEG reader writes them, reaching each row's end
    // first; the first half is written before any step is provided, so the
    // steps' memory is partly there already.
    const size_t row = 6000 * 4;
    auto value = [](size_t k) { return static_cast<unsigned char>(k * 7 + k / 4099 + 1); };
    for (size_t k = 0; k < size_ / 2; ++k) block_[k] = value(k);
    first_touch touch;
    first_touch_start(&touch, block_, size_);
    for (size_t at = size_ / 2; at < size_; at += row) {
        const size_t end = std::min(size_, at + row);
        first_touch_reach(&touch, block_ + end);
        for (size_t k = at; k < end; ++k) block_[k] = value(k);
    }
    size_t wrong = 0;
    for (size_t k = 0; k < size_; ++k) wrong += block_[k] != value(k);
    EXPECT_EQ(wrong, 0u);
    // Nothing past the block was written.
    for (const unsigned char* p = block_ + size_; p < last_end_ + step; ++p) ASSERT_EQ(*p, 0) << p - block_;
}

TEST_P(FirstTouch, BlocksWithNoWholeStep) {
    // Smaller than a step, and larger but across one boundary only.
    for (size_t size : {size_t{0}, size_t{1}, size_t{100000}, step + step / 2}) {
        unsigned char* start = first_ + 4096;
        first_touch touch;
        first_touch_start(&touch, start, size);
        first_touch_reach(&touch, start + size);
        EXPECT_TRUE(none_resident(first_, last_end_ + step)) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, FirstTouch, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return std::string(p.param ? "Small" : "Huge"); });

}  // namespace
