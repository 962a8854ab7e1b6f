// SPDX-License-Identifier: MIT
// The generic runner's first step, for every adjustment alike: the parameter
// words of a command line into typed values, from the descriptors of the
// command's table entry; and the usage errors it reports.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "suggest.h"

namespace cli {
namespace {

// strtol and strtof skip leading white space; a word of the command line
// must be the number and nothing else.
bool starts_like_a_number(const char* word) {
    return word && ((*word >= '0' && *word <= '9') || *word == '-' || *word == '+' || *word == '.' || *word == 'i' ||
                    *word == 'I' || *word == 'n' || *word == 'N');
}

// The parameters as the usage line shows them after IN OUT ("BLACK WHITE
// GAMMA"); empty for none.
std::string parameter_usage(const command& c) {
    if (c.words) return c.words->usage;
    std::string shown;
    for (size_t k = 0; k < param_count(c); ++k) {
        if (k) shown += ' ';
        shown += c.adjustment->params[k].word;
    }
    return shown;
}

}  // namespace

size_t param_count(const command& c) { return c.words ? 0 : c.adjustment->param_count(); }

const command* find_command(const char* name) {
    for (const command& c : adjustments) {
        if (std::strcmp(c.name, name) == 0) return &c;
    }
    return nullptr;
}

bool is_help_word(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

std::string usage_line(const command& c, form f) {
    const std::string params = parameter_usage(c);
    const std::string name = std::string("pixtune ") + c.name;
    if (f == form::batch) return name + (params.empty() ? "" : " " + params) + " --out-dir DIR [OPTIONS] IN...";
    return name + " IN OUT" + (params.empty() ? "" : " " + params);
}

bool parse_parameters(const command& c, where w, int argc, char** argv, arguments* a) {
    if (c.words) return c.words->parse(c, w, argc, argv, a);
    const size_t wanted = param_count(c);
    const size_t given = static_cast<size_t>(argc);
    const pixtune::detail::adjustment_info& row = *c.adjustment;
    if (given < wanted) {
        usage_error(c, w, std::string("missing argument ") + row.params[given].word);
        return false;
    }
    if (given > wanted) {
        const std::string near = w.f == form::one_file && w.step == 0 ? did_you_mean_one_file_option(argv[wanted]) : "";
        usage_error(c, w, std::string("extra argument '") + argv[wanted] + "'" + near);
        return false;
    }
    for (size_t k = 0; k < wanted; ++k) {
        const pixtune::detail::param_info& p = row.params[k];
        const bool integer = p.kind == pixtune::detail::param_kind::integer;
        const bool parsed = integer ? parse_int(argv[k], &a->params.ints[row.int_slot(k)])
                                    : parse_float(argv[k], &a->params.number);
        if (!parsed) {
            const char* what = integer ? " is not an integer: '" : " is not a number: '";
            usage_error(c, w, std::string(p.word) + what + argv[k] + "'");
            return false;
        }
    }
    return true;
}

bool parse_int(const char* word, int* value) {
    if (!starts_like_a_number(word)) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(word, &end, 10);
    if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool parse_float(const char* word, float* value) {
    if (!starts_like_a_number(word)) return false;
    // Decimal only: no hexadecimal floats.
    if (std::strchr(word, 'x') || std::strchr(word, 'X')) return false;
    errno = 0;
    char* end = nullptr;
    const float parsed = std::strtof(word, &end);
    if (*end != '\0') return false;
    // An overflow to infinity of finite text is refused; "inf" itself passes
    // through to the library's own range check.
    if (errno == ERANGE && std::isinf(parsed)) return false;
    *value = parsed;
    return true;
}

std::string printable(std::string text) {
    for (char& ch : text) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    }
    return text;
}

namespace {
thread_local FILE* message_stream = nullptr;
}  // namespace

FILE* messages() { return message_stream ? message_stream : stderr; }

messages_to::messages_to(FILE* to) : before_(message_stream) { message_stream = to; }

messages_to::~messages_to() { message_stream = before_; }

int usage_error(const command& c, where w, const std::string& what) {
    if (w.step > 0) {
        return chain_usage_error(w.f, "step " + std::to_string(w.step) + " (" + c.name + "): " + what);
    }
    std::fprintf(messages(), "pixtune %s: %s\nusage: %s\n", c.name, printable(what).c_str(), usage_line(c, w.f).c_str());
    return exit_usage;
}

int chain_usage_error(form f, const std::string& what) {
    std::fprintf(messages(), "pixtune chain: %s\nusage: %s\n", printable(what).c_str(), chain_usage(f));
    return exit_usage;
}

}  // namespace cli
