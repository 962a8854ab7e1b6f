// SPDX-License-Identifier: MIT
// The memory API on many threads at once: each call's message lands in its
// caller's record alone. Sixteen threads start together and interleave
// failing and passing calls whose messages name the thread; every record
// holds its own thread's text after every call.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "pixtune_mem.h"

namespace {

// Holds every thread until all have arrived, so that their calls overlap.
class start_line {
public:
    // The count must equal the number of threads that will arrive: with fewer, the ones waiting
    // never wake. It is not reset, so a line serves one start.
    explicit start_line(int count) : waiting_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // With 16 threads, the first fifteen arrivals bring the count from 16 down to 1 and wait;
        // the sixteenth makes it 0 and wakes them all.
        if (--waiting_ == 0) {
            ready_.notify_all();
            return;
        }
        // Waiting releases the mutex, so later threads can get in to count down; the condition
        // sends a spurious wake-up back to sleep.
        ready_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int waiting_;
};

TEST(MemThreads, EachCallersMessageStaysItsOwn) {
    constexpr int threads = 16;
    constexpr int rounds = 300;
    fixture::temp_dir dir;
    ASSERT_TRUE(fixture::write_image(dir.path("in.png"), fixture::noise(16, 12, 3)));
    const std::vector<unsigned char> png = fixture::read_bytes(dir.path("in.png"));
    start_line line(threads);
    // One slot per thread, sized before any thread starts and not resized after, so each thread
    // can keep a reference to its own without a lock.
    std::vector<std::string> faults(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it while the threads run.
        pool.emplace_back([&, t] {
            std::string& fault = faults[t];
            const auto expect = [&fault](bool ok, const pixtune_mem_error& err, int code, const std::string& text) {
                // Only the first mismatch is kept, so later rounds cannot hide where it began.
                if (fault.empty() && (!ok || err.code != code || text != err.message))
                    fault = "expected '" + text + "', got '" + err.message + "'";
            };
            pixtune_mem_step bright{};
            bright.name = "brightness";
            // Gives 101 to 116, each above the limit of 100 and different in every thread.
            bright.ints[0] = 101 + t;
            pixtune_mem_step invert{};
            invert.name = "invert";
            const std::string missing = dir.path("missing-" + std::to_string(t) + ".png");
            const std::string out = dir.path("out-" + std::to_string(t) + ".png");
            pixtune_mem_error err;
            line.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                pixtune_mem_image* image = nullptr;
                const int decoded = pixtune_mem_decode(png.data(), png.size(), 0, &image, &err);
                expect(decoded == 1, err, PIXTUNE_MEM_OK, "");
                // err is passed by reference, so expect reads what this call left in it.
                expect(pixtune_mem_apply(image, &bright, 1, &err) == 0, err, PIXTUNE_MEM_ERR_PARAMETER,
                       "brightness: value " + std::to_string(101 + t) + " out of range -100..+100");
                // The same err held the brightness failure just before, so this also shows that a
                // passing call clears the old message.
                expect(pixtune_mem_apply(image, &invert, 1, &err) == 1, err, PIXTUNE_MEM_OK, "");
                expect(pixtune_mem_run_file("chain", missing.c_str(), out.c_str(), &invert, 1, nullptr, &err) == 0,
                       err, PIXTUNE_MEM_ERR_READ, "chain: cannot read " + missing);
                unsigned char* bytes = nullptr;
                size_t count = 0;
                expect(pixtune_mem_encode_to_buffer(image, nullptr, &bytes, &count, &err) == 1, err, PIXTUNE_MEM_OK,
                       "");
                pixtune_mem_free(bytes);
                pixtune_mem_image_free(image);
            }
        });
    }
    // Joining first makes the slots' final text visible here and keeps the captured locals alive
    // until the threads end.
    for (std::thread& t : pool) t.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

}  // namespace
