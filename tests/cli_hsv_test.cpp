// SPDX-License-Identifier: MIT
// The saturation, hue and selective subcommands of the pixtune tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

// Runs the three subcommands on a two-pixel image and checks exit codes, messages and written
// pixels. SetUp writes the input before each test; run() then leaves the tool's messages in err,
// so err is read before the next run replaces it. Exit 0 goes with exact pixels, 1 with a refused
// value or unreadable input, and 2 with words that do not parse or are miscounted.
class HsvCommands : public fixture::cli_test {
protected:
    // The pixels have hues 0 and 20 degrees, and unequal alphas that must come through unchanged.
    // A failed write here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(fixture::write_image(in, fixture::row({{255, 0, 0, 7}, {200, 100, 50, 128}})));
    }
};

TEST_F(HsvCommands, RunTheAdjustments) {
    // Saturation -50 halves 0.75 to 0.375 in the second pixel: the maximum stays 200 and the
    // minimum becomes 200 * 0.625 = 125. Selective centres on hue -10, so hue 20 is 30 degrees
    // away, inside the range of 40; 20 percent of 255 adds 51 to red, giving 251, while the first
    // pixel's red stays at 255.
    const struct {
        std::vector<std::string> words;
        fixture::rgba first, second;
    } cases[] = {
        {{"saturation", in, out, "-50"}, {255, 128, 128, 7}, {200, 150, 125, 128}},
        {{"hue", in, out, "-90"}, {128, 0, 255, 7}, {175, 50, 200, 128}},
        {{"selective", in, out, "-10", "0", "40", "20", "0", "0", "0", "0", "0"}, {255, 0, 0, 7}, {251, 100, 50, 128}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.words), 0) << c.words[0] << ": " << err;
        EXPECT_EQ(err, "");
        const fixture::image result = fixture::read_image(out);
        // Fatal, so that at() is not called on an image of the wrong width.
        ASSERT_EQ(result.width, 2) << c.words[0];
        EXPECT_EQ(result.at(0, 0), c.first) << c.words[0];
        EXPECT_EQ(result.at(1, 0), c.second) << c.words[0];
    }
}

TEST_F(HsvCommands, TheSmallestIntIsAnAngleLikeAnyOther) {
    // -2147483648 + 360 * 5965233 = 232, so both runs must give the same picture.
    const std::string same = dir.path("232.png");
    ASSERT_EQ(run({"hue", in, out, "-2147483648"}), 0) << err;
    ASSERT_EQ(run({"hue", in, same, "232"}), 0) << err;
    const fixture::image result = fixture::read_image(out);
    // Equality alone would also pass if both results were wrong in the same way.
    EXPECT_EQ(result.width, 2);
    EXPECT_EQ(result, fixture::read_image(same));
}

TEST_F(HsvCommands, LibraryFailuresExitOneWithTheMessage) {
    // These words all parse as integers; each number refused is just past its limit.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"saturation", in, out, "101"}, "saturation: value 101 out of range -100..+100"},
        {{"selective", in, out, "0", "0", "181", "0", "0", "0", "0", "0", "0"}, "selective: hue_range must be 1..180"},
        {{"selective", in, out, "0", "101", "30", "0", "0", "0", "0", "0", "0"}, "selective: sat_min must be 0..100"},
        {{"selective", in, out, "0", "0", "30", "0", "0", "0", "0", "0", "-101"},
         "selective: adjustments must be in -100..100"},
        {{"hue", dir.path("missing.png"), out, "90"}, "hue: cannot read " + dir.path("missing.png") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.words), 1) << c.message;
        EXPECT_EQ(err, "pixtune: " + c.message + "\n");
        EXPECT_FALSE(fixture::exists(out));
    }
}

// The wording of a usage complaint is the tool's; what this family owns is
// the usage line of each subcommand and that the bad word is named.
TEST_F(HsvCommands, UsageErrorsExitTwoAndTouchNothing) {
    const std::string saturation_usage = "usage: pixtune saturation IN OUT VALUE\n";
    const std::string hue_usage = "usage: pixtune hue IN OUT DEGREES\n";
    const std::string selective_usage =
        "usage: pixtune selective IN OUT HUE_CENTER SAT_MIN HUE_RANGE R1 R2 G1 G2 B1 B2\n";
    // 2147483648 is one more than an int holds. Selective takes nine numbers, so eight and ten are
    // tried.
    const struct {
        std::vector<std::string> words;
        std::string usage, named;  // named: what the complaint must mention
    } cases[] = {
        {{"saturation", in, out}, saturation_usage, ""},
        {{"saturation", in, out, "1", "2"}, saturation_usage, ""},
        {{"saturation", in, out, "12%"}, saturation_usage, "'12%'"},
        {{"hue", in, out, "2147483648"}, hue_usage, "'2147483648'"},
        {{"hue", in, out, "1.5"}, hue_usage, "'1.5'"},
        {{"hue", in}, hue_usage, ""},
        {{"selective", in, out, "0", "0", "30", "0", "0", "0", "0", "0"}, selective_usage, ""},
        {{"selective", in, out, "0", "0", "30", "0", "0", "0", "0", "0", "0", "0"}, selective_usage, ""},
        {{"selective", in, out, "0", "0", "30", "0", "0", "0", "x", "0", "0"}, selective_usage, "G2"},
        {{"selective", in, out, "red", "0", "30", "0", "0", "0", "0", "0", "0"}, selective_usage, "HUE_CENTER"},
    };
    for (const auto& c : cases) {
        const std::string what = c.words[0] + " " + std::to_string(c.words.size());
        EXPECT_EQ(run(c.words), 2) << what;
        // Keeps the first line with its newline; without a newline, npos + 1 wraps to 0 and the
        // empty complaint fails the next check.
        const std::string complaint = err.substr(0, err.find('\n') + 1);
        EXPECT_EQ(complaint.rfind("pixtune " + c.words[0] + ": ", 0), 0u) << err;
        // An empty named is found at position 0, so such cases pass here.
        EXPECT_NE(complaint.find(c.named), std::string::npos) << err;
        // The usage must follow the complaint directly; text after it is not compared.
        EXPECT_EQ(err.compare(complaint.size(), c.usage.size(), c.usage), 0) << err;
        EXPECT_FALSE(fixture::exists(out));
    }
}

}  // namespace
