// SPDX-License-Identifier: MIT
// `pixtune chain`: several adjustments on one image, read and decoded once
// and written once, in the one-file form or in batch mode.
#pragma once

#include <vector>

#include "commands.h"
#include "pixtune_mem.h"

namespace cli {

// One adjustment with its parameters parsed: a step of a chain, or the one
// adjustment of a batch, whose parameters are checked as a chain's step.
struct bound_step {
    const command* cmd;
    arguments args;
};

// The step as the library's chains run it: the adjustment's name and its
// parameters. Curves' points stay in s, which must outlive it.
pixtune_mem_step chain_step_of(const bound_step& s);
std::vector<pixtune_mem_step> chain_steps_of(const std::vector<bound_step>& steps);

// Parses the words of the steps, argv[0..argc-1], into *steps: each an
// adjustment's name and exactly its parameters. An unknown or missing
// name, "chain" as a step, a bad or missing parameter, or no step at all is
// reported as a usage error of the chain in form f, naming the step; then
// false is returned. Nothing is checked against the library's ranges.
bool parse_steps(form f, int argc, char** argv, std::vector<bound_step>* steps);

// Runs `pixtune chain` on the words after "chain"; returns the exit code.
int run_chain_command(int argc, char** argv);

}  // namespace cli
