// Batch mode: one adjustment over many input files into an output directory,
// each file in its own worker process. Also the few pieces of main.cpp that
// batch mode shares.
#pragma once

#include "commands.h"

namespace cli {

// The adjustment of that name, or null.
const command* find_command(const char* name);

// Tells the parsing helpers which command runs with which parameter words,
// so that a count error can name the word, and whether the batch form of the
// usage line applies.
void set_call_context(const command* c, int argc, char** argv, bool batch);

// In a worker process: finish() prints the library's message alone, for the
// parent to prefix with the file's name.
void set_worker_mode();

// Runs batch mode on the words after the adjustment's name; returns the exit
// code.
int run_batch(const command* c, int argc, char** argv);

}  // namespace cli
