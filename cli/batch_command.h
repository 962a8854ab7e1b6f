// SPDX-License-Identifier: MIT
// A whole batch command line, parsed and planned as the tool's batch mode
// does it, without running anything: for a host that runs the files itself
// (the Python package's distributed batch, through its extension).
#pragma once

#include <string>
#include <vector>

#include "batch_plan.h"
#include "batch_words.h"
#include "chain_command.h"

namespace cli {

struct batch_command {
    std::string name;  // the adjustment's name, or "chain"
    bool chain = false;
    std::vector<bound_step> steps;  // one for an adjustment
    batch_options options;
    std::vector<planned_job> jobs;  // in the order of the inputs
};

// The usage line of a batch command whose adjustment is not known yet.
extern const char* const batch_usage;

// Parses argv[0..argc-1], "ADJUSTMENT [PARAMETERS...]" or "chain STEP...",
// then the options and inputs, in the words of the distributed batch
// (batch_words.h); checks the parameters once as the library takes them;
// plans every output. Returns exit_ok, or exit_usage with the tool's
// messages and usage lines written to messages(). Touches no file.
int plan_batch_command(int argc, char** argv, batch_command* out);

}  // namespace cli
