// SPDX-License-Identifier: MIT
// The words of batch mode: its options and inputs, parsed.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"

namespace cli {

struct batch_options {
    std::string out_dir;
    std::string format;  // lower case, without the dot; empty keeps each input's name
    int jobs = 0;        // 0: one per CPU
    rlim_t max_memory = 0;  // bytes of address space per worker; 0: no limit of ours
    float timeout = 0.0f;   // seconds per file; 0: none
    output_choice output;   // --strip, --auto-orient, --quality, --compact, --quiet
    bool overwrite = false;
    std::string scheduler;  // the distributed batch's --scheduler; empty: a local cluster
    bool verbose = false;   // the distributed batch's -v: Dask's own log lines shown
    // --planned: the inputs and their planned outputs come from standard
    // input, not from the command line (planned_outputs, one per input).
    bool planned = false;
    std::vector<std::string> inputs;
    std::vector<std::string> planned_outputs;
};

// Parses the words from the first option on. Returns exit_ok or exit_usage
// (reported). distributed: the words of the Python package's distributed
// batch, which adds --scheduler ADDRESS, --workers N (a spelling of -j)
// and -v/--verbose.
int parse_options(const batch_task& t, int argc, char** argv, batch_options* o, bool distributed = false);

// Parses option words alone, as parse_options does, without asking for
// --out-dir or inputs: for a host that takes some options as values of its
// own (the distributed batch's max_memory and timeout) and has them
// refused, or read, by the tool's parser. Returns exit_ok or exit_usage
// (reported).
int parse_option_words(const batch_task& t, int argc, char** argv, batch_options* o);

// --planned: reads the (input, output) pairs of a plan from `from`, each
// name ended by a NUL byte, into o->inputs and o->planned_outputs. Returns
// exit_ok or exit_usage (reported).
int read_planned_pairs(const batch_task& t, FILE* from, batch_options* o);

// The words that give back these steps and options to parse_options and
// the step parsers: "ADJUSTMENT PARAMETERS..." or "chain STEP...", then
// --out-dir and every option that differs from its default, then "-j 1"
// and "--planned" (the one-at-a-time run of a chunk of a plan). Numbers
// are written with the digits that give back the same float.
struct bound_step;
std::vector<std::string> planned_run_words(const std::vector<bound_step>& steps, bool chain, const batch_options& o);

// A usage error of the task, with its batch usage line; returns exit_usage.
int refuse(const batch_task& t, const std::string& what);

}  // namespace cli
