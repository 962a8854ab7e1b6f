// SPDX-License-Identifier: MIT
// The bytes that reach an output: all of them, in order, however the kernel
// takes them (a write cut short or interrupted by a signal goes on where it
// stopped), and nothing but the image (no byte of whatever the stack held
// before the encoders ran).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "pixtune.h"

namespace {

using bytes = std::vector<unsigned char>;

volatile sig_atomic_t signals_caught = 0;

void count_signal(int) { signals_caught = signals_caught + 1; }

// A FIFO whose reader is slow, written by a process that a timer interrupts
// every 200 microseconds with a handler installed without SA_RESTART: the
// writes block on the full pipe, and each signal cuts one short (some bytes
// taken) or fails it with EINTR (none taken). Either way the call goes on
// and the reader gets exactly the file a regular output gets.
TEST(OutputBytes, WritesInterruptedBySignalsAndCutShortStillCarryTheWholeFile) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), fifo = dir.path("pipe.bmp"), plain = dir.path("plain.bmp");
    ASSERT_TRUE(fixture::write_image(in, fixture::noise(301, 299, 7)));  // about 350 KiB as BMP
    ASSERT_EQ(pixtune_invert(in.c_str(), plain.c_str()), 1) << pixtune_last_error();
    const bytes expected = fixture::read_bytes(plain);
    ASSERT_GT(expected.size(), size_t{300000});

    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(reader);
        struct sigaction act {};
        act.sa_handler = count_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: a blocked write returns
        sigaction(SIGALRM, &act, nullptr);
        const itimerval every{{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every, nullptr);
        const int written = pixtune_invert(in.c_str(), fifo.c_str());
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        if (!written) {
            std::fprintf(stderr, "%s\n", pixtune_last_error());
            _exit(1);
        }
        _exit(signals_caught > 10 ? 0 : 2);
    }

    // Reads a few KiB at a time with pauses until the writer closes its end;
    // the parent kills the writer if the whole exchange takes too long.
    bytes got;
    bool late = false;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 120) {
            late = true;
            break;
        }
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) continue;
        unsigned char buffer[4096];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            const timespec pause{0, 20000};
            nanosleep(&pause, nullptr);
        } else if (n == 0 && !got.empty()) {
            break;  // the writer has closed the FIFO
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    close(reader);
    if (late) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(late) << "the write did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "the writer was killed by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 1) << "the interrupted write failed the call";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the timer hardly interrupted the write";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the FIFO carried other bytes than the file";
}

// Fills the stack below the caller with one byte.
__attribute__((noinline)) void fill_stack(unsigned char value) {
    volatile unsigned char junk[65536];
    for (size_t k = 0; k < sizeof junk; ++k) junk[k] = value;
}

// Only the decoder's local variables start at zero: the encoders' are left
// as the stack had them, which is safe only while the encoders read nothing
// they have not set. Each encoder, run over a stack filled with different
// bytes, must write the same file.
TEST(OutputBytes, NoByteOfTheStackReachesAnEncodedFile) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::noise(37, 29, 8)));
    for (const char* name : {"out.jpg", "out.png", "out.bmp"}) {
        const std::string out = dir.path(name);
        bytes first;
        const unsigned char fillings[] = {0x00, 0xFF, 0xA5};
        for (const unsigned char value : fillings) {
            fill_stack(value);
            ASSERT_EQ(pixtune_invert(in.c_str(), out.c_str()), 1) << pixtune_last_error();
            const bytes written = fixture::read_bytes(out);
            if (first.empty())
                first = written;
            else
                EXPECT_TRUE(written == first) << name << " differs over a stack filled with " << int{value};
        }
    }
}

// A whole call, each input format into each output format, fits a thread
// of 64 KiB (the write buffer is on the heap, the decoders' and encoders'
// state on the heap or in small frames), and gives the bytes of the main
// thread's call.
TEST(OutputBytes, ACallFitsAThreadWithASmallStack) {
    fixture::temp_dir dir;
    const fixture::image picture = fixture::noise(300, 200, 11);
    for (const char* from : {"png", "jpg", "bmp"}) {
        const std::string in = dir.path(std::string("in.") + from);
        ASSERT_TRUE(fixture::write_image(in, picture));
        for (const char* to : {"png", "jpg", "bmp"}) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string expected = dir.path(std::string("main.") + to);
            ASSERT_EQ(pixtune_invert(in.c_str(), expected.c_str()), 1) << pixtune_last_error();
            const std::string out = dir.path(std::string("thread.") + to);
            int result = -1;
            ASSERT_TRUE(fixture::run_with_stack(fixture::small_thread_stack,
                                                [&] { result = pixtune_invert(in.c_str(), out.c_str()); }));
            EXPECT_EQ(result, 1);
            EXPECT_EQ(fixture::read_bytes(out), fixture::read_bytes(expected));
        }
    }
}

}  // namespace
