// SPDX-License-Identifier: MIT
// Calls under an address-space limit (RLIMIT_AS), as a host that takes
// untrusted files is advised to run them: whatever the limit, a call either
// writes its result or fails with its message, leaving the old file as it
// was and no temporary file. Each call runs in a forked child, so that the
// limit, and a crash, stay there.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "pixtune.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIXTUNE_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXTUNE_SHADOW_MEMORY 1
#endif

namespace {

#ifdef PIXTUNE_SHADOW_MEMORY

TEST(OutOfMemory, EveryLimitGivesTheResultOrItsMessage) {
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any useful RLIMIT_AS";
}

#else

constexpr int side = 800;
constexpr size_t image_bytes = size_t{side} * side * 4;

// Noise, so that the PNG encoder's compressed stream is as large as the
// pixels and its growable arrays grow through many reallocations.
fixture::image noise_image() { return fixture::noise(side, side, 0x2545F491u); }

fixture::image inverted(fixture::image img) {
    for (size_t k = 0; k < img.pixels.size(); k += 4) {
        for (size_t c = 0; c < 3; ++c) img.pixels[k + c] = static_cast<unsigned char>(255 - img.pixels[k + c]);
    }
    return img;
}

// The process's address space in use, from /proc/self/statm (read without
// allocating, as the child does right before it sets its limit).
size_t address_space_in_use() {
    char text[128] = {};
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    return static_cast<size_t>(std::strtoull(text, nullptr, 10)) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct outcome {
    bool exited = false;     // the child ended by _exit(0), not by a signal
    int status = 0;          // its wait status otherwise
    int signal = 0;          // the signal that ended it, if one did
    int result = -1;         // what pixtune_invert returned
    std::string message;     // pixtune_last_error() after it
};

// Runs pixtune_invert(in, out) in a child whose address space may grow by
// `margin` bytes beyond what it uses when the call starts.
outcome invert_with_margin(const std::string& in, const std::string& out, size_t margin) {
    outcome got;
    int channel[2];
    if (pipe(channel) != 0) return got;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        alarm(60);  // a call that hangs ends the child, and the test sees a signal
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur = static_cast<rlim_t>(address_space_in_use() + margin);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        const int result = pixtune_invert(in.c_str(), out.c_str());
        limit.rlim_cur = unlimited;
        setrlimit(RLIMIT_AS, &limit);
        char report[600];
        const int length = std::snprintf(report, sizeof report, "%d %s", result, pixtune_last_error());
        if (length > 0 && write(channel[1], report, static_cast<size_t>(length)) != length) _exit(4);
        _exit(0);
    }
    close(channel[1]);
    if (pid < 0) {
        close(channel[0]);
        return got;
    }
    std::string report;
    char buffer[256];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    got.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    got.status = status;
    got.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const size_t space = report.find(' ');
    if (got.exited && space != std::string::npos) {
        got.result = std::atoi(report.substr(0, space).c_str());
        got.message = report.substr(space + 1);
    }
    return got;
}

bool has_temporary(const fixture::temp_dir& dir) {
    for (const std::string& name : dir.entries()) {
        if (name.rfind(".pixtune-", 0) == 0) return true;
    }
    return false;
}

TEST(OutOfMemory, EveryLimitGivesTheResultOrItsMessage) {
    fixture::temp_dir dir;
    const fixture::image input = noise_image();
    const std::string in = dir.path("in.png");
    ASSERT_TRUE(fixture::write_image(in, input));
    const fixture::image expected = inverted(input);
    const std::vector<unsigned char> previous = {'o', 'l', 'd', '\n'};

    for (const char* ext : {"png", "bmp", "jpg"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.path(std::string("out.") + ext);
        // What the call writes without a limit: every call that succeeds
        // under one must write the same bytes.
        const std::string reference = dir.path(std::string("reference.") + ext);
        ASSERT_EQ(pixtune_invert(in.c_str(), reference.c_str()), 1) << pixtune_last_error();
        const std::vector<unsigned char> reference_bytes = fixture::read_bytes(reference);
        if (std::string(ext) != "jpg") {
            ASSERT_EQ(fixture::read_image(reference), expected);
        }

        // From too little to decode the input, through enough to decode it
        // but not to encode the result, up to the first limit that is enough.
        int written = 0, write_failures = 0, decode_failures = 0;
        for (size_t margin = 0; written == 0 && margin <= 64 * image_bytes; margin += image_bytes / 2) {
            SCOPED_TRACE("margin " + std::to_string(margin / 1024) + " KiB");
            fixture::write_bytes(out, previous);
            const outcome got = invert_with_margin(in, out, margin);
            ASSERT_TRUE(got.exited) << "the child died of signal " << got.signal << " (wait status "
                                    << got.status << ")";
            EXPECT_FALSE(has_temporary(dir));
            if (got.result == 1) {
                ++written;
                EXPECT_EQ(got.message, "");
                EXPECT_EQ(fixture::read_bytes(out), reference_bytes);
                continue;
            }
            ASSERT_EQ(got.result, 0);
            EXPECT_EQ(fixture::read_bytes(out), previous);
            if (got.message == "invert: cannot write " + out) {
                ++write_failures;
            } else if (got.message == "invert: cannot read " + in) {
                // The input file itself did not fit.
            } else {
                // Whichever of the decoder's allocations it was.
                EXPECT_EQ(got.message, "invert: cannot decode " + in + " (outofmem)");
                ++decode_failures;
            }
        }
        EXPECT_GT(written, 0);
        EXPECT_GT(decode_failures, 0);
        // The PNG encoder needs several times the image's size of its own
        // (filtered rows, the compressed stream growing by reallocation, the
        // file): some limits leave enough to decode and adjust but not to
        // encode, and until the encoder's allocations were caught, a failed
        // reallocation of its stream killed the process there.
        if (std::string(ext) == "png") {
            EXPECT_GT(write_failures, 0);
        }
    }
}

#endif

}  // namespace
