// SPDX-License-Identifier: MIT
// The tool's answers to a host (--host-records): the fields the Python
// package reads its batch plans, stop signals and failure reasons from.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "pixtune.h"

namespace {

// What one run gave back. The code is -1 when the tool did not exit normally, which no expected
// code equals.
struct answer {
    int code = -1;
    std::vector<std::string> fields;
};

// Makes one shell word of any text. A single quote closes the quoting, adds an escaped quote and
// opens it again: a'b becomes 'a'\''b'. An empty word becomes '' and so still counts as an
// argument, which the many empty words below rely on.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs "pixtune --host-records WORD..." with `given` on its standard input
// (a file of the temporary directory): its exit code and its fields.
answer ask(const fixture::temp_dir& dir, const std::vector<std::string>& words, const std::string& given = "") {
    // The file is written even when nothing is given, so the tool reads an empty input and not the
    // test's own standard input.
    const std::string input = dir.path("given");
    std::FILE* file = std::fopen(input.c_str(), "wb");
    // Written by size, not as a C string, because the lists of paths contain NULs.
    std::fwrite(given.data(), 1, given.size(), file);
    std::fclose(file);
    std::string command = quoted(PIXTUNE_CLI) + " --host-records";
    for (const std::string& word : words) command += " " + quoted(word);
    command += " <" + quoted(input) + " 2>/dev/null";
    answer a;
    std::FILE* out = popen(command.c_str(), "r");
    std::string text;
    // c is an int so that a byte of 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    const int status = pclose(out);
    a.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Each field ends with a NUL. Empty fields are kept, so "line\0\0" gives "line" and "", and
    // text after the last NUL is left out.
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        a.fields.push_back(text.substr(at, end - at));
    return a;
}

// The pair that opens the answers compared here, so an answer's own fields begin at index 2.
const std::vector<std::string> version{"version", PIXTUNE_VERSION_STRING};

// Takes its argument by value, so the caller's list stays unchanged.
std::vector<std::string> with_version(std::vector<std::string> fields) {
    fields.insert(fields.begin(), version.begin(), version.end());
    return fields;
}

// Names and values alternate, in the order the tool gives them. An option that is not set is an
// empty string, a switch is 0 or 1.
const std::vector<std::string> default_options_after_out_dir{
    "format", "", "workers", "", "scheduler", "", "max_memory", "", "timeout", "", "overwrite", "0", "strip", "0",
    "auto_orient", "0", "quality", "92", "compact", "0", "quiet", "0", "verbose", "0"};

TEST(HostRecords, APlannedCommandIsItsStepsOptionsAndJobs) {
    fixture::temp_dir dir;
    // The gamma 1.1 comes back as the nearest 32-bit float written with 17 significant digits, so
    // that no precision is lost on the way. The curve's points are split into a count, the x
    // values and the y values: 0:0,128:150,255:255 gives 3, then 0,128,255 and 0,150,255.
    std::vector<std::string> expected{"code", "0", "messages", "", "name", "chain", "chain", "1",
                                      "step", "levels", "int", "16", "int", "235", "float", "1.1000000238418579",
                                      "step", "curves", "int", "3", "ints", "0,128,255", "ints", "0,150,255", "int",
                                      "0", "out_dir", "out"};
    expected.insert(expected.end(), default_options_after_out_dir.begin(), default_options_after_out_dir.end());
    // No format is given, so each output keeps the name and extension of its input under the
    // output directory.
    for (const char* job : {"job", "a.png", "out/a.png", "job", "b.jpg", "out/b.jpg"}) expected.push_back(job);
    const answer a = ask(dir, {"plan-command", "chain", "levels", "16", "235", "1.1", "curves", "0:0,128:150,255:255",
                               "-o", "out", "a.png", "b.jpg"});
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.fields, with_version(expected));
    // The words that run a chunk of it give back the same steps.
    const answer words = ask(dir, {"planned-words", "1", "out", "", "0", "0", "0", "92", "0", "", "", "levels", "3",
                                   "16", "235", "1.1000000238418579", "curves", "4", "3", "0,128,255", "0,150,255",
                                   "0"});
    // In the request above each step is its name, the number of its values and the values
    // themselves: levels is followed by 3 and three values, curves by 4 and four.
    ASSERT_EQ(words.code, 0);
    std::vector<std::string> again{"plan-command"};
    // After the version pair the answer is "word" and a value in turn, so k stands on the name and
    // k + 1 on the value.
    for (size_t k = 2; k + 1 < words.fields.size(); k += 2) {
        EXPECT_EQ(words.fields[k], "word");
        again.push_back(words.fields[k + 1]);
    }
    // The last word must be --planned; it is taken off and the inputs are put in its place, which
    // makes a command that can be planned again. The list begins with plan-command, so back() is
    // valid even for an answer without words.
    ASSERT_EQ(again.back(), "--planned");
    again.pop_back();
    for (const char* input : {"a.png", "b.jpg"}) again.push_back(input);
    const answer replanned = ask(dir, again);
    ASSERT_GE(replanned.fields.size(), 30u);
    // The first 28 fields are the version (2), code to chain (8), levels (8) and curves (10). The
    // comparison ends there, before out_dir and the options; the check for 30 fields above keeps
    // the iterators in range.
    EXPECT_EQ(std::vector<std::string>(replanned.fields.begin(), replanned.fields.begin() + 28),
              std::vector<std::string>(a.fields.begin(), a.fields.begin() + 28));
}

// --quality keep travels as its word, both ways.
TEST(HostRecords, QualityKeepIsHandedOverAsItsWord) {
    fixture::temp_dir dir;
    const answer a = ask(dir, {"plan-command", "invert", "--quality", "keep", "-o", "out", "a.jpg"});
    EXPECT_EQ(a.code, 0);
    const auto at = std::find(a.fields.begin(), a.fields.end(), "quality");
    ASSERT_NE(at, a.fields.end());
    // The name has to be followed by a value before that value can be read.
    ASSERT_NE(at + 1, a.fields.end());
    EXPECT_EQ(*(at + 1), "keep");
    const answer words = ask(dir, {"planned-words", "0", "out", "", "0", "0", "0", "keep", "0", "", "", "invert", "0"});
    ASSERT_EQ(words.code, 0);
    std::vector<std::string> said;
    // Index 3 is the first value after the version pair and the first "word", and every second
    // field from there is a value.
    for (size_t k = 3; k < words.fields.size(); k += 2) said.push_back(words.fields[k]);
    const std::vector<std::string> quality{"--quality", "keep"};
    // The search finds the two words only side by side and in this order, not scattered over the
    // command.
    EXPECT_NE(std::search(said.begin(), said.end(), quality.begin(), quality.end()), said.end());
    // A misspelt word is refused, not replaced by a default quality.
    EXPECT_NE(ask(dir, {"planned-words", "0", "out", "", "0", "0", "0", "kept", "0", "", "", "invert", "0"}).code, 0);
}

TEST(HostRecords, ARefusedCommandIsTheToolsLinesForTheModule) {
    fixture::temp_dir dir;
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> lines;
    } cases[] = {
        {{"levels", "16", "300", "1.0", "-o", "out", "a.png"}, {"pixtune: levels: black/white point out of range 0..255"}},
        {{"levels", "16", "-o", "out", "a.png"},
         {"pixtune levels: missing argument WHITE",
          "usage: python3 -m pixtune batch levels BLACK WHITE GAMMA --out-dir DIR [OPTIONS] IN..."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"plan-command"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const answer a = ask(dir, words);
        // The request itself succeeds, so the process exits with 0; the 2 that the refused command
        // would give travels in the field "code".
        EXPECT_EQ(a.code, 0);
        // The version pair, then code and messages with their values: a refused command has no
        // steps, options or jobs.
        ASSERT_EQ(a.fields.size(), 6u);
        EXPECT_EQ(a.fields[2] + a.fields[3], "code2");
        EXPECT_EQ(fixture::lines_of(a.fields[5]), c.lines);
    }
}

TEST(HostRecords, PlansSignalsDirectoriesAndReasons) {
    fixture::temp_dir dir;
    const std::string missing = dir.path("missing.png"), out = dir.path("out");
    // In each case the expected fields leave out the version pair. The lists carry explicit
    // lengths (12 is twice 6, 16 is twice 8) because a literal alone would end at its first NUL.
    // In the second case both inputs map to o/a.png: the jobs are still listed, the clash is a
    // "refusal" field and the exit code stays 0. The last two cases name the same missing file,
    // but only the message about reading it gains the system's reason.
    struct {
        std::vector<std::string> words;
        std::string given;
        std::vector<std::string> fields;
    } cases[] = {
        {{"plan", "jpg", "0", "o"}, std::string("a.png\0b.bmp\0", 12),
         {"job", "a.png", "o/a.jpg", "job", "b.bmp", "o/b.jpg", "usage_error", ""}},
        {{"plan", "", "0", "o"}, std::string("x/a.png\0y/a.png\0", 16),
         {"job", "x/a.png", "o/a.png", "job", "y/a.png", "o/a.png", "refusal",
          "pixtune: x/a.png and y/a.png would both be written to o/a.png", "usage_error", ""}},
        {{"stop-signals"}, "", {"signal", "2", "signal", "15", "signal", "1", "signal", "3", "signal", "13",
                                "signal", "14", "signal", "10", "signal", "12", "signal", "24"}},
        {{"make-out-dir", out + "/a/b"}, "", {"line", ""}},
        {{"system-reason", "invert: cannot read " + missing, missing, out, "0"}, "",
         {"errno", "2", "message", "invert: cannot read " + missing + ": No such file or directory"}},
        {{"system-reason", "invert: value 3", missing, out, "0"}, "", {"errno", "0", "message", "invert: value 3"}},
    };
    for (const auto& c : cases) {
        const answer a = ask(dir, c.words, c.given);
        EXPECT_EQ(a.code, 0) << c.words[0];
        EXPECT_EQ(a.fields, with_version(c.fields)) << c.words[0];
    }
    EXPECT_EQ(ask(dir, {"nonsense"}).code, 2);
    // Each path in the list must end with a NUL; a last one without it is refused.
    EXPECT_EQ(ask(dir, {"plan", "jpg", "0", "o"}, "unended").code, 2);
    // levels takes three values, so a step that brings only two is refused.
    EXPECT_EQ(ask(dir, {"planned-words", "0", "o", "", "0", "0", "0", "92", "0", "", "", "levels", "2", "1", "2"}).code,
              2);
}


// The progress line at a given point of a batch: the host hands over the
// clock, so the rate and the time left are exact numbers here.
TEST(HostRecords, TheProgressLineAtAGivenPoint) {
    fixture::temp_dir dir;
    // Failed files count as done. For 12 of 40 in 3.75 s the rate is 12 / 3.75 = 3.2 and the 28
    // files left need 8.75 s, shown as 0:09. Times are rounded to whole seconds: 61499 ms is 1:01
    // and 3750 ms is 0:04. For 3 of 1000 in an hour, a file takes 1200 s and the other 997 need
    // 1196400 s, which is 332:20:00. With nothing done there is neither a rate nor a time left.
    const struct {
        std::vector<std::string> words;  // DONE FAILED TOTAL ELAPSED_MS
        std::string line;
    } cases[] = {
        {{"0", "0", "40", "0"}, "pixtune: 0/40 done, 0:00 elapsed"},
        {{"0", "0", "40", "61499"}, "pixtune: 0/40 done, 1:01 elapsed"},
        {{"12", "1", "40", "3750"}, "pixtune: 12/40 done, 1 failed, 3.2 files/s, 0:04 elapsed, 0:09 left"},
        {{"30", "0", "40", "1000"}, "pixtune: 30/40 done, 30 files/s, 0:01 elapsed, 0:00 left"},
        // Slower than a file a second: the seconds each file takes.
        {{"2", "0", "5", "25000"}, "pixtune: 2/5 done, 12.5 s/file, 0:25 elapsed, 0:38 left"},
        // From an hour on, hours; the last file done, no time left.
        {{"3", "0", "1000", "3600000"}, "pixtune: 3/1000 done, 20.0 min/file, 1:00:00 elapsed, 332:20:00 left"},
        {{"40", "2", "40", "8000"}, "pixtune: 40/40 done, 2 failed, 5.0 files/s, 0:08 elapsed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"progress-line"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const answer a = ask(dir, words);
        EXPECT_EQ(a.code, 0) << c.line;
        // The whole answer is compared, so any further field would fail the case too.
        EXPECT_EQ(a.fields, with_version({"line", c.line}));
    }
    // More failed than done, fewer in all than done, or a word missing.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"progress-line", "1", "2", "3", "0"},
                                               {"progress-line", "4", "0", "3", "0"},
                                               {"progress-line", "1", "0", "3"}}) {
        EXPECT_EQ(ask(dir, words).code, 2) << words[1];
    }
}

}  // namespace
