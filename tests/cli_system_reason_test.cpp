// SPDX-License-Identifier: MIT
// The system's reason the tool adds, once, to the library's "cannot read"
// and "cannot write": the library's own text stays as it is, in front.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

using fixture::run_cli;

// Sets the stage for provoking system errors: one good image at `in`, plus a directory and a FIFO
// that both carry image names, so a path's kind decides the outcome while its extension stays
// ordinary. The tests call run first and then compare err, which holds what that last run printed,
// so the two checks cannot be swapped.
class CliSystemReason : public fixture::cli_test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture::write_image(in, fixture::row({{10, 200, 255, 7}, {1, 2, 3, 255}})));
        ASSERT_EQ(mkdir(dir.path("folder.png").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(dir.path("fifo.png").c_str(), 0600), 0);
    }
};

TEST_F(CliSystemReason, EachFailedReadOrWriteSaysWhy) {
    const std::string missing = dir.path("missing.png"), folder = dir.path("folder.png");
    // through_file goes on below a regular file, so looking it up fails with "Not a directory".
    // no_dir has parents that do not exist, so even creating a file there fails with "No such file
    // or directory".
    const std::string through_file = in + "/x.png", no_dir = dir.path("no/such/dir/out.png");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"invert", missing, out}, "pixtune: invert: cannot read " + missing + ": No such file or directory\n"},
        {{"invert", folder, out}, "pixtune: invert: cannot read " + folder + ": Is a directory\n"},
        {{"invert", through_file, out}, "pixtune: invert: cannot read " + through_file + ": Not a directory\n"},
        {{"invert", dir.path("fifo.png"), out},
         "pixtune: invert: cannot read " + dir.path("fifo.png") + ": Illegal seek\n"},
        {{"chain", missing, out, "invert", "sepia"},
         "pixtune: chain: cannot read " + missing + ": No such file or directory\n"},
        {{"invert", in, no_dir}, "pixtune: invert: cannot write " + no_dir + ": No such file or directory\n"},
        {{"invert", in, folder}, "pixtune: invert: cannot write " + folder + ": Is a directory\n"},
        {{"invert", in, through_file}, "pixtune: invert: cannot write " + through_file + ": Not a directory\n"},
        // A FIFO nothing reads: the open fails at once rather than wait.
        {{"invert", in, dir.path("fifo.png")},
         "pixtune: invert: cannot write " + dir.path("fifo.png") + ": No such device or address\n"},
        // Only the writing itself meets a full disk.
        {{"invert", in, "/dev/full"}, "pixtune: invert: cannot write /dev/full: No space left on device\n"},
        {{"chain", in, "/dev/full", "invert", "sepia"},
         "pixtune: chain: cannot write /dev/full: No space left on device\n"},
        // Failures that are no system call's keep the library's text alone.
        {{"brightness", in, out, "101"}, "pixtune: brightness: value 101 out of range -100..+100\n"},
        {{"invert", dir.path("in.png/"), out}, "pixtune: invert: cannot read " + dir.path("in.png/") + ": Not a directory\n"},
    };
    // The full text is compared, so a reason that is missing, or added a second time, fails the
    // case.
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.args[1];
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(CliSystemReason, BatchModeAddsItOnceAfterTheFilesName) {
    const std::string missing = dir.path("missing.png");
    fixture::temp_dir results;
    // One good and one missing input: the batch still exits 1, and the error line is expected
    // ahead of the summary. The path shows up twice because batch mode's prefix and the library's
    // message each name it.
    EXPECT_EQ(run({"invert", "--out-dir", results.root(), "-j", "2", in, missing}), 1);
    EXPECT_EQ(err, "pixtune: " + missing + ": invert: cannot read " + missing + ": No such file or directory\n" +
                       "pixtune: 1 of 2 files written to " + results.root() + ", 1 failed\n");
}

TEST_F(CliSystemReason, PermissionDeniedWhereTheCallerIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root may read and write any file";
    const std::string locked = dir.path("locked.png"), shut = dir.path("shut");
    // The image is written while its mode still allows it, so its content is good and the mode
    // alone makes the read fail.
    ASSERT_TRUE(fixture::write_image(locked, fixture::row({{1, 2, 3, 255}})));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Mode 0555 lets the directory be searched but not changed, so creating out.png in it is
    // refused.
    ASSERT_EQ(mkdir(shut.c_str(), 0555), 0);
    EXPECT_EQ(run({"invert", locked, out}), 1);
    EXPECT_EQ(err, "pixtune: invert: cannot read " + locked + ": Permission denied\n");
    EXPECT_EQ(run({"invert", in, shut + "/out.png"}), 1);
    EXPECT_EQ(err, "pixtune: invert: cannot write " + shut + "/out.png: Permission denied\n");
}

}  // namespace
