// Batch mode: one adjustment over many input files into a directory, each
// file in a worker process of its own.
#pragma once

#include "commands.h"

namespace cli {

// Batch mode is chosen by naming the output directory (--out-dir DIR, -o DIR,
// --out-dir=DIR) before any "--", and by nothing else: the other words are
// not guessed at from their first letters, so that a file name like
// "-jam.png" stays a file name.
bool is_batch_mode(int argc, char** argv);

// One of the other options of batch mode, spelled exactly as batch mode
// spells it: "-j", "-j4" and "--jobs=4", but not "-jam.png". Without
// --out-dir such a word is far more likely a forgotten --out-dir than a file
// name, so the tool refuses it rather than read or write it.
bool is_batch_option(const char* word);

// Runs batch mode of c on the words after the adjustment's name; returns the
// exit code.
int run_batch(const command& c, int argc, char** argv);

}  // namespace cli
