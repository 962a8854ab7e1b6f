// SPDX-License-Identifier: MIT
// `pixtune chain`: the steps' grammar and its usage errors, a chain's bytes
// against the same adjustments one file at a time, the library's refusals
// and file messages, the help's example, and chains in batch mode.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

using fixture::run_cli;

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the tool with its standard output captured through a file.
int run_with_output(const std::vector<std::string>& args, std::string* out, std::string* err) {
    fixture::temp_dir capture;
    const std::string path = capture.path("stdout");
    const std::string script = "exec \"$0\" \"$@\" >\"$PIXTUNE_TEST_STDOUT\"";
    setenv("PIXTUNE_TEST_STDOUT", path.c_str(), 1);
    const int code = fixture::run_program("/bin/sh", joined({"-c", script, PIXTUNE_CLI}, args), err);
    unsetenv("PIXTUNE_TEST_STDOUT");
    const auto bytes = fixture::read_bytes(path);
    out->assign(bytes.begin(), bytes.end());
    return code;
}

// The working directory changed for one scope.
class scoped_cwd {
public:
    explicit scoped_cwd(const std::string& dir) {
        char here[4096];
        if (getcwd(here, sizeof here)) before_ = here;
        EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    }
    ~scoped_cwd() {
        if (!before_.empty() && chdir(before_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << before_;
    }
    scoped_cwd(const scoped_cwd&) = delete;
    scoped_cwd& operator=(const scoped_cwd&) = delete;

private:
    std::string before_;
};

class CliChain : public fixture::cli_test {
protected:
    void SetUp() override { ASSERT_TRUE(fixture::write_image(in, fixture::noise(7, 5, 3))); }

    // Runs the adjustments one after the other through lossless PNG files
    // and returns the last file's bytes: what a chain must write.
    std::vector<unsigned char> one_at_a_time(const std::string& input,
                                             const std::vector<std::vector<std::string>>& steps,
                                             const std::string& final_name) {
        std::string from = input;
        for (size_t k = 0; k < steps.size(); ++k) {
            const std::string to =
                k + 1 == steps.size() ? dir.path(final_name) : dir.path("step" + std::to_string(k) + ".png");
            std::vector<std::string> args{steps[k][0], from, to};
            args.insert(args.end(), steps[k].begin() + 1, steps[k].end());
            std::string why;
            EXPECT_EQ(run_cli(args, &why), 0) << steps[k][0] << ": " << why;
            from = to;
        }
        return fixture::read_bytes(dir.path(final_name));
    }

    static std::vector<std::string> flat(const std::vector<std::vector<std::string>>& steps) {
        std::vector<std::string> words;
        for (const auto& step : steps) words.insert(words.end(), step.begin(), step.end());
        return words;
    }
};

// Each adjustment alone as a chain's step writes the bytes the adjustment
// writes on its own, with the parameters of its help's example: the step's
// call passes every parameter in its place.
TEST_F(CliChain, EveryAdjustmentAsAStepWritesWhatItWritesAlone) {
    std::string overview;
    ASSERT_EQ(run_with_output({"--help"}, &overview, &err), 0);
    const auto lines = fixture::lines_of(overview);
    auto line = std::find(lines.begin(), lines.end(), "Adjustments:");
    ASSERT_NE(line, lines.end()) << overview;
    int seen = 0;
    for (++line; line != lines.end() && line->rfind("  ", 0) == 0; ++line) {
        const std::string name = words_of(*line)[0];
        std::string help;
        ASSERT_EQ(run_with_output({"help", name}, &help, &err), 0) << name;
        const size_t at = help.find("\nexample: pixtune ");
        ASSERT_NE(at, std::string::npos) << help;
        const size_t from = at + std::string("\nexample: pixtune ").size();
        const std::vector<std::string> example = words_of(help.substr(from, help.find('\n', from) - from));
        ASSERT_GE(example.size(), 3u) << name;
        const std::vector<std::string> parameters(example.begin() + 3, example.end());

        const std::string alone = dir.path(name + "-alone.png"), chained = dir.path(name + "-chained.png");
        ASSERT_EQ(run(joined({name, in, alone}, parameters)), 0) << name << ": " << err;
        ASSERT_EQ(run(joined({"chain", in, chained, name}, parameters)), 0) << name << ": " << err;
        EXPECT_EQ(err, "") << name;
        EXPECT_EQ(fixture::read_bytes(chained), fixture::read_bytes(alone)) << name;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

// Several steps, curves in both forms and one adjustment twice among them:
// one decode, the steps in order, one encode, in the format OUT names.
TEST_F(CliChain, StepsRunInOrderAsTheAdjustmentsOneAtATime) {
    const std::vector<std::vector<std::vector<std::string>>> chains = {
        {{"levels", "16", "235", "1.1"}, {"saturation", "20"}, {"vignette", "40", "80"}},
        {{"curves", "--blue", "0:30,255:255", "--red", "0:0,255:230", "--green", "0:0,255:255"},
         {"brightness", "-20"},
         {"hue", "75"},
         {"brightness", "15"}},
        {{"invert"}, {"curves", "0:0,128:160,255:255"}, {"grayscale"}},
        {{"selective", "0", "20", "30", "10", "0", "0", "0", "-10", "0"},
         {"color-balance", "0", "0", "10", "0", "0", "0", "10", "0", "0"},
         {"white-balance", "-10"}},
    };
    for (const auto& steps : chains) {
        const std::vector<std::string> words = flat(steps);
        for (const std::string& ext : {".png", ".bmp", ".jpg"}) {
            const std::vector<unsigned char> expected = one_at_a_time(in, steps, "expected" + ext);
            const std::string chained = dir.path("chained" + ext);
            ASSERT_EQ(run(joined({"chain", in, chained}, words)), 0) << words[0] << ext << ": " << err;
            EXPECT_EQ(err, "");
            EXPECT_EQ(fixture::read_bytes(chained), expected) << words[0] << ext;
        }
    }
    // A name without an extension keeps the input's format.
    const std::string bmp = dir.path("in.bmp"), plain = dir.path("plain.d/out");
    ASSERT_TRUE(fixture::write_image(bmp, fixture::noise(4, 4, 9)));
    ASSERT_EQ(mkdir(dir.path("plain.d").c_str(), 0700), 0);
    ASSERT_EQ(run({"chain", bmp, plain, "invert", "sepia"}), 0) << err;
    const auto bytes = fixture::read_bytes(plain);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "BM");
}

// The example of `pixtune help chain`, run as it stands in a directory
// holding its input, writes what the three adjustments write in turn.
TEST_F(CliChain, TheHelpsExampleRunsAsItStands) {
    std::string help;
    ASSERT_EQ(run_with_output({"help", "chain"}, &help, &err), 0) << err;
    EXPECT_EQ(err, "");
    for (const std::vector<std::string>& other : {std::vector<std::string>{"chain", "--help"},
                                                  std::vector<std::string>{"chain", "-h"}}) {
        std::string same;
        EXPECT_EQ(run_with_output(other, &same, &err), 0);
        EXPECT_EQ(same, help);
    }
    EXPECT_EQ(help.rfind("usage: pixtune chain IN OUT STEP...\n"
                         "       pixtune chain STEP... --out-dir DIR [OPTIONS] [--] IN...\n",
                         0),
              0u)
        << help;
    const size_t at = help.find("\nexample: pixtune chain ");
    ASSERT_NE(at, std::string::npos) << help;
    const size_t from = at + std::string("\nexample: pixtune ").size();
    const std::vector<std::string> example = words_of(help.substr(from, help.find('\n', from) - from));
    ASSERT_GE(example.size(), 4u);
    const std::string input = example[1], output = example[2];

    ASSERT_TRUE(fixture::write_image(dir.path(input), fixture::noise(9, 6, 5)));
    {
        scoped_cwd here(dir.root());
        ASSERT_EQ(run_cli(example, &err), 0) << err;
    }
    EXPECT_EQ(err, "");
    // The steps of the example, split at the names of adjustments.
    std::vector<std::vector<std::string>> steps;
    for (size_t k = 3; k < example.size(); ++k) {
        const bool number = example[k].find_first_not_of("0123456789.-+") == std::string::npos;
        if (!number) steps.push_back({});
        ASSERT_FALSE(steps.empty()) << example[k];
        steps.back().push_back(example[k]);
    }
    ASSERT_GE(steps.size(), 2u);
    const std::string ext = output.substr(output.rfind('.'));
    EXPECT_EQ(fixture::read_bytes(dir.path(output)), one_at_a_time(dir.path(input), steps, "expected" + ext));
}

// A malformed chain is a usage error (exit 2) naming the step, its number
// and its adjustment, with the chain's usage line; nothing is read or
// written, so a missing input does not matter.
TEST_F(CliChain, MalformedStepsAreUsageErrorsNamingTheStep) {
    const std::string usage = "usage: pixtune chain IN OUT STEP...\n";
    const std::string batch_usage = "usage: pixtune chain STEP... --out-dir DIR [OPTIONS] [--] IN...\n";
    const std::string missing = dir.path("missing.png");
    const std::string out_dir = dir.path("res");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"chain"}, "pixtune chain: missing argument IN\n" + usage},
        {{"chain", missing}, "pixtune chain: missing argument OUT\n" + usage},
        {{"chain", missing, out}, "pixtune chain: missing STEP: an adjustment and its parameters\n" + usage},
        {{"chain", missing, out, "invert", "blur", "3"}, "pixtune chain: step 2: unknown adjustment 'blur'\n" + usage},
        {{"chain", missing, out, "white_balance", "10"},
         "pixtune chain: step 1: unknown adjustment 'white_balance' (did you mean 'white-balance'?)\n" + usage},
        {{"chain", missing, out, "invert", "chain"},
         "pixtune chain: step 2: a chain cannot be a step of a chain\n" + usage},
        {{"chain", missing, out, "levels", "16", "235", "1.1", "saturation", "x"},
         "pixtune chain: step 2 (saturation): VALUE is not an integer: 'x'\n" + usage},
        {{"chain", missing, out, "levels", "16", "235", "saturation", "20"},
         "pixtune chain: step 1 (levels): missing argument GAMMA\n" + usage},
        {{"chain", missing, out, "invert", "saturation"},
         "pixtune chain: step 2 (saturation): missing argument VALUE\n" + usage},
        {{"chain", missing, out, "saturation", "20", "30"},
         "pixtune chain: step 1 (saturation): extra argument '30'\n" + usage},
        {{"chain", missing, out, "gamma", "1.5x"},
         "pixtune chain: step 1 (gamma): GAMMA is not a number: '1.5x'\n" + usage},
        {{"chain", missing, out, "curves", "--red", "0:0,255:255", "--green", "0:0,255:255", "invert"},
         "pixtune chain: step 1 (curves): --blue is missing: give --red, --green and --blue together\n" + usage},
        {{"chain", missing, out, "invert", "curves", "0:0;255:255"},
         "pixtune chain: step 2 (curves): POINTS must be x:y pairs separated by commas, like 0:0,128:160,255:255: "
         "'0:0;255:255'\n" + usage},
        {{"chain", missing, out, "curves"}, "pixtune chain: step 1 (curves): missing argument POINTS\n" + usage},
        {{"chain", missing, out, "invert", "-j", "2"},
         "pixtune chain: batch option '-j' needs --out-dir DIR\n" + batch_usage},
        {{"chain", missing, out, "invert", "bl\x1bur"}, "pixtune chain: step 2: unknown adjustment 'bl?ur'\n" + usage},
        // Batch mode: the steps end at the first option.
        {{"chain", "--out-dir", out_dir, missing},
         "pixtune chain: missing STEP: an adjustment and its parameters\n" + batch_usage},
        {{"chain", "sepia", "hue", "--out-dir", out_dir, missing},
         "pixtune chain: step 2 (hue): missing argument DEGREES\n" + batch_usage},
        {{"chain", "sepia", "--out-dir", out_dir, "-j", "0", missing},
         "pixtune chain: -j needs a whole number of workers, 1 or more: '0'\n" + batch_usage},
        {{"chain", "sepia", "--out-dir", out_dir}, "pixtune chain: missing input files\n" + batch_usage},
    };
    const std::vector<std::string> before = dir.entries();
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.err;
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(dir.entries(), before) << c.err;
    }
}

// The library checks the ranges: in the one-file form a refused value
// anywhere in the chain fails it with that step's own message (exit 1)
// before the input is read. The file messages name the chain.
TEST_F(CliChain, LibraryRefusalsAndFileFailuresExitOneWithTheirMessage) {
    const std::string junk = dir.path("junk.png");
    fixture::write_bytes(junk, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    const std::string missing = dir.path("missing.png");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"chain", in, out, "levels", "16", "235", "1.1", "saturation", "101"},
         "pixtune: saturation: value 101 out of range -100..+100\n"},
        {{"chain", in, out, "gamma", "6", "invert"}, "pixtune: gamma: 6 out of range 0.1..5.0\n"},
        {{"chain", in, out, "invert", "white-balance", "51"},
         "pixtune: white_balance: temperature 51 out of range -50..+50\n"},
        {{"chain", in, out, "invert", "curves", "0:0"}, "pixtune: curves: need 2..64 control points, got 1\n"},
        {{"chain", missing, out, "invert"}, "pixtune: chain: cannot read " + missing + ": No such file or directory\n"},
        // The steps are checked before the input is read.
        {{"chain", missing, out, "invert", "hue", "5", "saturation", "101"},
         "pixtune: saturation: value 101 out of range -100..+100\n"},
        {{"chain", junk, out, "invert"}, "pixtune: chain: unsupported image format: " + junk + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.err;
        EXPECT_EQ(err, c.err);
        EXPECT_FALSE(fixture::exists(out)) << c.err;
    }
    // An existing output keeps its bytes.
    fixture::write_bytes(out, {1, 2, 3});
    EXPECT_EQ(run({"chain", in, out, "invert", "saturation", "-101"}), 1);
    EXPECT_EQ(fixture::read_bytes(out), (std::vector<unsigned char>{1, 2, 3}));
}

class CliChainBatch : public CliChain {
protected:
    void SetUp() override {
        CliChain::SetUp();
        ASSERT_EQ(mkdir(dir.path("in").c_str(), 0700), 0);
        for (unsigned k = 0; k < 6; ++k) {
            const std::string name = dir.path("in/f" + std::to_string(k) + (k % 2 ? ".bmp" : ".png"));
            ASSERT_TRUE(fixture::write_image(name, fixture::noise(5 + static_cast<int>(k), 4, 20 + k)));
            inputs.push_back(name);
        }
    }
    std::vector<std::string> inputs;
};

// A chain over many files gives, whatever the number of workers, the bytes
// of the chain on each file alone.
TEST_F(CliChainBatch, WorkersWriteTheBytesOfSingleFileChains) {
    const std::vector<std::string> steps = {"levels", "16", "235", "1.1", "curves", "--red", "0:0,255:200",
                                            "--green", "0:0,255:255", "--blue", "0:40,255:255", "saturation", "20"};
    for (const std::string& format : {std::string(), std::string("jpg")}) {
        std::vector<std::vector<unsigned char>> first;
        for (const char* jobs : {"1", "4"}) {
            const std::string to = dir.path("res" + format + jobs);
            std::vector<std::string> args = joined(joined({"chain"}, steps), {"--out-dir", to, "-j", jobs});
            if (!format.empty()) args = joined(args, {"--format", format});
            ASSERT_EQ(run(joined(joined(args, {"--"}), inputs)), 0) << err;
            EXPECT_EQ(err, "pixtune: 6 of 6 files written to " + to + "\n");
            std::vector<std::vector<unsigned char>> written;
            for (const std::string& input : inputs) {
                std::string name = input.substr(input.rfind('/') + 1);
                if (!format.empty()) name = name.substr(0, name.rfind('.')) + "." + format;
                written.push_back(fixture::read_bytes(to + "/" + name));
                ASSERT_FALSE(written.back().empty()) << name;
                const std::string alone = dir.path("alone-" + name);
                ASSERT_EQ(run(joined({"chain", input, alone}, steps)), 0) << err;
                EXPECT_EQ(written.back(), fixture::read_bytes(alone)) << name << " -j " << jobs;
            }
            if (first.empty()) {
                first = written;
            } else {
                EXPECT_EQ(written, first) << format;
            }
        }
    }
}

// A worker's failure names its file and the chain; the other files are
// written.
TEST_F(CliChainBatch, AFailingFileIsNamedAndTheOthersWritten) {
    const std::string junk = dir.path("in/junk.png"), to = dir.path("res");
    fixture::write_bytes(junk, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    EXPECT_EQ(run({"chain", "invert", "sepia", "-o", to, "-j", "2", inputs[0], junk, inputs[1]}), 1);
    const auto lines = fixture::lines_of(err);
    ASSERT_EQ(lines.size(), 2u) << err;
    EXPECT_EQ(lines[0], "pixtune: " + junk + ": chain: unsupported image format: " + junk);
    EXPECT_EQ(lines[1], "pixtune: 2 of 3 files written to " + to + ", 1 failed");
    EXPECT_TRUE(fixture::exists(to + "/f0.png"));
    EXPECT_TRUE(fixture::exists(to + "/f1.bmp"));
    EXPECT_FALSE(fixture::exists(to + "/junk.png"));
}

// Batch mode checks every step's parameters once, before any input is read:
// a refusal is a usage error (exit 2) with the library's message, once, and
// nothing is read, created or written. One adjustment is checked alike.
TEST_F(CliChainBatch, ARefusedParameterIsReportedOnceBeforeAnyFile) {
    const std::string to = dir.path("res"), missing = dir.path("in/missing.png");
    const struct {
        std::vector<std::string> steps;
        std::string err;
    } cases[] = {
        {{"chain", "invert", "levels", "300", "255", "1"}, "pixtune: levels: black/white point out of range 0..255\n"},
        {{"chain", "sepia", "vignette", "40", "80", "hue", "10", "colorize", "0", "0", "0", "101"},
         "pixtune: colorize: intensity 101 out of range 0..100\n"},
        {{"chain", "saturation", "-101", "gamma", "9"}, "pixtune: saturation: value -101 out of range -100..+100\n"},
        {{"gamma", "0"}, "pixtune: gamma: 0 out of range 0.1..5.0\n"},
        {{"replace", "0", "0", "0", "0", "0", "0", "-1"}, "pixtune: replace: tolerance -1 out of range 0..255\n"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> args = joined(c.steps, {"--out-dir", to, "-j", "2", inputs[0], missing});
        EXPECT_EQ(run(args), 2) << c.err;
        EXPECT_EQ(err, c.err);
        EXPECT_FALSE(fixture::exists(to)) << c.err;
    }
}

}  // namespace
