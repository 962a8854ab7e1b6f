// SPDX-License-Identifier: MIT
// The tool's exit codes and messages for the first subcommands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

using fixture::run_cli;

// Runs the command-line tool on a two-pixel image and checks the exit code, the error text and the
// output file. Each test gets its own temporary directory, where SetUp writes the input and the
// tool is expected to write the result. Exit code 1 means the operation failed, 2 that the
// arguments were wrong.
class CliBasic : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fixture::write_image(in, fixture::row({{10, 200, 255, 7}, {1, 2, 3, 255}}))); }
    // Must stay declared before the two paths, whose initializers call it.
    fixture::temp_dir dir;
    std::string in = dir.path("in.png");
    std::string out = dir.path("out.png");
};

TEST_F(CliBasic, RunsEachSubcommand) {
    // 20 percent of 255 is 51, so {1, 2, 3} becomes {52, 53, 54}; alpha stays as it was.
    EXPECT_EQ(run_cli({"brightness", in, out, "20"}), 0);
    EXPECT_EQ(fixture::read_image(out).at(1, 0), (fixture::rgba{52, 53, 54, 255}));
    EXPECT_EQ(run_cli({"contrast", in, out, "-100"}), 0);
    EXPECT_EQ(fixture::read_image(out).at(0, 0), (fixture::rgba{128, 128, 128, 7}));
    EXPECT_EQ(run_cli({"invert", in, out}), 0);
    EXPECT_EQ(fixture::read_image(out).at(0, 0), (fixture::rgba{245, 55, 0, 7}));
}

TEST_F(CliBasic, ALibraryFailurePrintsItsMessageAndExits1) {
    std::string err;
    EXPECT_EQ(run_cli({"brightness", in, out, "101"}, &err), 1);
    EXPECT_EQ(err, "pixtune: brightness: value 101 out of range -100..+100\n");
    EXPECT_FALSE(fixture::exists(out));
    const std::string missing = dir.path("missing.png");
    EXPECT_EQ(run_cli({"invert", missing, out}, &err), 1);
    EXPECT_EQ(err, "pixtune: invert: cannot read " + missing + ": No such file or directory\n");
}

TEST_F(CliBasic, UsageErrorsExit2AndCallNothing) {
    // Both integers lie one past the 32-bit range and fail as usage errors, while 101 above parses
    // and exits 1.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"sharpen", in, out},
        {"brightness", in, out},
        {"brightness", in},
        {"brightness", in, out, "10", "20"},
        {"brightness", in, out, "ten"},
        {"brightness", in, out, "10x"},
        {"brightness", in, out, ""},
        {"brightness", in, out, "2147483648"},
        {"contrast", in, out, "-2147483649"},
        {"contrast", in, out, "1.5"},
        {"invert", in, out, "1"},
    };
    for (const auto& args : bad) {
        // Fresh for each row, so an earlier usage text cannot satisfy the check.
        std::string err;
        EXPECT_EQ(run_cli(args, &err), 2) << testing::PrintToString(args);
        EXPECT_NE(err.find("usage"), std::string::npos) << err;
    }
    // One check after the loop covers every row, since nothing here removes the file.
    EXPECT_FALSE(fixture::exists(out));
}

TEST_F(CliBasic, ABadNumberIsNamed) {
    std::string err;
    EXPECT_EQ(run_cli({"brightness", in, out, "ten"}, &err), 2);
    EXPECT_NE(err.find("VALUE"), std::string::npos) << err;
    EXPECT_NE(err.find("'ten'"), std::string::npos) << err;
}

}  // namespace
