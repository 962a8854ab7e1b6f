// SPDX-License-Identifier: MIT
// The grayscale, sepia, replace, white-balance, colorize and color-balance
// subcommands of the pixtune tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

// Runs the tool on a two-pixel image and checks its exit code, standard error and output file.
// SetUp writes the input before each test, and every test then loops over a table of command lines
// that share the same IN and OUT. The tables cover the three outcomes: 0 with exact pixels, 1 with
// the library's message, and 2 with a complaint followed by the usage line. The last two also
// require that OUT does not exist after each run.
class MixingCommands : public fixture::cli_test {
protected:
    // A fatal failure here keeps the test body from running. The two alphas differ, so a result
    // that loses or swaps alpha shows up in the expected pixels.
    void SetUp() override {
        ASSERT_TRUE(fixture::write_image(in, fixture::row({{200, 100, 50, 7}, {100, 100, 100, 128}})));
    }
};

// Each word lands in its own parameter: the replacement's colours are all
// different, so a swapped pair of words changes the result.
TEST_F(MixingCommands, RunTheAdjustments) {
    // The expected values can be worked out by hand. Colorize at 25 mixes three quarters of the
    // pixel with one quarter of the colour: red 200 * 0.75 + 100 * 0.25 = 175, green 112.5 rounded
    // to 113. White-balance 10 gives red 200 * 1.4 = 280, clamped to 255, and blue 50 * 0.6 = 30.
    // Replace includes its tolerance: red 190 still matches 200 at tolerance 10.
    const struct {
        std::vector<std::string> words;
        fixture::rgba first, second;
    } cases[] = {
        {{"grayscale", in, out}, {124, 124, 124, 7}, {100, 100, 100, 128}},
        {{"sepia", in, out}, {165, 147, 114, 7}, {135, 120, 94, 128}},
        {{"replace", in, out, "190", "100", "50", "1", "2", "3", "10"}, {1, 2, 3, 7}, {100, 100, 100, 128}},
        {{"replace", in, out, "200", "100", "50", "1", "2", "3", "0"}, {1, 2, 3, 7}, {100, 100, 100, 128}},
        {{"replace", in, out, "100", "100", "90", "9", "8", "7", "10"}, {200, 100, 50, 7}, {9, 8, 7, 128}},
        {{"white-balance", in, out, "10"}, {255, 100, 30, 7}, {140, 100, 60, 128}},
        {{"white-balance", in, out, "-25"}, {0, 100, 100, 7}, {0, 100, 200, 128}},
        {{"colorize", in, out, "100", "150", "200", "25"}, {175, 113, 88, 7}, {100, 113, 125, 128}},
        {{"color-balance", in, out, "0", "0", "0", "10", "0", "0", "0", "0", "0"}, {220, 77, 50, 7},
         {123, 77, 77, 128}},
        {{"color-balance", in, out, "10", "0", "0", "0", "0", "0", "0", "0", "0"}, {200, 83, 24, 7},
         {117, 83, 83, 128}},
        {{"color-balance", in, out, "0", "0", "0", "0", "0", "0", "0", "0", "-100"}, {255, 100, 50, 7},
         {100, 100, 100, 128}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.words), 0) << c.words[0] << ": " << err;
        EXPECT_EQ(err, "");
        const fixture::image result = fixture::read_image(out);
        // Fatal, because the check of the second pixel below needs a width of 2.
        ASSERT_EQ(result.width, 2) << c.words[0];
        EXPECT_EQ(result.at(0, 0), c.first) << testing::PrintToString(c.words);
        EXPECT_EQ(result.at(1, 0), c.second) << testing::PrintToString(c.words);
    }
}

TEST_F(MixingCommands, LibraryFailuresExitOneWithTheMessage) {
    const std::string missing = dir.path("missing.png");
    // Two rows break two limits at once, such as colour 256 with tolerance 256. They expect the
    // colour message, which pins the order of the checks.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"replace", in, out, "0", "0", "0", "0", "0", "256", "256"}, "replace: color components must be 0..255"},
        {{"replace", in, out, "0", "0", "0", "0", "0", "0", "-1"}, "replace: tolerance -1 out of range 0..255"},
        {{"white-balance", in, out, "-51"}, "white_balance: temperature -51 out of range -50..+50"},
        {{"colorize", in, out, "0", "300", "0", "101"}, "colorize: color components must be 0..255"},
        {{"colorize", in, out, "0", "0", "0", "101"}, "colorize: intensity 101 out of range 0..100"},
        {{"color-balance", in, out, "0", "0", "0", "0", "0", "0", "0", "101", "0"},
         "color_balance: values must be in -100..100"},
        {{"grayscale", missing, out}, "grayscale: cannot read " + missing + ": No such file or directory"},
        {{"sepia", missing, out}, "sepia: cannot read " + missing + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.words), 1) << c.message;
        // Compares the whole of standard error, so a usage line after a library failure would fail
        // the test.
        EXPECT_EQ(err, "pixtune: " + c.message + "\n");
        EXPECT_FALSE(fixture::exists(out));
    }
}

// The wording of a usage complaint is the tool's; what this family owns is
// the usage line of each subcommand and that the bad word is named.
TEST_F(MixingCommands, UsageErrorsExitTwoAndTouchNothing) {
    const std::string grayscale_usage = "usage: pixtune grayscale IN OUT\n";
    const std::string sepia_usage = "usage: pixtune sepia IN OUT\n";
    const std::string replace_usage = "usage: pixtune replace IN OUT FR FG FB TR TG TB TOLERANCE\n";
    const std::string balance_usage = "usage: pixtune white-balance IN OUT TEMPERATURE\n";
    const std::string colorize_usage = "usage: pixtune colorize IN OUT R G B INTENSITY\n";
    const std::string color_balance_usage = "usage: pixtune color-balance IN OUT SR SG SB MR MG MB HR HG HB\n";
    // A word that is no number is named by its parameter or by its own text: "blue" is the fifth
    // word after OUT, hence TG, and "x" the eighth, hence HG. 2147483648 is one more than a 32-bit
    // int holds.
    const struct {
        std::vector<std::string> words;
        std::string usage, named;  // named: what the complaint must mention
    } cases[] = {
        {{"grayscale", in, out, "1"}, grayscale_usage, ""},
        {{"sepia", in, out, "0"}, sepia_usage, ""},
        {{"replace", in, out, "0", "0", "0", "0", "0", "0"}, replace_usage, ""},
        {{"replace", in, out, "0", "0", "0", "0", "0", "0", "0", "0"}, replace_usage, ""},
        {{"replace", in, out, "0", "0", "0", "0", "blue", "0", "0"}, replace_usage, "TG"},
        {{"replace", in, out, "0", "0", "0", "0", "0", "0", "1.5"}, replace_usage, "TOLERANCE"},
        {{"white-balance", in, out}, balance_usage, ""},
        {{"white-balance", in, out, "+5x"}, balance_usage, "'+5x'"},
        {{"white-balance", in, out, "2147483648"}, balance_usage, "'2147483648'"},
        {{"colorize", in, out, "0", "0", "0"}, colorize_usage, ""},
        {{"colorize", in, out, "0", "0", "0", "50%"}, colorize_usage, "INTENSITY"},
        {{"color-balance", in, out, "0", "0", "0", "0", "0", "0", "0", "0"}, color_balance_usage, ""},
        {{"color-balance", in, out, "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, color_balance_usage, ""},
        {{"color-balance", in, out, "0", "0", "0", "0", "0", "0", "0", "x", "0"}, color_balance_usage, "HG"},
    };
    for (const auto& c : cases) {
        const std::string what = testing::PrintToString(c.words);
        EXPECT_EQ(run(c.words), 2) << what;
        // Takes the first line with its newline. Without a newline, npos + 1 wraps to 0, the
        // complaint is empty and the prefix check below fails.
        const std::string complaint = err.substr(0, err.find('\n') + 1);
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(complaint.rfind("pixtune " + c.words[0] + ": ", 0), 0u) << err;
        EXPECT_NE(complaint.find(c.named), std::string::npos) << err;
        // The usage line must follow the complaint directly; text after it is not checked.
        EXPECT_EQ(err.compare(complaint.size(), c.usage.size(), c.usage), 0) << err;
        // IN is a readable image in every row, so a run that got past the argument checks could
        // have written OUT.
        EXPECT_FALSE(fixture::exists(out));
    }
}

}  // namespace
