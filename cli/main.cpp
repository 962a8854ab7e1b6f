// pixtune: runs one adjustment of the library on one image file, or on many
// files into a directory (batch mode, batch.cpp). This file dispatches, prints
// the help texts and holds the parsing helpers the command tables use.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "pixtune.h"

#ifndef PIXTUNE_VERSION
#define PIXTUNE_VERSION "unknown"
#endif

namespace cli {
namespace {

const command* const command_tables[] = {basic_commands, tone_commands, mixing_commands, hsv_commands};

// The command being run and its parameter words, so that a count check can
// name the missing or the surplus word, and the usage line can show the form
// (one file or batch) that was used.
struct call_context {
    const command* cmd = nullptr;
    int argc = 0;
    char** argv = nullptr;
    bool batch = false;
};
call_context current;

// In a batch worker the parent names the file, so the library's message is
// printed alone.
bool worker_mode = false;

// The index-th word of a command's parameter list ("BLACK WHITE GAMMA"), or
// empty when there is none.
std::string param_word(const command* c, int index) {
    if (!c || !c->params) return "";
    const char* p = c->params;
    for (int k = 0;; ++k) {
        while (*p == ' ') ++p;
        if (!*p) return "";
        const char* end = p;
        while (*end && *end != ' ') ++end;
        if (k == index) {
            std::string word(p, static_cast<size_t>(end - p));
            // Only plain names ("GAMMA", "HUE_RANGE"); not patterns or ellipses.
            for (char ch : word) {
                if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return "";
            }
            return word;
        }
        p = end;
    }
}

// A word of the command line as a message shows it: every control byte and
// DEL becomes '?', so that a message stays on one line and a name cannot
// send escape sequences to the terminal.
std::string printable(const char* word) {
    std::string shown(word);
    for (char& ch : shown) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    }
    return shown;
}

void print_usage_lines(FILE* to, const command* c, const char* first_prefix) {
    const bool has_params = c->params && *c->params;
    std::fprintf(to, "%spixtune %s IN OUT%s%s\n", first_prefix, c->name, has_params ? " " : "",
                 has_params ? c->params : "");
    std::fprintf(to, "       pixtune %s%s%s --out-dir DIR [OPTIONS] IN...\n", c->name, has_params ? " " : "",
                 has_params ? c->params : "");
}

}  // namespace

const command* find_command(const char* name) {
    for (const command* table : command_tables) {
        for (const command* c = table; c->name; ++c) {
            if (std::strcmp(c->name, name) == 0) return c;
        }
    }
    return nullptr;
}

void set_call_context(const command* c, int argc, char** argv, bool batch) {
    current.cmd = c;
    current.argc = argc;
    current.argv = argv;
    current.batch = batch;
}

void set_worker_mode() { worker_mode = true; }

namespace {

// strtol and strtof skip leading white space; a word of the command line
// must be the number and nothing else.
bool starts_like_a_number(const char* word) {
    return word && ((*word >= '0' && *word <= '9') || *word == '-' || *word == '+' || *word == '.' || *word == 'i' ||
                    *word == 'I' || *word == 'n' || *word == 'N');
}

}  // namespace

bool parse_int(const char* word, int* value) {
    if (!starts_like_a_number(word)) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(word, &end, 10);
    if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool parse_float(const char* word, float* value) {
    if (!starts_like_a_number(word)) return false;
    // Decimal only: no hexadecimal floats.
    if (std::strchr(word, 'x') || std::strchr(word, 'X')) return false;
    errno = 0;
    char* end = nullptr;
    const float parsed = std::strtof(word, &end);
    if (*end != '\0') return false;
    // An overflow to infinity of finite text is refused; "inf" itself passes
    // through to the library's own range check.
    if (errno == ERANGE && std::isinf(parsed)) return false;
    *value = parsed;
    return true;
}

int usage_error(const char* command_name, const char* what) {
    std::fprintf(stderr, "pixtune %s: %s\n", command_name, printable(what).c_str());
    const command* c = find_command(command_name);
    const bool has_params = c && *c->params;
    if (current.batch) {
        std::fprintf(stderr, "usage: pixtune %s%s%s --out-dir DIR [OPTIONS] IN...\n", command_name,
                     has_params ? " " : "", has_params ? c->params : "");
        return exit_usage;
    }
    std::fprintf(stderr, "usage: pixtune %s IN OUT", command_name);
    if (has_params) std::fprintf(stderr, " %s", c->params);
    std::fputc('\n', stderr);
    return exit_usage;
}

bool expect_count(const char* command_name, int argc, int wanted) {
    if (argc == wanted) return true;
    const command* c = find_command(command_name);
    std::string what;
    if (argc < wanted) {
        const std::string name = param_word(c, argc);
        what = name.empty() ? "missing argument" : "missing argument " + name;
    } else if (current.argv && current.argc == argc && current.cmd == c) {
        what = std::string("extra argument '") + current.argv[wanted] + "'";
    } else {
        what = "too many arguments";
    }
    usage_error(command_name, what.c_str());
    return false;
}

bool parse_ints(const char* command_name, int argc, char** argv, const char* const* names, int* values) {
    for (int k = 0; k < argc; ++k) {
        if (!parse_int(argv[k], &values[k])) {
            const std::string what = std::string(names[k]) + " is not an integer: '" + argv[k] + "'";
            usage_error(command_name, what.c_str());
            return false;
        }
    }
    return true;
}

int finish(int library_result) {
    if (library_result) return exit_ok;
    if (worker_mode) {
        std::fprintf(stderr, "%s", pixtune_last_error());
    } else {
        std::fprintf(stderr, "pixtune: %s\n", pixtune_last_error());
    }
    return exit_failed;
}

namespace {

void print_overview(FILE* to) {
    std::fprintf(to,
                 "usage: pixtune ADJUSTMENT [--] IN OUT [PARAMETERS...]\n"
                 "       pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...\n"
                 "Adjustments:\n");
    for (const command* table : command_tables) {
        for (const command* c = table; c->name; ++c) std::fprintf(to, "  %-14s %s\n", c->name, c->summary);
    }
    // The overview fits one 24-line screen of 80 columns: that leaves the
    // batch options three lines.
    std::fprintf(to,
                 "Batch options (with --out-dir DIR only): -j N (workers; default one per CPU)\n"
                 "  --format png|jpg|bmp   --overwrite (a result may replace its input)   --quiet\n"
                 "  --max-memory SIZE (per worker; K, M, G)   --timeout SECONDS (per file)\n"
                 "Details: pixtune help ADJUSTMENT (or ADJUSTMENT --help); pixtune --version\n");
}

int adjustment_help(const command* c) {
    print_usage_lines(stdout, c, "usage: ");
    std::printf("\n%s\n\nexample: %s\n", c->help, c->example);
    return exit_ok;
}

int unknown_adjustment(const char* name) {
    std::fprintf(stderr, "pixtune: unknown adjustment '%s'", printable(name).c_str());
    // The library's name strings use '_'; the tool's subcommands use '-'.
    std::string dashed(name);
    for (char& ch : dashed) {
        if (ch == '_') ch = '-';
    }
    if (dashed != name && find_command(dashed.c_str())) std::fprintf(stderr, " (did you mean '%s'?)", dashed.c_str());
    std::fprintf(stderr, "\nusage: pixtune ADJUSTMENT IN OUT [PARAMETERS...]; 'pixtune --help' lists them\n");
    return exit_usage;
}

bool is_help_word(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

// Batch mode is chosen by naming the output directory, and by nothing else:
// the other words are not guessed at from their first letters, so that a file
// name like "-jam.png" stays a file name. A "--" ends the search.
bool is_batch_mode(int argc, char** argv) {
    for (int k = 0; k < argc && std::strcmp(argv[k], "--") != 0; ++k) {
        if (std::strcmp(argv[k], "--out-dir") == 0 || std::strcmp(argv[k], "-o") == 0 ||
            std::strncmp(argv[k], "--out-dir=", 10) == 0)
            return true;
    }
    return false;
}

// The options only batch mode takes, spelled exactly as batch mode spells
// them: "-j", "-j4" and "--jobs=4", but not "-jam.png". Without --out-dir
// such a word is far more likely a forgotten --out-dir than a file name, so
// it is refused rather than read or written.
bool is_batch_option(const char* word) {
    static const char* const whole[] = {"--format", "--jobs",      "-j",           "--quiet",
                                        "-q",       "--overwrite", "--max-memory", "--timeout"};
    for (const char* w : whole) {
        if (std::strcmp(word, w) == 0) return true;
    }
    static const char* const joined[] = {"--format=", "--jobs=", "--max-memory=", "--timeout="};
    for (const char* w : joined) {
        if (std::strncmp(word, w, std::strlen(w)) == 0) return true;
    }
    if (word[0] != '-' || word[1] != 'j' || !word[2]) return false;
    for (const char* p = word + 2; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// One file: IN, OUT and the parameters, in that order. Every word is one of
// them (negative numbers included), but for a batch option before any "--";
// the first "--" is dropped.
int run_single_file(const command* c, int argc, char** argv) {
    std::vector<char*> positional;
    bool options_done = false;
    for (int k = 0; k < argc; ++k) {
        if (!options_done && std::strcmp(argv[k], "--") == 0) {
            options_done = true;
            continue;
        }
        if (!options_done && is_batch_option(argv[k])) {
            set_call_context(c, 0, nullptr, true);
            const std::string what = std::string("batch option '") + argv[k] + "' needs --out-dir DIR";
            return usage_error(c->name, what.c_str());
        }
        positional.push_back(argv[k]);
    }
    const int count = static_cast<int>(positional.size());
    if (count < 1) return usage_error(c->name, "missing argument IN");
    if (count < 2) return usage_error(c->name, "missing argument OUT");
    char** params = positional.data() + 2;
    set_call_context(c, count - 2, params, false);
    return c->run(positional[0], positional[1], count - 2, params);
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
    using namespace cli;
    if (argc < 2) {
        print_overview(stderr);
        return exit_usage;
    }
    const char* first = argv[1];
    if (is_help_word(first) || (std::strcmp(first, "help") == 0 && argc == 2)) {
        print_overview(stdout);
        return exit_ok;
    }
    if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-V") == 0) {
        if (argc != 2) {
            std::fprintf(stderr, "pixtune: --version takes no arguments\n");
            return exit_usage;
        }
        std::printf("pixtune %s\n", PIXTUNE_VERSION);
        return exit_ok;
    }
    if (std::strcmp(first, "help") == 0) {
        if (argc > 3) {
            std::fprintf(stderr, "pixtune help: extra argument '%s'\nusage: pixtune help [ADJUSTMENT]\n",
                         printable(argv[3]).c_str());
            return exit_usage;
        }
        const command* c = find_command(argv[2]);
        return c ? adjustment_help(c) : unknown_adjustment(argv[2]);
    }
    if (first[0] == '-') {
        std::fprintf(stderr, "pixtune: unknown option '%s'\nrun 'pixtune --help' for the usage\n",
                     printable(first).c_str());
        return exit_usage;
    }
    const command* c = find_command(first);
    if (!c) return unknown_adjustment(first);

    // The words after the adjustment's name. Help is asked for only by the
    // first of them; elsewhere "--help" and "-h" are words like any other.
    const int words = argc - 2;
    char** word = argv + 2;
    if (words > 0 && is_help_word(word[0])) return adjustment_help(c);
    if (is_batch_mode(words, word)) return run_batch(c, words, word);
    return run_single_file(c, words, word);
}
