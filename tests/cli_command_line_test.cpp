// SPDX-License-Identifier: MIT
// How the tool reads a command line: which words make it batch mode, where
// --help counts, "--" in the one-file form, the batch options refused without
// --out-dir, and words echoed in messages with their control bytes masked.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct outcome {
    int code = -1;  // -1: killed or not run
    std::string out, err;
};

// Runs the tool in `cwd`, so that relative names (and names beginning with
// '-') land there; stdout and stderr go to files outside it. The tool is
// killed by SIGALRM if it has not finished in 120 seconds (a guard against a hang).
outcome run_in(const std::string& cwd, const std::vector<std::string>& args) {
    fixture::temp_dir capture;
    const std::string out_path = capture.path("stdout"), err_path = capture.path("stderr");
    std::vector<char*> argv{const_cast<char*>(PIXTUNE_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        alarm(120);
        execv(PIXTUNE_CLI, argv.data());
        _exit(127);
    }
    outcome r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    const auto out = fixture::read_bytes(out_path), err = fixture::read_bytes(err_path);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

const fixture::image picture = fixture::row({{10, 20, 30, 128}, {200, 100, 60, 255}});
const fixture::image inverted = fixture::row({{245, 235, 225, 128}, {55, 155, 195, 255}});
const fixture::image darker = fixture::row({{0, 0, 0, 128}, {149, 49, 9, 255}});  // brightness -20: -51

// The inputs every case finds in its directory.
const std::vector<std::string> inputs = {"-in.png", "-jam.png", "in.png"};

enum class shows { nothing, help };

struct command_line {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> written;  // new entries in the directory, sorted
    fixture::image pixels;             // of each written file; width 0: not checked
    shows out;
    std::string err;
};

const std::string invert_usage = "usage: pixtune invert IN OUT\n";
const std::string invert_batch_usage = "usage: pixtune invert --out-dir DIR [OPTIONS] IN...\n";

std::string refused(const std::string& option) {
    return "pixtune invert: batch option '" + option + "' needs --out-dir DIR\n" + invert_batch_usage;
}

// The words as the trace shows them, control bytes as \xNN.
std::string quoted(const std::vector<std::string>& words) {
    std::string shown;
    for (const std::string& word : words) {
        shown += " '";
        for (const char ch : word) {
            if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) {
                shown += ch;
                continue;
            }
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(ch));
            shown += escaped;
        }
        shown += "'";
    }
    return shown;
}

void check(const command_line& c, const std::string& help_text) {
    SCOPED_TRACE("pixtune" + quoted(c.args));
    fixture::temp_dir dir;
    for (const std::string& name : inputs) ASSERT_TRUE(fixture::write_image(dir.path(name), picture));
    const outcome r = run_in(dir.root(), c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out == shows::help ? help_text : "");
    std::vector<std::string> made;
    for (const std::string& name : dir.entries()) {
        if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) made.push_back(name);
    }
    EXPECT_EQ(made, c.written);
    for (const std::string& name : inputs) EXPECT_EQ(fixture::read_image(dir.path(name)), picture) << name;
    if (c.pixels.width == 0) return;
    for (const std::string& name : made) EXPECT_EQ(fixture::read_image(dir.path(name)), c.pixels) << name;
}

std::string help_of(const std::string& name) {
    fixture::temp_dir dir;
    return run_in(dir.root(), {"help", name}).out;
}

TEST(CliCommandLine, OneFileOrBatchIsDecidedByTheOutputDirectoryAlone) {
    const command_line cases[] = {
        // A name that begins like an option is a name.
        {{"invert", "in.png", "-h"}, 0, {"-h"}, inverted, shows::nothing, ""},
        {{"invert", "in.png", "--help"}, 0, {"--help"}, inverted, shows::nothing, ""},
        {{"invert", "-jam.png", "o.png"}, 0, {"o.png"}, inverted, shows::nothing, ""},
        {{"invert", "in.png", "-jx"}, 0, {"-jx"}, inverted, shows::nothing, ""},
        {{"invert", "-in.png", "-q.png"}, 0, {"-q.png"}, inverted, shows::nothing, ""},
        // "--" may come anywhere; every word after it is IN, OUT or a parameter.
        {{"invert", "--", "-in.png", "-out.png"}, 0, {"-out.png"}, inverted, shows::nothing, ""},
        {{"invert", "in.png", "--", "--quiet"}, 0, {"--quiet"}, inverted, shows::nothing, ""},
        {{"invert", "in.png", "--", "-o"}, 0, {"-o"}, inverted, shows::nothing, ""},
        {{"invert", "--", "in.png", "--out-dir"}, 0, {"--out-dir"}, inverted, shows::nothing, ""},
        {{"brightness", "in.png", "--", "o.png", "-20"}, 0, {"o.png"}, darker, shows::nothing, ""},
        {{"invert", "--", "--", "o.png"}, 1, {}, {}, shows::nothing, "pixtune: invert: cannot read --: No such file or directory\n"},
        {{"invert", "--", "--help"}, 2, {}, {}, shows::nothing, "pixtune invert: missing argument OUT\n" + invert_usage},
        {{"invert", "in.png", "--", "o.png", "extra"}, 2, {}, {}, shows::nothing,
         "pixtune invert: extra argument 'extra'\n" + invert_usage},
        // Negative numbers are parameters.
        {{"brightness", "in.png", "o.png", "-20"}, 0, {"o.png"}, darker, shows::nothing, ""},
        // Help only as the first word after the name; elsewhere a number
        // that does not parse.
        {{"invert", "--help"}, 0, {}, {}, shows::help, ""},
        {{"invert", "-h", "in.png", "o.png"}, 0, {}, {}, shows::help, ""},
        {{"help", "invert"}, 0, {}, {}, shows::help, ""},
        {{"brightness", "in.png", "o.png", "-h"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: '-h'\nusage: pixtune brightness IN OUT VALUE\n"},
        // Batch mode: --out-dir, -o or --out-dir= before any "--".
        {{"invert", "-o", "res", "in.png"}, 0, {"res"}, {}, shows::nothing, "pixtune: 1 of 1 files written to res\n"},
        {{"invert", "--out-dir=res", "--", "-in.png"}, 0, {"res"}, {}, shows::nothing,
         "pixtune: 1 of 1 files written to res\n"},
    };
    const std::string invert_help = help_of("invert");
    ASSERT_EQ(invert_help.rfind("usage: pixtune invert IN OUT\n", 0), 0u) << invert_help;
    for (const command_line& c : cases) check(c, invert_help);

    fixture::temp_dir dir;
    ASSERT_TRUE(fixture::write_image(dir.path("-in.png"), picture));
    ASSERT_EQ(run_in(dir.root(), {"invert", "-o", "res", "--", "-in.png"}).code, 0);
    EXPECT_EQ(fixture::read_image(dir.path("res/-in.png")), inverted);
    // An OUT of "-h" has no extension, so it keeps the input's format.
    ASSERT_TRUE(fixture::write_image(dir.path("in.bmp"), picture));
    ASSERT_EQ(run_in(dir.root(), {"invert", "in.bmp", "-h"}).code, 0);
    const auto bytes = fixture::read_bytes(dir.path("-h"));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
}

// The two likeliest slips of the one-file form: the batch form's order
// (parameters first), answered with the command line in the one-file order,
// and a misspelt option, which the parameters' count takes for an extra word,
// answered with the option it is near. Nothing is written.
TEST(CliCommandLine, SlipsOfTheOneFileFormGetAHint) {
    const std::string brightness_usage = "usage: pixtune brightness IN OUT VALUE\n";
    const std::string levels_usage = "usage: pixtune levels IN OUT BLACK WHITE GAMMA\n";
    const std::string order = ": IN and OUT come first for one file: did you mean '";
    const command_line cases[] = {
        {{"brightness", "20", "in.png", "o.png"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: 'o.png'\npixtune brightness" + order +
             "pixtune brightness in.png o.png 20'?\n" + brightness_usage},
        {{"levels", "16", "235", "1.1", "in.png", "o.png"}, 2, {}, {}, shows::nothing,
         "pixtune levels: BLACK is not an integer: '1.1'\npixtune levels" + order +
             "pixtune levels in.png o.png 16 235 1.1'?\n" + levels_usage},
        // The options where they were; with "--", the files after it.
        {{"brightness", "--quality", "80", "20", "in.png", "o.jpg"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: 'o.jpg'\npixtune brightness" + order +
             "pixtune brightness --quality 80 in.png o.jpg 20'?\n" + brightness_usage},
        {{"brightness", "-q", "20", "--", "-in.png", "o.png"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: 'o.png'\npixtune brightness" + order +
             "pixtune brightness -q -- -in.png o.png 20'?\n" + brightness_usage},
        // No hint when the other order would not parse either.
        {{"brightness", "in.png", "o.png", "x"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: 'x'\n" + brightness_usage},
        {{"brightness", "x", "in.png", "o.png"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: 'o.png'\n" + brightness_usage},
        // A misspelt option, the nearest the one-file form takes.
        {{"brightness", "in.png", "o.jpg", "20", "--qualty", "80"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: extra argument '--qualty' (did you mean '--quality'?)\n" + brightness_usage},
        {{"invert", "in.png", "o.png", "--auto-orinet"}, 2, {}, {}, shows::nothing,
         "pixtune invert: extra argument '--auto-orinet' (did you mean '--auto-orient'?)\n" + invert_usage},
        // Not a batch option, which needs --out-dir, nor the option itself
        // after "--", where it is no option.
        {{"invert", "in.png", "o.png", "--jbos"}, 2, {}, {}, shows::nothing,
         "pixtune invert: extra argument '--jbos'\n" + invert_usage},
        {{"invert", "in.png", "--", "o.png", "--strip"}, 2, {}, {}, shows::nothing,
         "pixtune invert: extra argument '--strip'\n" + invert_usage},
    };
    for (const command_line& c : cases) check(c, "");
}

// Without --out-dir a batch option is much more likely a slip than a file
// name: it is refused, naming it, before anything is read or written.
// --format is the one-file forms' option for OUT '-' only: with a named OUT
// it is refused too, as the name's extension gives the format. (--quiet
// belongs to every form: it silences the notes on what an output cannot
// carry.)
TEST(CliCommandLine, BatchOptionsWithoutAnOutputDirectoryAreRefused) {
    const std::vector<std::vector<std::string>> options = {
        {"--overwrite"},     {"-j", "2"},           {"-j2"},
        {"--jobs", "2"},      {"--jobs=2"},    {"--format", "png"}, {"--format=png"},      {"--max-memory", "1G"},
        {"--max-memory=1G"},  {"--timeout", "5"}, {"--timeout=5"},
    };
    const std::string format_refused =
        "pixtune invert: --format is for OUT '-' only: a named OUT's extension gives its format\n" + invert_usage;
    for (const auto& option : options) {
        // After the files, before them, and alone.
        std::vector<std::string> after{"invert", "in.png", "o.png"}, before{"invert"};
        after.insert(after.end(), option.begin(), option.end());
        before.insert(before.end(), option.begin(), option.end());
        before.insert(before.end(), {"in.png", "o.png"});
        const bool format = option[0].rfind("--format", 0) == 0;
        for (const auto& args : {after, before})
            check({args, 2, {}, {}, shows::nothing, format ? format_refused : refused(option[0])}, "");
    }
    check({{"brightness", "in.png", "o.png", "5", "--overwrite"}, 2, {}, {}, shows::nothing,
           "pixtune brightness: batch option '--overwrite' needs --out-dir DIR\n"
           "usage: pixtune brightness VALUE --out-dir DIR [OPTIONS] IN...\n"},
          "");
}

TEST(CliCommandLine, EchoedWordsHaveTheirControlBytesMasked) {
    const std::string hint = "usage: pixtune ADJUSTMENT IN OUT [PARAMETERS...]; 'pixtune --help' lists them\n";
    const std::string long_word(300, 'x');
    const command_line cases[] = {
        {{"brightness", "in.png", "o.png", "1\n2"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: '1?2'\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"levels", "in.png", "o.png", "1", "2\x01", "1"}, 2, {}, {}, shows::nothing,
         "pixtune levels: WHITE is not an integer: '2?'\nusage: pixtune levels IN OUT BLACK WHITE GAMMA\n"},
        {{"gamma", "in.png", "o.png", "1\r"}, 2, {}, {}, shows::nothing,
         "pixtune gamma: GAMMA is not a number: '1?'\nusage: pixtune gamma IN OUT GAMMA\n"},
        {{"curves", "in.png", "o.png", "0:0,\t255:255"}, 2, {}, {}, shows::nothing,
         "pixtune curves: POINTS must be x:y pairs separated by commas, like 0:0,128:160,255:255: '0:0,?255:255'\n"
         "usage: pixtune curves IN OUT POINTS | --red POINTS --green POINTS --blue POINTS\n"},
        {{"invert", "in.png", "o.png", "x\x1b[2Jy\x7f"}, 2, {}, {}, shows::nothing,
         "pixtune invert: extra argument 'x?[2Jy?'\n" + invert_usage},
        {{"invert", "in.png", "o.png", "--jobs=\n"}, 2, {}, {}, shows::nothing, refused("--jobs=?")},
        {{"bl\x1bur", "in.png", "o.png"}, 2, {}, {}, shows::nothing, "pixtune: unknown adjustment 'bl?ur'\n" + hint},
        {{"help", "in\nvert"}, 2, {}, {}, shows::nothing, "pixtune: unknown adjustment 'in?vert' (did you mean 'invert'?)\n" + hint},
        {{"help", "invert", "a\tb"}, 2, {}, {}, shows::nothing,
         "pixtune help: extra argument 'a?b'\nusage: pixtune help [ADJUSTMENT | chain]\n"},
        {{"--x\x7f"}, 2, {}, {}, shows::nothing, "pixtune: unknown option '--x?'\nrun 'pixtune --help' for the usage\n"},
        // Bytes of 0x80 and above (UTF-8) are shown as they are.
        {{"brightness", "in.png", "o.png", "\xc3\xa9"}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: '\xc3\xa9'\nusage: pixtune brightness IN OUT VALUE\n"},
        // A long word is echoed whole.
        {{"brightness", "in.png", "o.png", long_word}, 2, {}, {}, shows::nothing,
         "pixtune brightness: VALUE is not an integer: '" + long_word + "'\nusage: pixtune brightness IN OUT VALUE\n"},
        {{"gamma", "in.png", "o.png", long_word}, 2, {}, {}, shows::nothing,
         "pixtune gamma: GAMMA is not a number: '" + long_word + "'\nusage: pixtune gamma IN OUT GAMMA\n"},
    };
    for (const command_line& c : cases) check(c, "");
}

}  // namespace
