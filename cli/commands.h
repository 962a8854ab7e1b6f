// The subcommands of the pixtune tool. Each family of adjustments keeps its
// own table in its own file; main.cpp only dispatches.
#pragma once

namespace cli {

// Exit codes.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // the library refused or failed
constexpr int exit_usage = 2;   // the command line was wrong

struct command {
    const char* name;    // the subcommand, e.g. "white-balance"
    const char* params;   // shown after IN OUT in the usage line, e.g. "VALUE"
    const char* summary;  // one short line for the overview of `pixtune --help`
    const char* help;     // what it does and each parameter with its range
    const char* example;  // one example command line
    // Parses argv[0..argc-1] (the words after IN OUT), calls the library and
    // returns an exit code; a bad word is reported with usage_error. With in
    // null it only parses: exit_ok or exit_usage, and the library is not called.
    int (*run)(const char* in, const char* out, int argc, char** argv);
};

// Tables end with an entry whose name is null.
extern const command basic_commands[];   // brightness, contrast, invert
extern const command tone_commands[];    // gamma, levels, auto-levels, curves, vignette
extern const command mixing_commands[];  // grayscale, sepia, replace, white-balance, colorize, color-balance
extern const command hsv_commands[];     // saturation, hue, selective

// Strict number parsing: the whole word must be a decimal number that fits.
bool parse_int(const char* word, int* value);
bool parse_float(const char* word, float* value);  // "nan" and "inf" pass

// Reports a usage error naming the offending argument; returns exit_usage.
// Control bytes in `what` (a word of the command line echoed back) are shown
// as '?', so the message stays one line.
int usage_error(const char* command_name, const char* what);

// Checks the number of parameter words; reports and returns false if wrong.
bool expect_count(const char* command_name, int argc, int wanted);

// Parses every word as an int into values[0..argc-1], reporting the first
// bad one by its 1-based position and name (names[k]).
bool parse_ints(const char* command_name, int argc, char** argv, const char* const* names, int* values);

// Turns a library result into the exit code, printing its message on failure.
int finish(int library_result);

}  // namespace cli
