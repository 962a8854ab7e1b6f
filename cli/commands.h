// The subcommands of the pixtune tool: one table (adjustments.cpp) in which
// each adjustment describes its parameters once, and the generic runner
// (parameters.cpp) that parses a command line's words into typed values
// before the library is called with them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// Exit codes.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // the library refused or failed
constexpr int exit_usage = 2;   // the command line was wrong

// The most plain parameters an adjustment takes (selective, color-balance).
constexpr size_t max_params = 9;

// What one parameter word must be: an int, or a float (decimal, "nan" and
// "inf" included: the library's range check refuses them).
enum class kind { integer, number };

struct param {
    const char* name;  // shown in the usage line and in its messages, e.g. "GAMMA"
    kind type;
};

// One parsed parameter word.
struct value {
    kind type = kind::integer;
    int integer = 0;
    float number = 0.0f;
};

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
    value values[max_params];  // the plain parameters, in the order of their descriptors
    curve_points curve;

    // The k-th plain parameter. A kind other than its descriptor's is a slip
    // in the command table, and ends the program at once.
    int integer(size_t k) const;
    float number(size_t k) const;
};

// Which usage line a message shows: the one-file form or the batch form.
enum class form { one_file, batch };

struct command;

// A form of parameters that is not a fixed list of numbers (curves' points).
struct word_parser {
    const char* usage;  // shown after IN OUT in the usage line
    // Parses all the parameter words into *a; a bad, missing or surplus word
    // is reported with usage_error and false returned.
    bool (*parse)(const command& c, form f, int argc, char** argv, arguments* a);
};

struct command {
    const char* name;          // the subcommand, e.g. "white-balance"
    param params[max_params];  // its parameters in order; unused entries have no name
    const word_parser* words;  // instead of params, for a form of its own; else null
    const char* summary;       // one short line for the overview of `pixtune --help`
    const char* help;          // what it does and each parameter with its range
    const char* example;       // one example command line
    // Calls the library function with the parsed values: 1 when the output
    // was written, else 0 and pixtune_last_error() says why.
    int (*apply)(const char* in, const char* out, const arguments& a);
};

// Every adjustment of the tool, in the order `pixtune --help` lists them.
struct command_table {
    const command* first;
    size_t size;
    const command* begin() const { return first; }
    const command* end() const { return first + size; }
};
extern const command_table adjustments;

// The adjustment of that name, or null.
const command* find_command(const char* name);

// The command line of c in form f, as a usage line shows it after "usage: ":
// "pixtune levels IN OUT BLACK WHITE GAMMA", or
// "pixtune levels BLACK WHITE GAMMA --out-dir DIR [OPTIONS] IN...".
std::string usage_line(const command& c, form f);

// The first step of a run: parses the parameter words argv[0..argc-1] into
// *a. A missing, surplus or malformed word is reported (usage_error, in the
// usage line of form f) and false returned. The library is not called.
bool parse_parameters(const command& c, form f, int argc, char** argv, arguments* a);

// Strict number parsing: the whole word must be a decimal number that fits.
bool parse_int(const char* word, int* value);
bool parse_float(const char* word, float* value);  // "nan" and "inf" pass

// A word or text as a message shows it: every control byte and DEL becomes
// '?', so that a message stays one line and a name cannot send escape
// sequences to the terminal.
std::string printable(std::string text);

// Reports a usage error of command c, then its usage line in form f; returns
// exit_usage. Control bytes in `what` (words of the command line echoed
// back) are shown as '?'.
int usage_error(const command& c, form f, const std::string& what);

}  // namespace cli
