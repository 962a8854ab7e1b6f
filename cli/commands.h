// SPDX-License-Identifier: MIT
// The subcommands of the pixtune tool: one per entry of the library's table
// of adjustments (src/adjustments.def), which gives its name and its
// parameters, with the tool's own texts (adjustments.cpp); and the generic
// runner (parameters.cpp) that parses a command line's words into the
// adjustment's parameter set before the library is called with it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "adjustments.h"  // the layout of the library's table (src/adjustments.h), data only
#include "pixtune_mem.h"

namespace cli {

// Exit codes.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // the library refused or failed
constexpr int exit_usage = 2;   // the command line was wrong

// The points of curves' POINTS or --red P --green P --blue P form, laid out
// as pixtune_curves takes them.
struct curve_points {
    std::vector<int> xs, ys;
    int count = 0;        // points of each curve
    int per_channel = 0;  // 0: one shared curve; 3: red, green, blue one after the other
};

// The parameters of one command line, parsed: the library is called with
// these, and the words are not looked at again.
struct arguments {
    pixtune::detail::op_params params;  // the numbers, each in its slot
    curve_points curve;

    // The step of adjustment `name` with these parameters, its curve
    // pointing into this object's points, as long as it lives.
    pixtune_mem_step step(const char* name) const;
};

// Which usage line a message shows: the one-file form or the batch form.
enum class form { one_file, batch };

// Where a command's parameter words stand, for the messages of their usage
// errors: on the command's own line (step 0), or in step `step` (1, 2, ...)
// of a chain, whose usage line of form f is then shown.
struct where {
    where(form f_, int step_ = 0) : f(f_), step(step_) {}  // implicit: a plain form is the command's own line
    form f;
    int step;
};

struct command;

// A form of parameters that is not a fixed list of numbers (curves' points).
struct word_parser {
    const char* usage;  // shown after IN OUT in the usage line
    // Parses all the parameter words into *a; a bad, missing or surplus word
    // is reported with usage_error and false returned.
    bool (*parse)(const command& c, where w, int argc, char** argv, arguments* a);
};

struct command {
    const char* name;  // the subcommand, e.g. "white-balance"
    const pixtune::detail::adjustment_info* adjustment;  // its entry of the library's table (pixtune_mem_adjustment_at)
    const word_parser* words;  // a form of its own (curves' points); else null: one word per parameter
    const char* summary;       // one short line for the overview of `pixtune --help`
    const char* help;          // what it does and each parameter with its range
    const char* example;       // one example command line
};

// Every adjustment of the tool, in the order of the library's table, which
// `pixtune --help` lists.
extern const std::vector<command> adjustments;

// The adjustment of that name, or null.
const command* find_command(const char* name);

// "--help" or "-h".
bool is_help_word(const char* word);

// The command line of c in form f, as a usage line shows it after "usage: ":
// "pixtune levels IN OUT BLACK WHITE GAMMA", or
// "pixtune levels BLACK WHITE GAMMA --out-dir DIR [OPTIONS] IN...".
std::string usage_line(const command& c, form f);

// The first step of a run: parses the parameter words argv[0..argc-1] into
// *a. A missing, surplus or malformed word is reported (usage_error, in the
// usage line of form f) and false returned. The library is not called.
bool parse_parameters(const command& c, where w, int argc, char** argv, arguments* a);

// The number of parameter words c takes in its plain form (0 for curves,
// whose words are its own).
size_t param_count(const command& c);

// Runs c as its export would, on files, with the tool's choices in options:
// 1 when the output was written, else 0 and call_message()
// (output_choice.h) says why.
int run_command(const command& c, const char* in, const char* out, const arguments& a,
                const pixtune_mem_run_options& options);

// Strict number parsing: the whole word must be a decimal number that fits.
bool parse_int(const char* word, int* value);
bool parse_float(const char* word, float* value);  // "nan" and "inf" pass

// A word or text as a message shows it: every control byte and DEL becomes
// '?', so that a message stays one line and a name cannot send escape
// sequences to the terminal.
std::string printable(std::string text);

// Where usage errors and a batch's refusals are written: standard error,
// unless a host of the tool's planner (the Python extension) collects them
// on this thread, for as long as a messages_to lives.
FILE* messages();

class messages_to {
public:
    explicit messages_to(FILE* to);
    ~messages_to();
    messages_to(const messages_to&) = delete;
    messages_to& operator=(const messages_to&) = delete;

private:
    FILE* before_;
};

// Reports a usage error of command c, then its usage line in form w.f;
// returns exit_usage. In a step of a chain the message names the chain, the
// step's number and c ("pixtune chain: step 2 (saturation): ...") and shows
// the chain's usage line. Control bytes in `what` (words of the command line
// echoed back) are shown as '?'.
int usage_error(const command& c, where w, const std::string& what);

// A usage error of the chain subcommand itself, with its usage line of form f.
int chain_usage_error(form f, const std::string& what);

// The usage line of the chain subcommand in form f, as after "usage: ".
const char* chain_usage(form f);

}  // namespace cli
