// SPDX-License-Identifier: MIT
// Batch mode: one adjustment, or a chain of them, over many input files into
// a directory, each file in a worker process of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "commands.h"
#include "output_choice.h"

namespace cli {

// Batch mode is chosen by naming the output directory (--out-dir DIR, -o DIR,
// --out-dir=DIR) before any "--", and by nothing else: the other words are
// not guessed at from their first letters, so that a file name like
// "-jam.png" stays a file name.
bool is_batch_mode(int argc, char** argv);

// One of the other options of batch mode, spelled exactly as batch mode
// spells it: "-j", "-j4" and "--jobs=4", but not "-jam.png". Without
// --out-dir such a word is far more likely a forgotten --out-dir than a file
// name, so the tool refuses it rather than read or write it; --format alone
// has a use there, with OUT '-' (is_format_option).
bool is_batch_option(const char* word);

// "--format" (its value the next word; *value null) or "--format=VALUE"
// (*value points at VALUE): the one batch option of the one-file forms.
bool is_format_option(const char* word, const char** value);

// The format a --format value names, in lower case without a dot: png,
// jpg, jpeg or bmp, in any letter case. False for anything else.
bool parse_format(const char* value, std::string* format);

// The message that refuses a --format value, after "pixtune NAME: ".
std::string bad_format(const char* value);

// The number of words before the first batch option (or "--"): the
// parameters of an adjustment, or the steps of a chain, in batch mode
// (distributed: with the distributed batch's options, batch_words.h).
int words_before_options(int argc, char** argv, bool distributed = false);

// What batch mode runs on each input: one adjustment or a chain, its words
// parsed by the caller.
struct batch_task {
    const char* name;   // the subcommand, naming its usage errors: "levels", "chain"
    std::string usage;  // its batch usage line, as after "usage: "
    // Checks every parameter once, on a one-pixel image, before any input
    // is read: 1, or 0 with the refusal in call_message() (output_choice.h).
    std::function<int()> check;
    // In a worker: writes out from in as the options ask; 1, or 0 with the
    // reason in call_message().
    std::function<int(const char* in, const char* out, const pixtune_mem_run_options& options)> run;
};

// Runs batch mode of the task on the option and input words (those after
// the parameters or steps); returns the exit code.
int run_batch(const batch_task& t, int argc, char** argv);

// The part of run_batch before anything is made or run: parses the option
// and input words into *o (distributed: the distributed batch's words, see
// batch_words.h), checks the parameters once and plans every output into
// *jobs. Returns exit_ok, or exit_usage with the reasons written to
// messages(). Touches no file.
struct batch_options;
int prepare_batch(const batch_task& t, int argc, char** argv, bool distributed, batch_options* o,
                  std::vector<planned_job>* jobs);

// Makes the output directory with its parents: "" when it is there, else
// the tool's line ("pixtune: cannot create directory D: WHY").
std::string make_out_dir(const std::string& out_dir);

// Batch mode of one adjustment, on the words after its name.
int run_batch(const command& c, int argc, char** argv);

}  // namespace cli
