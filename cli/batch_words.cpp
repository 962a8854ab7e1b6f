// SPDX-License-Identifier: MIT
// The words of batch mode:
//
//   pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [--format png|jpg|bmp]
//           [-j N] [--max-memory SIZE] [--timeout SECONDS] [--overwrite]
//           [--strip] [--auto-orient] [--quality N] [--compact] [--quiet] [--] IN...
//   pixtune chain STEP... --out-dir DIR [OPTIONS] [--] IN...
#include "batch_words.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chain_command.h"
#include "suggest.h"

namespace cli {
namespace {

// Turns the words of a batch command line into options and inputs, and back into words.
// recognise() matches the spellings for parsing and for the questions asked beforehand (is it
// batch mode, where do the parameters end), so that both agree on what an option is. parse_words()
// fills batch_options, and its two callers add their own rules on what must be present or absent.
// planned_run_words() goes the other way: it writes a command line ending in --planned, whose
// inputs and outputs read_planned_pairs() then takes from a stream.
enum class option { none, out_dir, format, jobs, max_memory, timeout, overwrite, output, end_of_options, scheduler, verbose, planned };

bool starts_with(const char* word, const char* prefix) { return std::strncmp(word, prefix, std::strlen(prefix)) == 0; }

// Recognises an option word. For the forms that carry their value in the
// same word (--out-dir=DIR, --format=png, --jobs=4, -j4), *value points at it.
// The distributed batch adds --scheduler ADDRESS, --workers N (its
// spelling of -j: the worker processes of the local cluster) and -v /
// --verbose (Dask's own log lines too).
option recognise(const char* word, const char** value, bool distributed = false) {
    *value = nullptr;
    if (distributed) {
        if (std::strcmp(word, "-v") == 0 || std::strcmp(word, "--verbose") == 0) return option::verbose;
        static const struct {
            const char* whole;
            const char* joined;
            option opt;
        } added[] = {{"--scheduler", "--scheduler=", option::scheduler}, {"--workers", "--workers=", option::jobs}};
        // "--workers=3" comes back as option::jobs with value "3", so everything after this point
        // treats it as -j.
        for (const auto& a : added) {
            if (std::strcmp(word, a.whole) == 0) return a.opt;
            if (starts_with(word, a.joined)) {
                *value = word + std::strlen(a.joined);
                return a.opt;
            }
        }
    }
    if (is_output_option(word)) return option::output;  // output_choice.h: every form's
    // The tool's own run of a chunk of a plan made elsewhere; not a word of
    // the distributed batch, which makes the plans.
    if (!distributed && std::strcmp(word, "--planned") == 0) return option::planned;
    struct spelling {
        const char* word;
        option opt;
    };
    static const spelling whole[] = {
        {"--out-dir", option::out_dir}, {"-o", option::out_dir},        {"--format", option::format},
        {"--jobs", option::jobs},       {"-j", option::jobs},           {"--max-memory", option::max_memory},
        {"--timeout", option::timeout}, {"--overwrite", option::overwrite}, {"--", option::end_of_options},
    };
    // Whole spellings must be tried before the joined ones: "-j" is also a joined prefix, and a
    // bare "-j" would otherwise match there with an empty value instead of taking the next word.
    for (const spelling& s : whole) {
        if (std::strcmp(word, s.word) == 0) return s.opt;
    }
    static const spelling joined[] = {
        {"--out-dir=", option::out_dir}, {"--format=", option::format},   {"--jobs=", option::jobs},
        {"--max-memory=", option::max_memory}, {"--timeout=", option::timeout}, {"-j", option::jobs}};
    // The joined "-j" accepts whatever follows it, so "-jam.png" is option::jobs with value
    // "am.png" here. is_batch_option() is where such a word is told apart from "-j4".
    for (const spelling& s : joined) {
        if (starts_with(word, s.word)) {
            *value = word + std::strlen(s.word);
            return s.opt;
        }
    }
    return option::none;
}

bool looks_like_number(const char* word) {
    float ignored = 0.0f;
    return parse_float(word, &ignored);
}

// --max-memory: a whole number of bytes, or of K, M or G (powers of 1024,
// either case), above 0.
bool parse_size(const char* word, rlim_t* bytes) {
    // Demanding a digit first refuses an empty word, a sign and leading blanks.
    if (*word < '0' || *word > '9') return false;
    uint64_t value = 0;
    const char* p = word;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, since the product would wrap. With value 1844674407370955161
        // a digit 5 still fits and gives exactly UINT64_MAX, while a digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    unsigned shift = 0;
    if (*p) {
        switch (*p) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: return false;
        }
        // Nothing may follow the unit letter: "4G" passes, "4GB" does not.
        if (*++p) return false;
    }
    // 0 is refused because max_memory uses it for "no limit". The shift is checked before it is
    // made: "4G" gives 4294967296, and with G the largest number accepted is 17179869183.
    if (value == 0 || value > (UINT64_MAX >> shift)) return false;
    *bytes = static_cast<rlim_t>(value << shift);
    return true;
}

// The display names of the options that take a value, for the message that
// refuses one given twice.
const char* option_name(option opt) {
    // Options without a value need no name here: parse_words() handles them before its check for
    // repeats.
    switch (opt) {
        case option::out_dir: return "--out-dir";
        case option::format: return "--format";
        case option::jobs: return "-j/--jobs";
        case option::max_memory: return "--max-memory";
        case option::timeout: return "--timeout";
        case option::scheduler: return "--scheduler";
        default: return "";
    }
}

}  // namespace

// A usage error of the task, with its batch usage line.
int refuse(const batch_task& t, const std::string& what) {
    std::fprintf(messages(), "pixtune %s: %s\nusage: %s\n", t.name, printable(what).c_str(), t.usage.c_str());
    return exit_usage;
}

namespace {

// The words from the first option on into *o, without the checks of what
// must be there. Returns exit_ok or exit_usage (reported).
int parse_words(const batch_task& t, int argc, char** argv, batch_options* o, bool distributed) {
    bool options_done = false;
    // An option given twice is refused rather than one of its values being
    // silently dropped: "-o A -o B" is more likely a slip than a wish for B.
    std::vector<option> given;
    for (int k = 0; k < argc; ++k) {
        const char* word = argv[k];
        const char* value = nullptr;
        // After "--" no word is looked up, so file names that begin with '-' go through as inputs.
        const option opt = options_done ? option::none : recognise(word, &value, distributed);
        if (opt == option::end_of_options) {
            options_done = true;
            continue;
        }
        if (opt == option::none) {
            // A lone "-" is let past this test to get its own message below, which it also gets
            // after "--".
            if (!options_done && word[0] == '-' && word[1] != '\0') {
                const std::string what = looks_like_number(word)
                    ? std::string("parameters go right after the adjustment's name, before the options: '") + word + "'"
                    : std::string("unknown option '") + word + "'" + did_you_mean_option(word, true, distributed);
                return refuse(t, what);
            }
            // Many workers cannot share one standard input; "./-" names a
            // file called "-".
            if (std::strcmp(word, "-") == 0) return refuse(t, "'-' (standard input) cannot be an input of batch mode");
            // A bare number is most likely a parameter put after the options, so it is refused,
            // unless a file of that name exists: an input called "2024" still works. After "--" it
            // is taken as a name without this test.
            if (!options_done && looks_like_number(word) && access(word, F_OK) != 0) {
                const std::string what =
                    std::string("parameters go right after the adjustment's name, before the options: '") + word + "'";
                return refuse(t, what);
            }
            o->inputs.push_back(word);
            continue;
        }
        if (opt == option::output) {
            std::string why;
            // k goes in by address so that an option with its value in the next word can move the
            // loop past it.
            if (take_output_option(argc, argv, &k, &o->output, &why) == taken::wrong) return refuse(t, why);
            continue;
        }
        if (opt == option::overwrite) {
            o->overwrite = true;
            continue;
        }
        if (opt == option::planned) {
            o->planned = true;
            continue;
        }
        if (opt == option::verbose) {
            o->verbose = true;
            continue;
        }
        // value is null only for a whole spelling, which takes the next word as it stands, even
        // one beginning with '-'. An empty joined value, as in "--out-dir=", is not null, so it
        // takes no further word and is judged by the checks below.
        if (!value) {
            if (k + 1 >= argc) {
                const std::string what = std::string(word) + " needs a value";
                return refuse(t, what);
            }
            value = argv[++k];
        }
        // Repeats are found by option, not by spelling, so "-j 2 --jobs=3" is refused too. Flags
        // such as --overwrite never get here and may be repeated.
        if (std::find(given.begin(), given.end(), opt) != given.end()) {
            const std::string what = std::string(distributed && opt == option::jobs ? "--workers/-j/--jobs"
                                                                                      : option_name(opt)) +
                                     " given more than once";
            return refuse(t, what);
        }
        given.push_back(opt);
        if (opt == option::out_dir) {
            if (!*value) return refuse(t, "--out-dir needs a directory");
            o->out_dir = value;
        } else if (opt == option::format) {
            if (!parse_format(value, &o->format)) return refuse(t, bad_format(value));
        } else if (opt == option::jobs) {
            int jobs = 0;
            // 0 cannot be asked for by hand, although the field's default of 0 means one worker
            // per CPU.
            if (!parse_int(value, &jobs) || jobs < 1) {
                const char* named = starts_with(word, "--workers") ? "--workers" : "-j";
                const std::string what =
                    std::string(named) + " needs a whole number of workers, 1 or more: '" + value + "'";
                return refuse(t, what);
            }
            o->jobs = jobs;
        } else if (opt == option::scheduler) {
            if (!*value) return refuse(t, "--scheduler needs an address, like tcp://host:8786");
            o->scheduler = value;
        } else if (opt == option::max_memory) {
            if (!parse_size(value, &o->max_memory)) {
                const std::string what =
                    std::string("--max-memory needs a whole size above 0, in bytes or with K, M or G: '") + value + "'";
                return refuse(t, what);
            }
        } else {
            // Only --timeout is left for this branch, so a new option that takes a value needs a
            // branch of its own above. 0 is refused because the field uses it for "no timeout".
            float seconds = 0.0f;
            if (!parse_float(value, &seconds) || !std::isfinite(seconds) || !(seconds > 0.0f)) {
                const std::string what = std::string("--timeout needs a number of seconds above 0: '") + value + "'";
                return refuse(t, what);
            }
            o->timeout = seconds;
        }
    }
    return exit_ok;
}

}  // namespace

int parse_options(const batch_task& t, int argc, char** argv, batch_options* o, bool distributed) {
    if (parse_words(t, argc, argv, o, distributed) != exit_ok) return exit_usage;
    if (o->out_dir.empty()) return refuse(t, "missing --out-dir DIR");
    // A planned run succeeds here with no inputs yet; read_planned_pairs() has to fill them in
    // afterwards. Inputs on the command line are refused because they would have no planned output
    // beside them.
    if (o->planned) {
        if (!o->inputs.empty()) {
            return refuse(t, "--planned takes the inputs from standard input, not from the command line: '" +
                                 o->inputs.front() + "'");
        }
        return exit_ok;
    }
    if (o->inputs.empty()) return refuse(t, "missing input files");
    return exit_ok;
}

int parse_option_words(const batch_task& t, int argc, char** argv, batch_options* o) {
    if (parse_words(t, argc, argv, o, false) != exit_ok) return exit_usage;
    if (!o->inputs.empty()) return refuse(t, "unexpected argument '" + o->inputs.front() + "'");
    return exit_ok;
}

int read_planned_pairs(const batch_task& t, FILE* from, batch_options* o) {
    std::string text;
    char buffer[1 << 14];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;) text.append(buffer, n);
    // fread returns 0 both at the end and on an error, so the two are told apart before the text
    // is trusted to be whole.
    if (std::ferror(from)) return refuse(t, std::string("--planned: cannot read standard input: ") + std::strerror(errno));
    std::vector<std::string> names;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        // A last name without its NUL may have been cut short, so it is refused rather than used,
        // as is an empty name.
        if (end == std::string::npos || end == at) {
            return refuse(t, "--planned needs on standard input each input and its output, each name ended by a "
                             "NUL byte");
        }
        names.emplace_back(text, at, end - at);
        at = end + 1;
    }
    if (names.size() % 2 != 0) return refuse(t, "--planned: an input without its output on standard input");
    if (names.empty()) return refuse(t, "missing input files");
    // The names alternate input, output, so four names make two pairs, and inputs[i] belongs to
    // planned_outputs[i]. Nothing is stored before every check has passed, so a refusal leaves *o
    // as it was.
    for (size_t k = 0; k < names.size(); k += 2) {
        o->inputs.push_back(std::move(names[k]));
        o->planned_outputs.push_back(std::move(names[k + 1]));
    }
    return exit_ok;
}

namespace {

// A float with the digits that give it back.
std::string float_word(float value) {
    // Nine significant digits are enough to tell any two floats apart: 0.1f becomes "0.100000001"
    // and parses back to the same value.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Three points come out as one word, such as "0:0,128:140,255:255".
std::string points_word(const int* xs, const int* ys, int count) {
    std::string word;
    for (int k = 0; k < count; ++k) {
        if (k) word += ',';
        word += std::to_string(xs[k]) + ":" + std::to_string(ys[k]);
    }
    return word;
}

void add_step_words(const bound_step& s, std::vector<std::string>* words) {
    const command& c = *s.cmd;
    words->push_back(c.name);
    if (c.words) {  // curves: its points
        const curve_points& curve = s.args.curve;
        // With per_channel 0 there is a single curve. Otherwise xs and ys hold red, green and blue
        // one after another, count points each: with a count of 4, blue starts at index 8.
        if (curve.per_channel == 0) {
            words->push_back(points_word(curve.xs.data(), curve.ys.data(), curve.count));
            return;
        }
        const char* const options[3] = {"--red", "--green", "--blue"};
        for (int channel = 0; channel < 3; ++channel) {
            const size_t from = static_cast<size_t>(channel) * static_cast<size_t>(curve.count);
            words->push_back(options[channel]);
            words->push_back(points_word(curve.xs.data() + from, curve.ys.data() + from, curve.count));
        }
        return;
    }
    const pixtune::detail::adjustment_info& row = *c.adjustment;
    for (size_t k = 0; k < param_count(c); ++k) {
        const bool integer = row.params[k].kind == pixtune::detail::param_kind::integer;
        // Integers have a slot each, but every other kind is read from the one field number, so a
        // row can hold only one such parameter.
        words->push_back(integer ? std::to_string(s.args.params.ints[row.int_slot(k)])
                                 : float_word(s.args.params.number));
    }
}

}  // namespace

std::vector<std::string> planned_run_words(const std::vector<bound_step>& steps, bool chain, const batch_options& o) {
    std::vector<std::string> words;
    if (chain) words.push_back("chain");
    for (const bound_step& s : steps) add_step_words(s, &words);
    // The directory is a word of its own, which the parser takes unread, so a name beginning with
    // '-' survives the trip.
    words.insert(words.end(), {"--out-dir", o.out_dir});
    if (!o.format.empty()) words.insert(words.end(), {"--format", o.format});
    if (o.overwrite) words.push_back("--overwrite");
    if (o.output.strip) words.push_back("--strip");
    if (o.output.auto_orient) words.push_back("--auto-orient");
    if (o.output.quality_given) words.insert(words.end(), {"--quality", quality_word(o.output.quality)});
    if (o.output.compact) words.push_back("--compact");
    // Written in plain bytes, so no rounding to a unit is involved. A limit or timeout of 0 is
    // left out, as the parser would refuse it.
    if (o.max_memory) words.insert(words.end(), {"--max-memory", std::to_string(static_cast<uint64_t>(o.max_memory))});
    if (o.timeout > 0.0f) words.insert(words.end(), {"--timeout", float_word(o.timeout)});
    words.insert(words.end(), {"-j", "1", "--planned"});
    return words;
}

// Other options and plain words do not stop the scan, so --out-dir may stand after the inputs;
// "--" does stop it, and a later "-o" is then a file name.
bool is_batch_mode(int argc, char** argv) {
    for (int k = 0; k < argc; ++k) {
        const char* value = nullptr;
        const option opt = recognise(argv[k], &value);
        if (opt == option::end_of_options) return false;
        if (opt == option::out_dir) return true;
    }
    return false;
}

bool is_batch_option(const char* word) {
    const char* value = nullptr;
    const option opt = recognise(word, &value);
    if (opt == option::none || opt == option::out_dir || opt == option::end_of_options) return false;
    // "-j" joined to its value takes digits only: "-jam.png" is a name.
    if (value && word[1] == 'j') {
        // Only the "-jN" form reaches this loop; "--jobs=x" has '-' as its second character and
        // counts as an option whatever its value.
        for (const char* p = value; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
        }
    }
    return true;
}

// *value may be set even when the answer is false, as for "--jobs=4", so it means something only
// after true.
bool is_format_option(const char* word, const char** value) { return recognise(word, value) == option::format; }

// "JPEG" is stored as "jpeg", not shortened to "jpg". On a refusal *format keeps its old value.
bool parse_format(const char* value, std::string* format) {
    std::string f(value);
    for (char& ch : f) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (f != "png" && f != "jpg" && f != "jpeg" && f != "bmp") return false;
    *format = f;
    return true;
}

std::string bad_format(const char* value) { return std::string("--format must be png, jpg or bmp: '") + value + "'"; }

// For "10 200 --out-dir o" the answer is 2. A word that merely looks like an option, such as --red
// of a curve, is not recognised and so counts as a parameter, which leaves its meaning to the step
// parsers.
int words_before_options(int argc, char** argv, bool distributed) {
    int n = 0;
    for (const char* value = nullptr; n < argc && recognise(argv[n], &value, distributed) == option::none;) ++n;
    return n;
}

}  // namespace cli
