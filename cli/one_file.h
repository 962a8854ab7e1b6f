// SPDX-License-Identifier: MIT
// The one-file forms of one adjustment and of a chain: IN and OUT, '-' for
// standard input and standard output, and OUT's name checked before
// anything is read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "output_choice.h"

namespace cli {

// Reports a usage error of the subcommand with its usage line of form f;
// returns exit_usage.
using usage_reporter = std::function<int(form f, const std::string& what)>;

// The words of a one-file command line after the subcommand's name.
struct one_file_words {
    const char* in = nullptr;
    const char* out = nullptr;
    std::vector<char*> rest;  // after IN and OUT: the parameters, or the steps
    std::string format;       // --format's, lower case; empty when not given
    output_choice output;     // --strip, --auto-orient, --quality, --compact, --quiet
};

// Sorts out the words: every one is IN, OUT or one of the rest, whatever it
// begins with, but for "--format FORMAT" (or "--format=FORMAT"), the output
// options (output_choice.h) and the other batch options before the first
// "--", which is dropped. A batch
// option but --format, --format twice or with a bad value, and a missing IN
// or OUT are usage errors, reported. Returns exit_ok or exit_usage.
int split_one_file_words(int argc, char** argv, const usage_reporter& report, one_file_words* w);

// What writes OUT from IN as the options ask: 1, or 0 with the reason in
// call_message() (output_choice.h).
using file_runner =
    std::function<int(const char* in, const char* out, const pixtune_mem_run_options& options)>;

// What checks the parameters before anything is read: 1, or 0 with the
// refusal in call_message().
using parameter_check = std::function<int()>;

// Checks OUT (an extension the tool writes; --format with OUT '-' and only
// then) and, when given, the parameters; then runs `run` once, IN '-' read
// whole from standard input first and OUT '-' copied to standard output
// only once complete. A failure is reported with `name` ("invert",
// "chain") where the tool itself says it; the notes name IN ("standard
// input" for '-'). Returns the exit code.
int run_one_file(const char* name, const one_file_words& w, const usage_reporter& report, const file_runner& run,
                 const parameter_check& check = nullptr);

// pixtune ADJUSTMENT IN OUT [PARAMETERS...], on the words after its name.
int run_single_file(const command& c, int argc, char** argv);

}  // namespace cli
