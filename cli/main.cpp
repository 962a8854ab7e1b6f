// SPDX-License-Identifier: MIT
// pixtune: runs one adjustment of the library on one image file, or on many
// files into a directory (batch mode, batch.cpp), or a chain of adjustments
// (chain.cpp). This file only dispatches: the one-file forms are in
// one_file.cpp, the help texts in help.cpp, the adjustments in
// adjustments.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "batch.h"
#include "chain_command.h"
#include "commands.h"
#include "help.h"
#include "host_records.h"
#include "one_file.h"
#include "pixtune_mem.h"
#include "suggest.h"

namespace cli {
namespace {

int unknown_adjustment(const char* name) {
    std::fprintf(stderr, "pixtune: unknown adjustment '%s'%s\n", printable(name).c_str(), did_you_mean(name).c_str());
    std::fprintf(stderr, "usage: pixtune ADJUSTMENT IN OUT [PARAMETERS...]; 'pixtune --help' lists them\n");
    return exit_usage;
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
        std::printf("pixtune %s\n", PIXTUNE_MEM_VERSION_STRING);
        return exit_ok;
    }
    if (std::strcmp(first, "help") == 0) {
        if (argc > 3) {
            std::fprintf(stderr, "pixtune help: extra argument '%s'\nusage: pixtune help [ADJUSTMENT | chain]\n",
                         printable(argv[3]).c_str());
            return exit_usage;
        }
        if (std::strcmp(argv[2], "chain") == 0) {
            print_chain_help(stdout);
            return exit_ok;
        }
        const command* c = find_command(argv[2]);
        if (!c) return unknown_adjustment(argv[2]);
        print_adjustment_help(stdout, *c);
        return exit_ok;
    }
    if (std::strcmp(first, host_records_option) == 0) return run_host_records(argc - 2, argv + 2);
    if (first[0] == '-') {
        std::fprintf(stderr, "pixtune: unknown option '%s'%s\nrun 'pixtune --help' for the usage\n",
                     printable(first).c_str(), did_you_mean_option(first, false).c_str());
        return exit_usage;
    }
    // The words after the subcommand's name. Help is asked for only by the
    // first of them; elsewhere "--help" and "-h" are words like any other.
    const int words = argc - 2;
    char** word = argv + 2;
    if (std::strcmp(first, "chain") == 0) return run_chain_command(words, word);
    const command* c = find_command(first);
    if (!c) return unknown_adjustment(first);
    if (words > 0 && is_help_word(word[0])) {
        print_adjustment_help(stdout, *c);
        return exit_ok;
    }
    if (is_batch_mode(words, word)) return run_batch(*c, words, word);
    return run_single_file(*c, words, word);
}
