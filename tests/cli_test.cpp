// SPDX-License-Identifier: MIT
// The pixtune tool as a whole: the help texts, the version, strict argument
// parsing and its exit codes, and batch mode.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

// Starts the built pixtune program as a child process and compares its exit code, its two output
// streams and the files it leaves with exact expectations. Most runs go through run_tool, which
// captures both streams in files; run_on_terminal is for output that depends on stderr being a
// terminal. The names of the adjustments are read from the C header and from the tool's own help,
// so the loops over them follow the header without a list kept here. Refused command lines are
// expected to exit with 2, and failures in the library or the file system with 1. The two fixture
// classes give each test fresh input images in a temporary directory.
extern char** environ;

namespace {

// What one run gave. The streams are compared as whole strings in most tests, so a changed word in
// a message shows up as a failure.
struct result {
    // Stays -1 when the tool could not be started or was ended by a signal. No test expects -1, so
    // either case fails at the first check of the exit code.
    int code = -1;
    std::string out, err;
};

// Runs the tool with stdout and stderr each into a file of its own (neither
// is a terminal), and returns both.
result run_tool(const std::vector<std::string>& args) {
    // A directory apart from the test's own, so that the captured streams do not turn up among the
    // files a test looks at.
    fixture::temp_dir capture;
    const std::string out_path = capture.path("stdout"), err_path = capture.path("stderr");
    posix_spawn_file_actions_t actions;
    // The child carries out these actions in the order they were added, before the program starts.
    // Standard input is not redirected, so the tool inherits the test's.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The array holds pointers into the strings of args, not copies, so args must stay unchanged
    // until the spawn. The first entry is the program itself and a null pointer ends the list;
    // with empty args the tool gets its own name and nothing else.
    std::vector<char*> argv{const_cast<char*>(PIXTUNE_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    result r;
    // posix_spawn returns an error number instead of setting errno, with 0 for success, so its
    // result is kept for the check below.
    const int spawned = posix_spawn(&pid, PIXTUNE_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order of the conditions matters: after a failed spawn pid may still be -1, and waitpid
    // would take that as any child of the test. Waiting for the end of the tool also means that
    // both files are complete when they are read next.
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    const auto out = fixture::read_bytes(out_path), err = fixture::read_bytes(err_path);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

// Runs the tool with stderr on a pseudo-terminal; returns what it showed.
std::string run_on_terminal(const std::vector<std::string>& args, int* code) {
    // The test reads from the master side; the slave side becomes the tool's standard error, which
    // the tool then sees as a terminal.
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "(no pty)";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null, so the text read from the master is the tool's standard
    // error alone. The child has no use for the master and closes it.
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    std::vector<char*> argv{const_cast<char*>(PIXTUNE_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, PIXTUNE_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own slave descriptor before it reads. While one is open the
    // terminal does not hang up, and the loop below would wait for ever after the tool has ended.
    close(slave);
    std::string shown;
    char buffer[4096];
    // The output is drained before waitpid is called. A terminal buffers a limited amount, so a
    // tool with more to say would block on its write while the test waited for it to end.
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the tool has gone
        shown.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    *code = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

// Splits at runs of whitespace and drops leading blanks, so an indented help line yields its name
// as the first word. Quotes have no meaning here, and text without words gives an empty list.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The adjustments the public header declares, by the tool's names: every
// PIXTUNE_API function that takes an input path, without its prefix and with
// '-' for '_' (pixtune_white_balance is white-balance). The header is found
// from this file's path: tests/../include/pixtune.h.
std::vector<std::string> header_adjustments() {
    // When the path has no slash, rfind gives npos and adding 1 wraps it to 0; the prefix is then
    // empty and the header is looked up relative to the current directory.
    const std::string source = __FILE__;
    const std::string header = source.substr(0, source.rfind('/') + 1) + "../include/pixtune.h";
    std::ifstream in(header);
    // A header that cannot be opened is recorded as a failure but does not stop the function. The
    // list is then empty, which the callers that loop over it check for themselves.
    EXPECT_TRUE(in.is_open()) << header;
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        // A declaration counts when it starts at the first column and has its name and first
        // parameter on that same line. One broken before the parenthesis would be passed over.
        if (line.rfind("PIXTUNE_API ", 0) != 0) continue;
        const size_t at = line.find(" pixtune_"), open = line.find('(');
        if (at == std::string::npos || open == std::string::npos || open < at) continue;
        // The 21 characters are the length of the compared text, its comma included. The comma
        // demands a further parameter after the input path, so a function that takes nothing but
        // in_path is left out.
        if (line.compare(open, 21, "(const char *in_path,") != 0) continue;
        // The position at is that of the space before the prefix, and space and prefix together
        // are 9 characters. In "PIXTUNE_API int pixtune_sepia(const char *in_path," the space is
        // at 15 and the parenthesis at 29, so the name starts at 24 and has 29 - 15 - 9 = 5
        // characters: "sepia".
        std::string name = line.substr(at + 9, open - at - 9);
        std::replace(name.begin(), name.end(), '_', '-');
        names.push_back(name);
    }
    return names;
}

// The adjustments of `pixtune --help`: the indented lines under
// "Adjustments:", name first.
std::vector<std::string> listed_adjustments(const std::string& overview) {
    // Without the heading the result is empty, which the comparisons with the header's list then
    // report.
    const auto lines = fixture::lines_of(overview);
    std::vector<std::string> listed;
    auto line = std::find(lines.begin(), lines.end(), "Adjustments:");
    if (line == lines.end()) return listed;
    // The section ends at the first line that does not begin with two spaces, such as a blank one,
    // or at the end of the text. Every line in it must hold at least one word, since the first is
    // taken unchecked.
    for (++line; line != lines.end() && line->rfind("  ", 0) == 0; ++line) listed.push_back(split_words(*line)[0]);
    return listed;
}

// The adjustments the tool lists, checked to be the header's: the tests that
// go through every adjustment take them from here.
std::vector<std::string> all_adjustments() {
    const std::vector<std::string> listed = listed_adjustments(run_tool({"--help"}).out);
    const std::vector<std::string> declared = header_adjustments();
    // Two empty lists would be equal, and the tests looping over them would pass without checking
    // anything; this check rules that out. EXPECT is used because gtest's ASSERT macros cannot
    // stand in a function that returns a value.
    EXPECT_FALSE(declared.empty()) << "no adjustment found in the header";
    EXPECT_EQ(listed, declared) << "the tool's adjustments are not the header's, in its order";
    return listed;
}

// ---- help and version --------------------------------------------------

// Every adjustment the header declares is one of the tool's subcommands,
// listed once, and the tool has none the header lacks.
TEST(CliHelp, OverviewListsTheAdjustmentsTheHeaderDeclares) {
    const std::vector<std::string> declared = header_adjustments();
    ASSERT_FALSE(declared.empty());
    // Turning the list into a set drops repeats, so a set smaller than the list means that a name
    // was listed twice. The checks below go both ways, from header to tool and from tool to
    // header, and name the odd one out; order plays no part here.
    const std::set<std::string> listed_once = [] {
        const std::vector<std::string> listed = listed_adjustments(run_tool({"--help"}).out);
        const std::set<std::string> names(listed.begin(), listed.end());
        EXPECT_EQ(names.size(), listed.size()) << "an adjustment listed twice";
        return names;
    }();
    for (const std::string& name : declared) EXPECT_EQ(listed_once.count(name), 1u) << "not in the tool: " << name;
    for (const std::string& name : listed_once) {
        EXPECT_NE(std::find(declared.begin(), declared.end(), name), declared.end()) << "not in the header: " << name;
    }
}

// One screen means 24 lines of at most 80 bytes. All three spellings must give the overview on
// standard output with exit 0, and here the order of the adjustments counts as well.
TEST(CliHelp, OverviewListsEveryAdjustmentOnOneScreen) {
    for (const char* spelling : {"--help", "-h", "help"}) {
        const result r = run_tool({spelling});
        EXPECT_EQ(r.code, 0) << spelling;
        EXPECT_EQ(r.err, "") << spelling;
        const auto lines = fixture::lines_of(r.out);
        EXPECT_LE(lines.size(), 24u) << r.out;
        for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
        // The adjustments: one indented line each, name first, under "Adjustments:".
        ASSERT_NE(std::find(lines.begin(), lines.end(), "Adjustments:"), lines.end()) << r.out;
        // In the header's order, family by family.
        EXPECT_EQ(listed_adjustments(r.out), header_adjustments()) << r.out;
    }
}

// The text must be the same as that of --help, but on standard error and with exit 2. The expected
// text comes from a second run, so a change of the overview needs no edit here.
TEST(CliHelp, NoArgumentsShowsTheOverviewAsAUsageError) {
    const result r = run_tool({});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, run_tool({"--help"}).out);
}

// Takes each example out of the help text and runs it, so an example that no longer fits the
// parser or the accepted ranges fails here.
TEST(CliHelp, EachAdjustmentHasHelpWithUsageAndAWorkingExample) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    // A 6 by 4 gradient; the largest values are 5 * 40 = 200 and 3 * 60 = 180, so no channel wraps
    // round in the cast.
    ASSERT_TRUE(fixture::write_image(in, fixture::make(6, 4, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 40), static_cast<unsigned char>(y * 60), 90, 200};
    })));
    for (const std::string& name : all_adjustments()) {
        const result help = run_tool({"help", name});
        EXPECT_EQ(help.code, 0) << name << help.err;
        EXPECT_EQ(help.err, "") << name;
        for (const std::vector<std::string>& other : {std::vector<std::string>{name, "--help"},
                                                      std::vector<std::string>{name, "-h"}}) {
            const result same = run_tool(other);
            EXPECT_EQ(same.code, 0) << name;
            EXPECT_EQ(same.out, help.out) << name;
        }
        // Searching backwards from position 0 can match at the very start and nowhere else, so a
        // result of 0 means that the text begins with this usage line.
        EXPECT_EQ(help.out.rfind("usage: pixtune " + name + " IN OUT", 0), 0u) << help.out;
        // Seven spaces are the width of "usage: ", so this is a continuation line of the usage,
        // aligned under the first. The next check finds the batch form.
        EXPECT_NE(help.out.find("       pixtune " + name), std::string::npos) << help.out;
        EXPECT_NE(help.out.find(" --out-dir DIR [OPTIONS] IN...\n"), std::string::npos) << help.out;
        // The exact arithmetic is the header's: the help names the function.
        std::string function = "pixtune_" + name;
        // The reverse of the renaming in header_adjustments: white-balance becomes
        // pixtune_white_balance.
        std::replace(function.begin(), function.end(), '-', '_');
        EXPECT_NE(help.out.find("\nThe exact arithmetic is " + function +
                                " in the C header pixtune.h,\nwhich the package libpixtune-dev installs.\n"),
                  std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find("\nMore: man pixtune; docs/"), std::string::npos) << help.out;

        // The example, run on a real file, must be accepted as it stands.
        const size_t at = help.out.find("\nexample: pixtune ");
        ASSERT_NE(at, std::string::npos) << help.out;
        // The words run from just after "pixtune " to the end of that line. The first is the
        // adjustment, the next two are the example's file names, which are replaced by real paths,
        // and any others are parameters that stay as printed.
        const size_t from = at + std::string("\nexample: pixtune ").size();
        std::vector<std::string> words = split_words(help.out.substr(from, help.out.find('\n', from) - from));
        // Guards the writes to the second and third word below.
        ASSERT_GE(words.size(), 3u) << name;
        EXPECT_EQ(words[0], name);
        const std::string out = dir.path(name + ".png");
        words[1] = in;
        words[2] = out;
        const result ran = run_tool(words);
        EXPECT_EQ(ran.code, 0) << name << ": " << ran.err;
        EXPECT_TRUE(fixture::exists(out)) << name;
    }
}

// An unknown name or option exits with 2 and an exact message. The a.png and b.png in these
// command lines are not made by the test, so the complaint about the name has to come before any
// about a file.
TEST(CliHelp, UnknownNamesAreUsageErrors) {
    const std::string overview_hint = "usage: pixtune ADJUSTMENT IN OUT [PARAMETERS...]; 'pixtune --help' lists them\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"blur", "a.png", "b.png"},
         "pixtune: unknown adjustment 'blur'\n" + overview_hint},
        {{"help", "blur"}, "pixtune: unknown adjustment 'blur'\n" + overview_hint},
        {{"white_balance", "a.png", "b.png", "10"},
         "pixtune: unknown adjustment 'white_balance' (did you mean 'white-balance'?)\n" + overview_hint},
        {{"--frobnicate"}, "pixtune: unknown option '--frobnicate'\nrun 'pixtune --help' for the usage\n"},
        // The nearest name: a letter missing, two swapped, another case, a
        // beginning only one name has; none when two are as near, or none is.
        {{"brightnes", "a.png", "b.png", "20"},
         "pixtune: unknown adjustment 'brightnes' (did you mean 'brightness'?)\n" + overview_hint},
        {{"help", "satruation"}, "pixtune: unknown adjustment 'satruation' (did you mean 'saturation'?)\n" + overview_hint},
        {{"Sepia", "a.png", "b.png"}, "pixtune: unknown adjustment 'Sepia' (did you mean 'sepia'?)\n" + overview_hint},
        {{"satur", "a.png", "b.png", "20"},
         "pixtune: unknown adjustment 'satur' (did you mean 'saturation'?)\n" + overview_hint},
        {{"colo", "a.png", "b.png"}, "pixtune: unknown adjustment 'colo'\n" + overview_hint},
        {{"fog", "a.png", "b.png"}, "pixtune: unknown adjustment 'fog'\n" + overview_hint},
        {{"--verison"},
         "pixtune: unknown option '--verison' (did you mean '--version'?)\nrun 'pixtune --help' for the usage\n"},
        {{"help", "invert", "sepia"},
         "pixtune help: extra argument 'sepia'\nusage: pixtune help [ADJUSTMENT | chain]\n"},
        {{"--version", "now"}, "pixtune: --version takes no arguments\n"},
    };
    // Whole-string equality also covers the cases without a suggestion: a hint added to them would
    // fail just as a missing one would in the others.
    for (const auto& c : cases) {
        const result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The number comes from PIXTUNE_EXPECTED_VERSION, so a new version needs no edit here; what is
// pinned is the form, the word pixtune, a space, the version and a line end.
TEST(CliHelp, VersionIsTheProjectVersion) {
    for (const char* spelling : {"--version", "-V"}) {
        const result r = run_tool({spelling});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string("pixtune ") + PIXTUNE_EXPECTED_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// ---- strict parsing in the one-file form -------------------------------

class CliParsing : public testing::Test {
protected:
    // Two pixels side by side, the first with an alpha of 128, so that a change to the alpha
    // channel would show. If the image cannot be written the test body does not run.
    void SetUp() override { ASSERT_TRUE(fixture::write_image(in, fixture::row({{10, 20, 30, 128}, {200, 100, 0, 255}}))); }
    // Must stay declared before the paths: members are initialised in the order of declaration,
    // and both paths call into dir.
    fixture::temp_dir dir;
    // SetUp creates the input but not the output, so an existing output after a refused command
    // line means that the tool wrote it.
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
};

// Missing words are named in the order IN, OUT, VALUE. 2147483648 and -2147483649 lie one past
// either end of a 32-bit int and are refused as no integer, exit 2, while -2147483648 still parses
// and is left to the range check, as the test of the range checks shows.
TEST_F(CliParsing, UsageErrorsExitTwoNameTheArgumentAndWriteNothing) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"brightness"}, "pixtune brightness: missing argument IN\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"brightness", in}, "pixtune brightness: missing argument OUT\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"brightness", in, out}, "pixtune brightness: missing argument VALUE\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"brightness", in, out, "5", "6"},
         "pixtune brightness: extra argument '6'\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"invert", in, out, "x"}, "pixtune invert: extra argument 'x'\nusage: pixtune invert IN OUT\n"},
        {{"brightness", in, out, "ten"},
         "pixtune brightness: VALUE is not an integer: 'ten'\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"brightness", in, out, "2147483648"},
         "pixtune brightness: VALUE is not an integer: '2147483648'\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"contrast", in, out, "-2147483649"},
         "pixtune contrast: VALUE is not an integer: '-2147483649'\nusage: pixtune contrast IN OUT VALUE\n"},
        {{"contrast", in, out, "1.0"},
         "pixtune contrast: VALUE is not an integer: '1.0'\nusage: pixtune contrast IN OUT VALUE\n"},
        {{"contrast", in, out, ""}, "pixtune contrast: VALUE is not an integer: ''\nusage: pixtune contrast IN OUT VALUE\n"},
        {{"contrast", in, out, " 5"},
         "pixtune contrast: VALUE is not an integer: ' 5'\nusage: pixtune contrast IN OUT VALUE\n"},
        {{"contrast", in, out, "0x10"},
         "pixtune contrast: VALUE is not an integer: '0x10'\nusage: pixtune contrast IN OUT VALUE\n"},
    };
    for (const auto& c : cases) {
        const result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fixture::exists(out)) << c.err;
    }
}

// Floating-point words are decimal numbers that fit a float; NaN and the
// infinities are numbers, and the library's range check refuses them.
TEST_F(CliParsing, FloatWordsAreStrictDecimals) {
    // 1e99 is well formed but larger than the largest float, about 3.4e38, so it is refused with
    // the malformed words. The message must quote the word exactly, blanks included.
    for (const char* word : {" 1", "1 ", "0x1p0", "1e99", "-1e99", "1,5", "1.5.2", "", "one", "1f"}) {
        const result r = run_tool({"gamma", in, out, word});
        EXPECT_EQ(r.code, 2) << "'" << word << "'";
        EXPECT_NE(r.err.find(std::string("'") + word + "'"), std::string::npos) << r.err;
    }
    // These words get through the parser, so the refusal comes from the library with exit 1. 1e-50
    // is too small for a float, yet unlike 1e99 it is not a usage error.
    for (const char* word : {"nan", "-inf", "inf", "1e-50"}) {
        const result r = run_tool({"gamma", in, out, word});
        EXPECT_EQ(r.code, 1) << word;
        EXPECT_EQ(r.err.rfind("pixtune: gamma: ", 0), 0u) << r.err;
    }
    // Has to come before the run below, which succeeds and creates the output. That run also shows
    // that a leading plus sign is accepted.
    EXPECT_FALSE(fixture::exists(out));
    const result ok = run_tool({"gamma", in, out, "+2.2"});
    EXPECT_EQ(ok.code, 0) << ok.err;
}

// Every adjustment refuses a word that is no number, and counts its words.
TEST_F(CliParsing, EveryAdjustmentCountsAndParsesItsWords) {
    for (const std::string& name : all_adjustments()) {
        const result help = run_tool({"help", name});
        const size_t from = help.out.find("\nexample: pixtune ") + std::string("\nexample: pixtune ").size();
        std::vector<std::string> words = split_words(help.out.substr(from, help.out.find('\n', from) - from));
        ASSERT_GE(words.size(), 3u) << name;
        words[1] = in;
        words[2] = out;
        std::vector<std::string> extra = words;
        // The example's words are complete, so one more is one too many even though 7 is a good
        // number.
        extra.push_back("7");
        EXPECT_EQ(run_tool(extra).code, 2) << name;
        // Three words are the name and the two files, so an adjustment without parameters has
        // nothing to leave out or garble.
        if (words.size() > 3) {
            std::vector<std::string> fewer(words.begin(), words.end() - 1);
            EXPECT_EQ(run_tool(fewer).code, 2) << name;
            std::vector<std::string> garbled = words;
            // A number followed by a letter: a parser that stopped at the first bad character
            // would read it as 1. Just the last parameter is garbled, so the ones before it are
            // still good.
            garbled.back() = "1x";
            const result r = run_tool(garbled);
            EXPECT_EQ(r.code, 2) << name;
            EXPECT_NE(r.err.find("'1x'"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(fixture::exists(out)) << name;
    }
}

// The words parse, so the refusal is the library's, passed on behind "pixtune: " with exit 1 and
// no usage line. Library messages use the C spelling, white_balance, where the subcommand is
// white-balance. For levels, equal points are refused too: the white point has to be strictly
// above the black one.
TEST_F(CliParsing, RangeChecksAreTheLibrarysExitOne) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"brightness", in, out, "101"}, "brightness: value 101 out of range -100..+100"},
        {{"contrast", in, out, "-2147483648"}, "contrast: value -2147483648 out of range -100..+100"},
        {{"gamma", in, out, "6"}, "gamma: 6 out of range 0.1..5.0"},
        {{"levels", in, out, "100", "100", "1"}, "levels: white point must be > black point"},
        {{"white-balance", in, out, "51"}, "white_balance: temperature 51 out of range -50..+50"},
        {{"invert", dir.path("missing.png"), out}, "invert: cannot read " + dir.path("missing.png") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        const result r = run_tool(c.args);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_EQ(r.err, "pixtune: " + c.message + "\n");
        EXPECT_FALSE(fixture::exists(out)) << c.message;
    }
}

TEST_F(CliParsing, SuccessIsSilent) {
    const result r = run_tool({"invert", in, out});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const fixture::image img = fixture::read_image(out);
    // The width is checked first because the pixel is read from this image next.
    ASSERT_EQ(img.width, 2);
    // Each colour becomes 255 minus itself, so 10, 20, 30 turn into 245, 235, 225, and the alpha
    // of 128 stays.
    EXPECT_EQ(img.at(0, 0), (fixture::rgba{245, 235, 225, 128}));
}

// ---- batch mode --------------------------------------------------------

class CliBatch : public testing::Test {
protected:
    // The directory has to exist before the images are written into it. The output directory is
    // left unmade: some tests check that the tool creates it, others that a refused command does
    // not.
    void SetUp() override {
        ASSERT_EQ(mkdir(dir.path("in").c_str(), 0777), 0);
        ASSERT_TRUE(fixture::write_image(in_png, picture(0)));
        ASSERT_TRUE(fixture::write_image(in_bmp, picture(1)));
    }
    // The same seed gives the same image, so tests call this again for the expected picture
    // instead of keeping a copy. The seed changes red and blue, so swapped files show up. Larger
    // seeds wrap in the cast: seed 3 gives a blue of 270 - 256 = 14.
    static fixture::image picture(int seed) {
        return fixture::make(9, 5, [seed](int x, int y) {
            return fixture::rgba{static_cast<unsigned char>(x * 25 + seed * 7), static_cast<unsigned char>(y * 50),
                                 static_cast<unsigned char>(seed * 90), static_cast<unsigned char>(255 - x * 10)};
        });
    }
    // The expected result, worked out apart from the tool. A pixel is four bytes with alpha last,
    // so the indexes 3, 7, 11 and so on are left alone.
    static fixture::image inverted(const fixture::image& img) {
        fixture::image result = img;
        for (size_t k = 0; k < result.pixels.size(); ++k) {
            if (k % 4 != 3) result.pixels[k] = static_cast<unsigned char>(255 - result.pixels[k]);
        }
        return result;
    }
    // For comparing messages whose order depends on which worker finishes first. A multiset keeps
    // repeats, so a line printed twice still counts as a difference.
    static std::multiset<std::string> line_set(const std::string& text) {
        const auto lines = fixture::lines_of(text);
        return {lines.begin(), lines.end()};
    }

    fixture::temp_dir dir;
    const std::string in_png = dir.path("in/a.png"), in_bmp = dir.path("in/b.bmp");
    const std::string out_dir = dir.path("out");
};

TEST_F(CliBatch, WritesEachInputUnderItsBaseNameIntoANewDirectory) {
    // Neither out nor out/deeper exists yet, so the tool has to create the parent as well.
    const std::string nested = dir.path("out/deeper");
    const result r = run_tool({"invert", "--out-dir", nested, in_png, in_bmp});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "pixtune: 2 of 2 files written to " + nested + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fixture::read_image(nested + "/a.png"), inverted(picture(0)));
    EXPECT_EQ(fixture::read_image(nested + "/b.bmp"), inverted(picture(1)));
    // The BMP stayed a BMP: its name chose the format.
    const auto bytes = fixture::read_bytes(nested + "/b.bmp");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The inputs are as they were.
    EXPECT_EQ(fixture::read_image(in_png), picture(0));
}

TEST_F(CliBatch, ParametersComeBeforeTheOptions) {
    // Also covers both ways to give an option its value, as a separate word with -j and after an
    // equals sign with --out-dir.
    const result r = run_tool({"levels", "10", "200", "1.5", "-j", "2", "--out-dir=" + out_dir, "--quiet", in_png});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string single = dir.path("single.png");
    ASSERT_EQ(run_tool({"levels", in_png, single, "10", "200", "1.5"}).code, 0);
    // The comparison is of the files' bytes, not of decoded pixels, so batch mode must encode just
    // as the one-file form does.
    EXPECT_EQ(fixture::read_bytes(out_dir + "/a.png"), fixture::read_bytes(single));
}

TEST_F(CliBatch, FormatChangesTheExtensionAndTheEncoding) {
    // With --format only the last extension is replaced, so photo.v2.png becomes photo.v2.jpg, and
    // a name without one gains it.
    const std::string dotted = dir.path("in/photo.v2.png"), bare = dir.path("in/noext");
    ASSERT_TRUE(fixture::write_image(dotted, picture(2)));
    ASSERT_TRUE(fixture::write_image(dir.path("bare.png"), picture(3)));
    // The rename leaves a PNG with no extension, so its format can be told from the content alone.
    ASSERT_EQ(rename(dir.path("bare.png").c_str(), bare.c_str()), 0);
    // The new extension is the format word in lower case, not a fixed one for the format: JPEG
    // gives .jpeg and jpg gives .jpg. The two bytes are the first of the written file and show
    // that the encoding changed along with the name.
    const struct {
        std::string format, extension;
        unsigned char first, second;
    } cases[] = {{"jpg", "jpg", 0xFF, 0xD8}, {"JPEG", "jpeg", 0xFF, 0xD8}, {"bmp", "bmp", 'B', 'M'}, {"png", "png", 0x89, 'P'}};
    for (const auto& c : cases) {
        const std::string to = out_dir + "-" + c.extension;
        const result r = run_tool({"sepia", "--out-dir", to, "--format", c.format, in_png, in_bmp, dotted, bare});
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string name : {"a.", "b.", "photo.v2.", "noext."}) {
            const auto bytes = fixture::read_bytes(to + "/" + name + c.extension);
            ASSERT_GE(bytes.size(), 2u) << to << "/" << name << c.extension;
            EXPECT_EQ(bytes[0], c.first) << name << c.extension;
            EXPECT_EQ(bytes[1], c.second) << name << c.extension;
        }
    }
    // Without --format a name without extension is kept, in the input's format.
    const result r = run_tool({"sepia", "--out-dir", out_dir, bare});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fixture::read_bytes(out_dir + "/noext")[0], 0x89);
}

TEST_F(CliBatch, AFailingFileIsNamedAndTheOthersAreWritten) {
    const std::string junk = dir.path("in/junk.png"), missing = dir.path("in/missing.png");
    fixture::write_bytes(junk, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // Run with one worker and with several, each into its own directory, so that files from the
    // first round cannot satisfy the second.
    for (const char* jobs : {"1", "3"}) {
        const std::string to = out_dir + jobs;
        const result r = run_tool({"invert", "--out-dir", to, "-j", jobs, in_png, junk, missing, in_bmp});
        EXPECT_EQ(r.code, 1);
        // The two failures may be reported in either order when three workers run, so the lines
        // are compared without regard to order. The summary must still come last, which the next
        // check covers.
        EXPECT_EQ(line_set(r.err), (std::multiset<std::string>{
                                       "pixtune: " + junk + ": invert: unsupported image format: " + junk,
                                       "pixtune: " + missing + ": invert: cannot read " + missing + ": No such file or directory",
                                       "pixtune: 2 of 4 files written to " + to + ", 2 failed",
                                   }));
        EXPECT_EQ(fixture::lines_of(r.err).back(), "pixtune: 2 of 4 files written to " + to + ", 2 failed");
        EXPECT_EQ(fixture::read_image(to + "/a.png"), inverted(picture(0)));
        EXPECT_EQ(fixture::read_image(to + "/b.bmp"), inverted(picture(1)));
        EXPECT_FALSE(fixture::exists(to + "/junk.png"));
        EXPECT_FALSE(fixture::exists(to + "/missing.png"));
    }
}

// A value the library refuses would fail every file alike: batch mode checks
// the parameters once, before any input is read, and refuses the command
// line (exit 2) with the library's message, once.
TEST_F(CliBatch, ALibraryRangeErrorIsRefusedOnceBeforeAnyFile) {
    // Two inputs but a single message that names no file. The exit code is 2, where the same kind
    // of error in the one-file form gives 1.
    const result r = run_tool({"brightness", "300", "--out-dir", out_dir, in_png, in_bmp});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "pixtune: brightness: value 300 out of range -100..+100\n");
    EXPECT_FALSE(fixture::exists(out_dir));
}

TEST_F(CliBatch, RefusesToWriteOverAnInputUnlessAsked) {
    const auto before = fixture::read_bytes(in_png);
    const std::string in_dir = dir.path("in");
    const result r = run_tool({"invert", "--out-dir", in_dir, in_png});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "pixtune: " + in_png + ": the output " + in_dir + "/a.png is the input itself (--overwrite allows it)\n");
    EXPECT_EQ(fixture::read_bytes(in_png), before);

    const result allowed = run_tool({"invert", "--out-dir", in_dir, "--overwrite", in_png});
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    // The input now holds its own inverse, so it was read in full before the result took its
    // place.
    EXPECT_EQ(fixture::read_image(in_png), inverted(picture(0)));
}

TEST_F(CliBatch, RefusesOutputsThatClashBeforeWritingAnything) {
    // Two inputs with one output name.
    const std::string other_a = dir.path("a.png");
    ASSERT_TRUE(fixture::write_image(other_a, picture(4)));
    const result both = run_tool({"invert", "--out-dir", out_dir, in_png, other_a});
    EXPECT_EQ(both.code, 2);
    EXPECT_EQ(both.err, "pixtune: " + in_png + " and " + other_a + " would both be written to " + out_dir + "/a.png\n");
    // in/a.bmp is not created, yet the exit code is 2 rather than 1: the clash follows from the
    // names, as both become a.png under --format png, and is found before any input is read.
    const result formats = run_tool({"invert", "--out-dir", out_dir, "--format", "png", in_png, dir.path("in/a.bmp")});
    EXPECT_EQ(formats.code, 2);
    EXPECT_FALSE(fixture::exists(out_dir));

    // An output that is another input, reached through a link; --overwrite
    // does not make that safe.
    ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
    // With --format png the input b.bmp is to become out/b.png, which is the file that link.png
    // points to. The paths differ, so the clash can be seen only by following the link. Writing
    // that result would replace the second input's contents.
    ASSERT_TRUE(fixture::write_image(out_dir + "/b.png", picture(5)));
    const std::string link = dir.path("in/link.png");
    ASSERT_EQ(symlink((out_dir + "/b.png").c_str(), link.c_str()), 0);
    const auto before = fixture::read_bytes(out_dir + "/b.png");
    const result linked = run_tool({"invert", "--out-dir", out_dir, "--format", "png", "--overwrite", in_bmp, link});
    EXPECT_EQ(linked.code, 2);
    EXPECT_EQ(linked.err, "pixtune: " + in_bmp + ": the output " + out_dir + "/b.png is the input " + link + "\n");
    EXPECT_EQ(fixture::read_bytes(out_dir + "/b.png"), before);
    EXPECT_FALSE(fixture::exists(out_dir + "/link.png"));
}

TEST_F(CliBatch, SeveralWorkersGiveTheSameBytesAsOne) {
    std::vector<std::string> inputs;
    for (int k = 0; k < 8; ++k) {
        // Even numbers are BMP and odd ones PNG, and the widths run from 40 to 47, so a result
        // stored under another input's name would differ in size as well.
        const std::string path = dir.path("in/p" + std::to_string(k) + (k % 2 ? ".png" : ".bmp"));
        ASSERT_TRUE(fixture::write_image(path, fixture::make(40 + k, 30, [k](int x, int y) {
            return fixture::rgba{static_cast<unsigned char>(x * 6 + k), static_cast<unsigned char>(y * 8),
                                 static_cast<unsigned char>((x * y + k * 31) & 255), static_cast<unsigned char>(x + 100)};
        })));
        inputs.push_back(path);
    }
    std::vector<std::vector<unsigned char>> first;
    // 16 asks for more workers than there are files.
    for (const char* jobs : {"1", "4", "16"}) {
        const std::string to = out_dir + jobs;
        std::vector<std::string> args{"hue", "75", "--out-dir", to, "--format", "jpg", "-j", jobs};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "pixtune: 8 of 8 files written to " + to + "\n");
        for (int k = 0; k < 8; ++k) {
            const auto bytes = fixture::read_bytes(to + "/p" + std::to_string(k) + ".jpg");
            ASSERT_FALSE(bytes.empty());
            // Filled during the first round, with one worker; from then on it holds eight entries,
            // and the later rounds compare against them by file number.
            if (first.size() < 8) {
                first.push_back(bytes);
            } else {
                EXPECT_EQ(bytes, first[static_cast<size_t>(k)]) << "-j " << jobs << " file " << k;
            }
        }
    }
}

// Missing values, bad option values, misspelt options and misplaced parameters must all be refused
// before the output directory is made. A word that looks like a number after the options is
// reported as a misplaced parameter, unless a parameter is missing, which is reported first:
// brightness with a late -20 lacks its VALUE, while invert, which takes none, complains about the
// word itself.
TEST_F(CliBatch, UsageErrorsExitTwoAndWriteNothing) {
    const std::string batch_usage = "usage: pixtune brightness VALUE --out-dir DIR [OPTIONS] IN...\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"brightness", "5", "-j", "2", in_png},
         "pixtune brightness: batch option '-j' needs --out-dir DIR\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir}, "pixtune brightness: missing input files\n" + batch_usage},
        {{"brightness", "5", in_png, "--out-dir", out_dir}, "pixtune brightness: extra argument '" + in_png + "'\n" + batch_usage},
        {{"brightness", "--out-dir", out_dir, in_png}, "pixtune brightness: missing argument VALUE\n" + batch_usage},
        {{"brightness", "bright", "--out-dir", out_dir, in_png},
         "pixtune brightness: VALUE is not an integer: 'bright'\n" + batch_usage},
        {{"brightness", "5", "--out-dir"}, "pixtune brightness: --out-dir needs a value\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir, "-j", "0", in_png},
         "pixtune brightness: -j needs a whole number of workers, 1 or more: '0'\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir, "-jx", in_png},
         "pixtune brightness: -j needs a whole number of workers, 1 or more: 'x'\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir, "--format", "tif", in_png},
         "pixtune brightness: --format must be png, jpg or bmp: 'tif'\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir, "--fast", in_png},
         "pixtune brightness: unknown option '--fast'\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir, "--overwite", in_png},
         "pixtune brightness: unknown option '--overwite' (did you mean '--overwrite'?)\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir, "--fromat=png", in_png},
         "pixtune brightness: unknown option '--fromat=png' (did you mean '--format'?)\n" + batch_usage},
        {{"brightness", "5", "--out-dir", out_dir, "--jbos", "2", in_png},
         "pixtune brightness: unknown option '--jbos' (did you mean '--jobs'?)\n" + batch_usage},
        {{"brightness", "--out-dir", out_dir, in_png, "-20"},
         "pixtune brightness: missing argument VALUE\n" + batch_usage},
        {{"invert", "--out-dir", out_dir, in_png, "-20"},
         "pixtune invert: parameters go right after the adjustment's name, before the options: '-20'\n"
         "usage: pixtune invert --out-dir DIR [OPTIONS] IN...\n"},
        {{"invert", "--out-dir", out_dir, in_png, "20"},
         "pixtune invert: parameters go right after the adjustment's name, before the options: '20'\n"
         "usage: pixtune invert --out-dir DIR [OPTIONS] IN...\n"},
        {{"invert", "--out-dir", out_dir, dir.path("in/")},
         "pixtune invert: input '" + dir.path("in/") + "' names no file\nusage: pixtune invert --out-dir DIR [OPTIONS] IN...\n"},
    };
    for (const auto& c : cases) {
        const result r = run_tool(c.args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fixture::exists(out_dir)) << c.err;
    }
}

TEST_F(CliBatch, DoubleDashEndsTheOptions) {
    const std::string dashed = dir.path("in/-odd.png");
    ASSERT_TRUE(fixture::write_image(dashed, picture(6)));
    // With a null buffer glibc allocates the string itself, so it is freed once the old directory
    // has been restored.
    char* here = getcwd(nullptr, 0);
    ASSERT_NE(here, nullptr);
    // The input must be given as a bare name, since a path in front of it would hide the leading
    // dash. The child inherits this directory, so PIXTUNE_CLI and the output path must be absolute
    // for the run to find them.
    ASSERT_EQ(chdir(dir.path("in").c_str()), 0);
    const result r = run_tool({"invert", "--out-dir", out_dir, "--", "-odd.png", "a.png"});
    // Goes back before the results are checked, because the working directory belongs to the whole
    // test process and later tests share it.
    EXPECT_EQ(chdir(here), 0);
    free(here);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fixture::read_image(out_dir + "/-odd.png"), inverted(picture(6)));
    EXPECT_EQ(fixture::read_image(out_dir + "/a.png"), inverted(picture(0)));
}

TEST_F(CliBatch, AnOutputDirectoryThatCannotBeMadeFails) {
    // A regular file stands where the parent directory should be, so creating sub below it fails
    // with "Not a directory". The command line itself is in order, hence exit 1 and not 2.
    fixture::write_bytes(out_dir, {'x'});
    const result r = run_tool({"invert", "--out-dir", out_dir + "/sub", in_png});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "pixtune: cannot create directory " + out_dir + "/sub: Not a directory\n");
}

TEST_F(CliBatch, ShowsProgressOnATerminalOnly) {
    int code = -1;
    // With one worker the files finish one after the other, and both counts are looked for in the
    // output.
    const std::string shown = run_on_terminal({"invert", "--out-dir", out_dir, "-j", "1", in_png, in_bmp}, &code);
    EXPECT_EQ(code, 0) << shown;
    // The carriage return goes back to the start of the line and the escape sequence erases from
    // there to its end, so each drawing replaces the one before.
    EXPECT_NE(shown.find("\r\033[Kpixtune: 1/2 done"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\033[Kpixtune: 2/2 done"), std::string::npos) << shown;
    // The progress line is cleared before the summary.
    const std::string summary = "\r\033[Kpixtune: 2 of 2 files written to " + out_dir;
    EXPECT_NE(shown.find(summary), std::string::npos) << shown;

    // Writes over the results of the run above without --overwrite, and exit 0 is expected: that
    // option is about outputs that are inputs, not about older results. The summary is still shown
    // with --quiet.
    const std::string quiet = run_on_terminal({"invert", "--out-dir", out_dir, "--quiet", in_png, in_bmp}, &code);
    EXPECT_EQ(code, 0) << quiet;
    EXPECT_EQ(quiet.find("done"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("pixtune: 2 of 2 files written to " + out_dir), std::string::npos) << quiet;
}


// The progress line says how far the batch is: files done of the total,
// failed, rate, elapsed and time left. A failure is a line of its own, and
// the summary replaces the progress line.
TEST_F(CliBatch, TheProgressLineHasTheRateAndTheTimes) {
    const std::string bad = dir.path("in/bad.png");
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool reads it.
        std::ofstream(bad) << "not an image";
    }
    int code = -1;
    std::string shown = run_on_terminal({"invert", "--out-dir", out_dir, in_png, bad, in_bmp}, &code);
    EXPECT_EQ(code, 1) << shown;
    // The terminal's "\r\n" for each line end.
    for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
    const std::string clear = "\r\033[K";
    const std::string summary = "pixtune: 2 of 3 files written to " + out_dir + ", 1 failed\n";
    // The sizes are unsigned, so a text shorter than this would make the subtractions below wrap
    // round; the test stops here instead.
    ASSERT_GE(shown.size(), summary.size() + clear.size());
    EXPECT_EQ(shown.substr(shown.size() - summary.size() - clear.size()), clear + summary);
    // Each drawing of the line, between the clears, is in its format; the
    // last says all three are done, with the rate and no time left.
    const std::regex line_format(
        "pixtune: [0-3]/3 done(, 1 failed)?(, [0-9]+(\\.[0-9])? (files/s|s/file|min/file))?, [0-9]+:[0-9]{2} elapsed"
        "(, [0-9]+:[0-9]{2} left)?");
    // Ends with its newline and is compared with a whole piece, so the line must start right after
    // a clear and be followed by one.
    const std::string failure = "pixtune: " + bad + ": invert: unsupported image format: " + bad + "\n";
    std::vector<std::string> drawn;
    int failures = 0;
    const std::string before = shown.substr(0, shown.size() - summary.size() - clear.size());
    // Cuts the text at each clear sequence. The min turns npos into the end of the text, so the
    // last piece is taken too, and at then moves past the end and stops the loop.
    for (size_t at = 0; at < before.size();) {
        const size_t next = std::min(before.find(clear, at), before.size());
        const std::string part = before.substr(at, next - at);
        at = next + clear.size();
        // Text that begins with a clear, or two clears in a row, gives a piece of length 0.
        if (part.empty()) continue;
        if (part == failure) {
            ++failures;
            continue;
        }
        EXPECT_TRUE(std::regex_match(part, line_format)) << part;
        drawn.push_back(part);
    }
    EXPECT_EQ(failures, 1) << shown;
    ASSERT_FALSE(drawn.empty()) << shown;
    // Stricter than the general format: the rate must be there, and nothing may follow "elapsed",
    // so a time left on the finished line would fail.
    EXPECT_TRUE(std::regex_match(drawn.back(), std::regex("pixtune: 3/3 done, 1 failed, [0-9.]+ [a-z/]+, 0:[0-9]{2} elapsed")))
        << drawn.back();
}

}  // namespace
