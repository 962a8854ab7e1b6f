// SPDX-License-Identifier: MIT
// The tool's results where the output names something other than a plain
// file: a FIFO among the results of a batch run must fail that one file,
// at once, and leave the others written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct result {
    int code = -1;
    bool timed_out = false;
    std::string err;
};

// Runs the tool in a process group of its own with standard error into a
// file. Past the deadline the whole group (the tool and its workers) is
// killed, so that a write that blocks fails the test instead of hanging it.
result run_tool_with_deadline(const std::vector<std::string>& args, int seconds) {
    fixture::temp_dir capture;
    const std::string err_path = capture.path("stderr");
    std::vector<char*> argv{const_cast<char*>(PIXTUNE_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    result r;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (err < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execv(PIXTUNE_CLI, argv.data());
        _exit(127);
    }
    if (pid < 0) return r;
    setpgid(pid, pid);  // as the child does, whichever runs first
    int status = 0;
    const timespec pause{0, 10 * 1000 * 1000};
    for (int waited = 0;; ++waited) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (waited >= seconds * 100) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        nanosleep(&pause, nullptr);
    }
    if (r.timed_out) kill(-pid, SIGKILL);  // any worker left behind
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    const auto err = fixture::read_bytes(err_path);
    r.err.assign(err.begin(), err.end());
    return r;
}

TEST(CliOutput, AFifoAtAResultsNameFailsThatFileAtOnceAndTheOthersAreWritten) {
    fixture::temp_dir in, out;
    std::vector<std::string> inputs;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        inputs.push_back(in.path(name));
        ASSERT_TRUE(fixture::write_image(inputs.back(), fixture::row({{10, 20, 30, 255}, {200, 100, 0, 128}})));
    }
    const std::string fifo = out.path("b.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::vector<std::string> args{"invert", "--out-dir", out.root(), "--quiet", "-j", "2"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const result r = run_tool_with_deadline(args, 120);
    ASSERT_FALSE(r.timed_out) << "the run blocked on the FIFO";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "pixtune: " + inputs[1] + ": invert: cannot write " + fifo + ": No such device or address\n" +
                         "pixtune: 2 of 3 files written to " + out.root() + ", 1 failed\n");
    const fixture::image inverted = fixture::row({{245, 235, 225, 255}, {55, 155, 255, 128}});
    EXPECT_EQ(fixture::read_image(out.path("a.png")), inverted);
    EXPECT_EQ(fixture::read_image(out.path("c.png")), inverted);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

}  // namespace
