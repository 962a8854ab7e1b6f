// Batch mode: one adjustment over many input files into a directory, each
// file in a worker process of its own.
#pragma once

#include "commands.h"

namespace cli {

// Runs batch mode of c on the words after the adjustment's name; returns the
// exit code.
int run_batch(const command& c, int argc, char** argv);

}  // namespace cli
