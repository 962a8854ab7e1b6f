// SPDX-License-Identifier: MIT
// The words of batch mode: its options and inputs, parsed.
#pragma once

#include <sys/resource.h>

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
    std::vector<std::string> inputs;
};

// Parses the words from the first option on. Returns exit_ok or exit_usage
// (reported). distributed: the words of the Python package's distributed
// batch, which adds --scheduler ADDRESS and --workers N (a spelling of -j).
int parse_options(const batch_task& t, int argc, char** argv, batch_options* o, bool distributed = false);

// A usage error of the task, with its batch usage line; returns exit_usage.
int refuse(const batch_task& t, const std::string& what);

}  // namespace cli
