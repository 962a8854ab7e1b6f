// SPDX-License-Identifier: MIT
// The tool's tone subcommands: gamma, levels, auto-levels, curves, vignette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

using fixture::rgba;

using fixture::run_cli;

// Runs the tool's tone subcommands on a three-pixel PNG and checks the exit code, the error text
// and the pixels written. Exit 0 means an output image, 1 a well-formed command that fails in the
// library, and 2 a command line that cannot be parsed. GoogleTest builds a new fixture for each
// test, so the output file does not exist when a test starts. The two tests that check for its
// absence depend on that, while the successful runs overwrite it and read it back.
class CliTone : public testing::Test {
protected:
    void SetUp() override {
        // The three alphas differ (7, 255, 0), so an operation that altered or mixed up alpha
        // would show. A fatal failure here keeps the test body from running without its input.
        ASSERT_TRUE(fixture::write_image(in, fixture::row({{64, 128, 192, 7}, {10, 20, 250, 255}, {0, 255, 100, 0}})));
    }
    // Decodes the output again on every call, so the values belong to the latest command run.
    rgba pixel(int x) { return fixture::read_image(out).at(x, 0); }
    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both initialisers call dir.path.
    fixture::temp_dir dir;
    std::string in = dir.path("in.png");
    std::string out = dir.path("out.png");
};

TEST_F(CliTone, RunsEachSubcommand) {
    EXPECT_EQ(run_cli({"gamma", in, out, "2"}), 0);
    // The exponent is 1/gamma: 255 * (64/255)^(1/2) = 127.7, rounded to 128. Alpha stays 7.
    EXPECT_EQ(pixel(0), (rgba{128, 181, 221, 7}));
    EXPECT_EQ(run_cli({"levels", in, out, "50", "200", "1.0"}), 0);
    // Black 50 and white 200 stretch by 255/150 = 1.7: (64 - 50) * 1.7 = 23.8, rounded to 24.
    EXPECT_EQ(pixel(0), (rgba{24, 133, 241, 7}));
    // Values outside 50..200 clamp: 10 and 20 go to 0, 250 to 255.
    EXPECT_EQ(pixel(1), (rgba{0, 0, 255, 255}));
    EXPECT_EQ(run_cli({"auto-levels", in, out}), 0);
    // Green is (128 - 20) * 255 / 235 = 117.2. The fully transparent third pixel counts towards
    // the ranges: it supplies green's 255 and blue's 100.
    EXPECT_EQ(pixel(0), (rgba{255, 117, 156, 7}));  // red 0..64, green 20..255, blue 100..250
    EXPECT_EQ(pixel(1), (rgba{40, 0, 255, 255}));
    EXPECT_EQ(pixel(2), (rgba{0, 255, 0, 0}));
    EXPECT_EQ(run_cli({"vignette", in, out, "100", "100"}), 0);
    EXPECT_EQ(pixel(1), (rgba{10, 20, 250, 255}));  // the centre of a 3 x 1 image
    EXPECT_EQ(pixel(0), (rgba{0, 0, 0, 7}));        // distance 1, radius 1
}

TEST_F(CliTone, CurvesTakeOneSharedCurveOrThree) {
    EXPECT_EQ(run_cli({"curves", in, out, "0:0,128:160,255:255"}), 0);
    // The curve is smooth, not piecewise linear: straight segments would give 80 and 208 for 64
    // and 192, not 84 and 212.
    EXPECT_EQ(pixel(0), (rgba{84, 160, 212, 7}));
    EXPECT_EQ(run_cli({"curves", in, out, "--red", "0:255,255:0", "--green", "0:0,255:255", "--blue",
                       "64:32,192:224"}),
              0);
    EXPECT_EQ(pixel(0), (rgba{191, 128, 224, 7}));
    // Two points make a straight line: blue 100 becomes 32 + (100 - 64) * 192 / 128 = 86.
    EXPECT_EQ(pixel(2), (rgba{255, 255, 86, 0}));
    // the options in another order mean the same
    EXPECT_EQ(run_cli({"curves", in, out, "--blue", "64:32,192:224", "--red", "0:255,255:0", "--green",
                       "0:0,255:255"}),
              0);
    EXPECT_EQ(pixel(0), (rgba{191, 128, 224, 7}));
}

TEST_F(CliTone, ALibraryFailurePrintsItsMessageAndExits1) {
    struct failure {
        std::vector<std::string> args;
        std::string message;
    };
    // Some rows break two rules to pin which is reported: the white point before gamma 9, and
    // green's repeated x before blue's 256. The words nan and inf parse as numbers, so the range
    // check rejects them with exit 1, not 2.
    const std::vector<failure> cases = {
        {{"gamma", in, out, "6"}, "gamma: 6 out of range 0.1..5.0"},
        {{"gamma", in, out, "nan"}, "gamma: nan out of range 0.1..5.0"},
        {{"gamma", in, out, "inf"}, "gamma: inf out of range 0.1..5.0"},
        {{"levels", in, out, "200", "100", "9"}, "levels: white point must be > black point"},
        {{"levels", in, out, "0", "255", "-inf"}, "levels: gamma -inf out of range 0.1..5.0"},
        {{"curves", in, out, "0:0"}, "curves: need 2..64 control points, got 1"},
        {{"curves", in, out, "0:0,300:255"}, "curves: points must be in 0..255"},
        {{"curves", in, out, "0:0,128:1,128:2"}, "curves: x points must be strictly increasing"},
        {{"curves", in, out, "--red", "0:0,255:255", "--green", "9:0,9:255", "--blue", "0:0,255:256"},
         "curves: x points must be strictly increasing"},
        {{"vignette", in, out, "101", "0"}, "vignette: strength 101 out of range 0..100"},
        {{"vignette", in, out, "0", "0"}, "vignette: radius 0 out of range 1..100"},
    };
    for (const failure& c : cases) {
        std::string err;
        EXPECT_EQ(run_cli(c.args, &err), 1) << testing::PrintToString(c.args);
        EXPECT_EQ(err, "pixtune: " + c.message + "\n");
        EXPECT_FALSE(fixture::exists(out));
    }
    std::string points;
    // Builds 0:0,1:1 up to 64:64, valid in range and order, so only the count, one above the
    // limit, can fail. A leading comma would be a usage error instead.
    for (int k = 0; k < 65; ++k) points += (k ? "," : "") + std::to_string(k) + ":" + std::to_string(k);
    std::string err;
    EXPECT_EQ(run_cli({"curves", in, out, points}, &err), 1);
    EXPECT_EQ(err, "pixtune: curves: need 2..64 control points, got 65\n");
    const std::string missing = dir.path("missing.png");
    EXPECT_EQ(run_cli({"auto-levels", missing, out}, &err), 1);
    // The message spells the operation auto_levels, with an underscore, unlike the subcommand.
    EXPECT_EQ(err, "pixtune: auto_levels: cannot read " + missing + ": No such file or directory\n");
    // As the export does, the tool checks curves' shape before it opens the
    // input, in every form that reads a file; the points themselves after.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"curves", missing, out, "0:0"},
          std::vector<std::string>{"curves", "--strip", missing, out, "0:0"},
          std::vector<std::string>{"curves", missing, "-", "--format", "png", "0:0"}}) {
        EXPECT_EQ(run_cli(args, &err), 1) << testing::PrintToString(args);
        EXPECT_EQ(err, "pixtune: curves: need 2..64 control points, got 1\n");
    }
    // Two points pass the count check, so the unreadable input is reported before the 300 is
    // looked at. With a readable input the same points give the range message above.
    EXPECT_EQ(run_cli({"curves", missing, out, "0:0,300:255"}, &err), 1);
    EXPECT_EQ(err, "pixtune: curves: cannot read " + missing + ": No such file or directory\n");
    EXPECT_FALSE(fixture::exists(out));
}

TEST_F(CliTone, UsageErrorsExit2AndCallNothing) {
    // The input is readable in every row, so the arguments alone cause the failure. Curves of
    // unequal length belong here, whereas a single shared point parses and fails in the library
    // with exit 1.
    const std::vector<std::vector<std::string>> bad = {
        {"gamma", in, out},
        {"gamma", in, out, "1", "2"},
        {"gamma", in, out, "abc"},
        {"gamma", in, out, "2.0x"},
        {"gamma", in, out, ""},
        {"gamma", in, out, "1e400"},  // finite text beyond float
        {"gamma", in, out, "0x1p1"},
        {"levels", in, out, "0", "255"},
        {"levels", in, out, "0.5", "255", "1"},
        {"levels", in, out, "0", "255", "one"},
        {"auto-levels", in, out, "1"},
        {"vignette", in, out, "40"},
        {"vignette", in, out, "40", "1.5"},
        {"curves", in, out},
        {"curves", in, out, ""},
        {"curves", in, out, "0:0,"},
        {"curves", in, out, ",0:0"},
        {"curves", in, out, "0:0,,255:255"},
        {"curves", in, out, "0-0,255:255"},
        {"curves", in, out, "0:0:1,255:255"},
        {"curves", in, out, "a:0,255:255"},
        {"curves", in, out, "0:0, 255:255"},
        {"curves", in, out, "0:0", "255:255"},
        {"curves", in, out, "--red", "0:0,255:255", "--green", "0:0,255:255"},
        {"curves", in, out, "--red", "0:0,255:255", "--green", "0:0,255:255", "--blue"},
        {"curves", in, out, "--red", "0:0,255:255", "--red", "0:0,255:255", "--blue", "0:0,255:255"},
        {"curves", in, out, "--red", "0:0,255:255", "--green", "0:0,255:255", "--alpha", "0:0,255:255"},
        {"curves", in, out, "--red", "0:0,255:255", "--green", "0:0,128:9,255:255", "--blue", "0:0,255:255"},
        {"curves", in, out, "--red", "0:0,255:255", "--green", "0:0,x:9", "--blue", "0:0,255:255"},
        {"curves", in, out, "0:0,255:255", "--red", "0:0,255:255"},
    };
    for (const auto& args : bad) {
        std::string err;
        EXPECT_EQ(run_cli(args, &err), 2) << testing::PrintToString(args);
        // Searches the whole text because the usage line need not come first; args[0] ties it to
        // the subcommand that was run.
        EXPECT_NE(err.find("usage: pixtune " + args[0] + " IN OUT"), std::string::npos) << err;
    }
    // Nothing in the loop removes the output, so one check afterwards covers all the rows.
    EXPECT_FALSE(fixture::exists(out));
}

TEST_F(CliTone, UsageErrorsNameTheBadWord) {
    struct named {
        std::vector<std::string> args;
        std::string first_line;
    };
    // In the row with blue's single point, the unequal counts are reported, not the library's
    // minimum of two.
    const std::vector<named> cases = {
        {{"gamma", in, out, "abc"}, "pixtune gamma: GAMMA is not a number: 'abc'"},
        {{"levels", in, out, "0", "2x", "1"}, "pixtune levels: WHITE is not an integer: '2x'"},
        {{"levels", in, out, "0", "255", "x"}, "pixtune levels: GAMMA is not a number: 'x'"},
        {{"curves", in, out, "0:0;255:255"},
         "pixtune curves: POINTS must be x:y pairs separated by commas, like 0:0,128:160,255:255: '0:0;255:255'"},
        {{"curves", in, out, "--red", "0:0,255:255", "--green", "0:0,255:255", "--blue", "0:0"},
         "pixtune curves: --red, --green and --blue need the same number of points"},
        {{"curves", in, out, "--red", "0:0,255:255", "--blue", "0:0,255:255"},
         "pixtune curves: --green is missing: give --red, --green and --blue together"},
    };
    for (const named& c : cases) {
        std::string err;
        EXPECT_EQ(run_cli(c.args, &err), 2) << testing::PrintToString(c.args);
        // Compares only the first line, leaving out the usage text; without a newline, find gives
        // npos and substr keeps the whole string.
        EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line);
    }
}

}  // namespace
