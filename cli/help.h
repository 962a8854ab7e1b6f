// SPDX-License-Identifier: MIT
// The tool's help texts: the overview of `pixtune --help`, the help of one
// adjustment and of chains, and the batch options described once. The tool
// prints them; the manual page and the shell completion are generated from
// the same tables, so that the three never disagree.
#pragma once

#include <cstddef>
#include <cstdio>

#include "commands.h"

namespace cli {

void print_overview(FILE* to);                          // pixtune --help
void print_adjustment_help(FILE* to, const command& c); // pixtune help ADJ
void print_chain_help(FILE* to);                        // pixtune help chain

// The usage lines of chains, as "usage: " shows them.
extern const char* const chain_usage_one_file;  // "pixtune chain IN OUT STEP..."
extern const char* const chain_usage_batch;     // "pixtune chain STEP... --out-dir DIR [OPTIONS] [--] IN..."
// The example of `pixtune help chain`, one command line.
extern const char* const chain_example;

// The batch options (and --format for `-`), for --help, the manual and the completion.
struct option_doc {
    const char* spellings;  // e.g. "-j N, -jN, --jobs N, --jobs=N"
    const char* names;      // the option words a completion offers, space-separated: "-j --jobs"
    const char* value;      // "N", "DIR", "png|jpg|jpeg|bmp", or "" for a flag
    const char* text;       // one or two sentences
    bool one_file = false;  // the one-file forms take it too (the rest need --out-dir)
};
extern const option_doc batch_options[];
extern const size_t batch_option_count;

}  // namespace cli
