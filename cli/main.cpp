// pixtune: runs one adjustment of the library on one image file, or on many
// files into a directory (batch mode, batch.cpp). This file dispatches and
// prints the help texts; the adjustments are in adjustments.cpp.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "pixtune.h"

namespace cli {
namespace {

void print_overview(FILE* to) {
    std::fprintf(to,
                 "usage: pixtune ADJUSTMENT [--] IN OUT [PARAMETERS...]\n"
                 "       pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...\n"
                 "Adjustments:\n");
    for (const command& c : adjustments) std::fprintf(to, "  %-14s %s\n", c.name, c.summary);
    // The overview fits one 24-line screen of 80 columns: that leaves the
    // batch options three lines.
    std::fprintf(to,
                 "Batch options (with --out-dir DIR only): -j N (workers; default one per CPU)\n"
                 "  --format png|jpg|bmp   --overwrite (a result may replace its input)   --quiet\n"
                 "  --max-memory SIZE (per worker; K, M, G)   --timeout SECONDS (per file)\n"
                 "Details: pixtune help ADJUSTMENT (or ADJUSTMENT --help); pixtune --version\n");
}

// The library's name of an adjustment: the tool's with '_' for '-'.
std::string library_name(const char* name) {
    std::string underscored(name);
    for (char& ch : underscored) {
        if (ch == '-') ch = '_';
    }
    return underscored;
}

int adjustment_help(const command& c) {
    std::printf("usage: %s\n       %s\n\n%s\nSee pixtune_%s in pixtune.h for the exact arithmetic.\n\nexample: %s\n",
                usage_line(c, form::one_file).c_str(), usage_line(c, form::batch).c_str(), c.help,
                library_name(c.name).c_str(), c.example);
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

// One file: IN, OUT and the parameters, in that order. Every word is one of
// them (negative numbers included), but for a batch option before any "--";
// the first "--" is dropped. The words are parsed first; the library is
// called only with a whole, well-formed command line.
int run_single_file(const command& c, int argc, char** argv) {
    std::vector<char*> positional;
    bool options_done = false;
    for (int k = 0; k < argc; ++k) {
        if (!options_done && std::strcmp(argv[k], "--") == 0) {
            options_done = true;
            continue;
        }
        if (!options_done && is_batch_option(argv[k]))
            return usage_error(c, form::batch, std::string("batch option '") + argv[k] + "' needs --out-dir DIR");
        positional.push_back(argv[k]);
    }
    const int count = static_cast<int>(positional.size());
    if (count < 1) return usage_error(c, form::one_file, "missing argument IN");
    if (count < 2) return usage_error(c, form::one_file, "missing argument OUT");
    arguments parsed;
    if (!parse_parameters(c, form::one_file, count - 2, positional.data() + 2, &parsed)) return exit_usage;
    if (c.apply(positional[0], positional[1], parsed)) return exit_ok;
    std::fprintf(stderr, "pixtune: %s\n", pixtune_last_error());
    return exit_failed;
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
        std::printf("pixtune %s\n", PIXTUNE_VERSION_STRING);
        return exit_ok;
    }
    if (std::strcmp(first, "help") == 0) {
        if (argc > 3) {
            std::fprintf(stderr, "pixtune help: extra argument '%s'\nusage: pixtune help [ADJUSTMENT]\n",
                         printable(argv[3]).c_str());
            return exit_usage;
        }
        const command* c = find_command(argv[2]);
        return c ? adjustment_help(*c) : unknown_adjustment(argv[2]);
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
    if (words > 0 && is_help_word(word[0])) return adjustment_help(*c);
    if (is_batch_mode(words, word)) return run_batch(*c, words, word);
    return run_single_file(*c, words, word);
}
