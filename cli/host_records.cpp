// SPDX-License-Identifier: MIT
#include "host_records.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adjustments.h"
#include "batch.h"
#include "batch_command.h"
#include "batch_plan.h"
#include "batch_words.h"
#include "chain_command.h"
#include "commands.h"
#include "progress_line.h"
#include "pixtune.h"
#include "stop_signals.h"
#include "system_reason.h"

namespace cli {
namespace {

using namespace pixtune::detail;

// Answers a host program's questions about batches as NUL-terminated fields on standard output.
// `run_host_records` writes the version, hands the remaining words to the verb's handler and
// flushes at the end; a handler checks its words, calls the tool's own planner or parser and
// writes the result through `field`. Messages those parsers would print are caught by `collected`
// and become a field of the answer. A call the host got wrong goes to standard error with
// `exit_usage`, while an error in the user's batch words is an ordinary answer with `exit_ok`.
// `step_fields` and `planned_words` are two ends of one format, so a change to one needs the same
// change in the other.
void field(const std::string& text) {
    // Written by length, with the NUL added after it. An empty value is still one NUL byte, so the
    // reader's count of fields stays right: key "format" with no value is "format", NUL, NUL.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\0', stdout);
}

void field(const char* key, const std::string& value) {
    field(key);
    field(value);
}

// A float as the digits of its exact value as a double: read back as a
// double, it is the same number, and as a float the same float.
std::string exact(float value) {
    // 17 significant digits are enough to restore any finite double: 1.1f gives
    // 1.1000000238418579. The longest such text, with sign, point and a three-digit exponent, is
    // 24 characters, well within the buffer.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(value));
    return text;
}

// The values 0, 128, 255 become "0,128,255" and an empty list becomes ""; `ints_of` reads both
// back.
std::string joined(const std::vector<int>& values) {
    std::string out;
    for (size_t k = 0; k < values.size(); ++k) out += (k ? "," : "") + std::to_string(values[k]);
    return out;
}

const char* flag(bool value) { return value ? "1" : "0"; }

// The tool's usage lines name it; the distributed batch's name its command.
std::string for_the_module(const std::string& text) {
    // A usage line is renamed only where it starts a line: "usage: pixtune invert ..." becomes
    // "usage: python3 -m pixtune batch invert ...".
    static const std::string tool = "usage: pixtune ";
    static const std::string module = "usage: python3 -m pixtune batch ";
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(tool, at)) != std::string::npos; at = found + tool.size()) {
        // A match in the middle of a line may be a user's word echoed in a message, so it is
        // copied unchanged. `continue` still runs the loop's step, which moves `at` past the
        // match, so the copy must include the match itself.
        if (found != 0 && text[found - 1] != '\n') {
            out.append(text, at, found + tool.size() - at);
            continue;
        }
        out.append(text, at, found - at);
        out += module;
    }
    // Copies what follows the last match, or the whole text when there was none.
    out.append(text, at, std::string::npos);
    return out;
}

// What the tool's parsers write to messages() while it lives.
class collected {
public:
    // The redirection starts only if the stream opened. Callers must check `ok()` before parsing,
    // or the messages would go to the usual place, and before `text()`, which needs the stream.
    collected() : file_(open_memstream(&text_, &size_)) {
        if (file_) to_ = new messages_to(file_);
    }
    // The order matters: the redirection ends before its stream is closed, and the buffer is freed
    // only after `fclose`, which may still write to it.
    ~collected() {
        delete to_;
        if (file_) std::fclose(file_);
        std::free(text_);
    }
    collected(const collected&) = delete;
    collected& operator=(const collected&) = delete;
    bool ok() const { return file_ != nullptr; }
    std::string text() {
        // A memory stream brings `text_` and `size_` up to date only on a flush or close, so
        // without this they could be stale. The text is returned as a copy because the buffer dies
        // with this object.
        std::fflush(file_);
        return std::string(text_ ? text_ : "", size_);
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    // Must stay declared after `text_` and `size_`: members are initialised in declaration order,
    // and their initialisers must not run after `open_memstream` has been given their addresses.
    FILE* file_;
    messages_to* to_ = nullptr;
};

// A step as the host takes it: the library's name, then each parameter of
// the export in the header's order, by its kind: "int", "float" (the
// digits of its exact value) or "ints" (curve points, comma-joined).
void step_fields(const bound_step& s) {
    const adjustment_info& info = *s.cmd->adjustment;
    const op_params& p = s.args.params;
    field("step", info.name);
    // One key and value per parameter, in the table's order. A step with parameters 16 235 1.1,
    // two integers and a number, gives int 16, int 235, float 1.1000000238418579. Integers are
    // found through `int_slot`, while `op_params` is read for a single `number`.
    for (size_t k = 0; k < info.param_count(); ++k) {
        switch (info.params[k].kind) {
            case param_kind::integer: field("int", std::to_string(p.ints[info.int_slot(k)])); break;
            case param_kind::number: field("float", exact(p.number)); break;
            case param_kind::curve_count: field("int", std::to_string(s.args.curve.count)); break;
            case param_kind::curve_mode: field("int", std::to_string(s.args.curve.per_channel)); break;
            case param_kind::curve_xs: field("ints", joined(s.args.curve.xs)); break;
            case param_kind::curve_ys: field("ints", joined(s.args.curve.ys)); break;
        }
    }
}

// Three fields per job: the key, the input, the output. Paths are written byte for byte, since the
// host must open exactly these files.
void job_fields(const std::vector<planned_job>& jobs) {
    for (const planned_job& j : jobs) {
        field("job");
        field(j.input);
        field(j.output);
    }
}

// The options, each "key" then its value; "" for one not given.
void option_fields(const batch_options& o) {
    // The fields come in a fixed order, and all of them are written even when unset. For workers,
    // memory and timeout, zero stands for "not given" and is sent as an empty value.
    field("out_dir", o.out_dir);
    field("format", o.format);
    field("workers", o.jobs ? std::to_string(o.jobs) : "");
    field("scheduler", o.scheduler);
    // The width of `rlim_t` depends on the platform, so it is widened to a fixed type before
    // printing.
    field("max_memory", o.max_memory ? std::to_string(static_cast<unsigned long long>(o.max_memory)) : "");
    field("timeout", o.timeout > 0.0f ? exact(o.timeout) : "");
    field("overwrite", flag(o.overwrite));
    field("strip", flag(o.output.strip));
    field("auto_orient", flag(o.output.auto_orient));
    field("quality", quality_word(o.output.quality));
    field("compact", flag(o.output.compact));
    field("quiet", flag(o.output.quiet));
    field("verbose", flag(o.verbose));
}

// Writes to standard error directly, not to `messages()`, so the host's own mistake never mixes
// with the answer's fields. Returning the exit code lets callers report and return in one
// statement.
int misuse(const char* verb, const std::string& what) {
    std::fprintf(stderr, "pixtune %s %s: %s\n", host_records_option, verb, what.c_str());
    return exit_usage;
}

int plan_command(int argc, char** argv) {
    batch_command planned;
    int code = 0;
    std::string messages;
    {
        // The block limits the redirection to the planning call; the text has to be taken before
        // `said` is destroyed at its end.
        collected said;
        if (!said.ok()) return misuse("plan-command", "out of memory");
        code = plan_batch_command(argc, argv, &planned);
        messages = for_the_module(said.text());
    }
    field("code", std::to_string(code));
    field("messages", messages);
    // A refused command is still a complete answer: the host reads the planner's code from the
    // "code" field, and the exit status says only that the tool replied.
    if (code != exit_ok) return exit_ok;
    field("name", planned.name);
    field("chain", flag(planned.chain));
    for (const bound_step& s : planned.steps) step_fields(s);
    option_fields(planned.options);
    job_fields(planned.jobs);
    return exit_ok;
}

// The inputs come on standard input, each ended by a NUL byte: a host's
// list may be longer than a command line.
int plan(int argc, char** argv) {
    if (argc != 3) return misuse("plan", "FORMAT OVERWRITE OUT_DIR, the inputs on standard input");
    std::vector<std::string> inputs;
    std::string name;
    // `c` is an int so that EOF stays distinct from byte 255, which may occur in a file name.
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != 0) {
            name += static_cast<char>(c);
            continue;
        }
        inputs.push_back(name);
        name.clear();
    }
    // Bytes left after the last NUL mean the list was cut short. It is refused, because a
    // shortened name could otherwise be planned as a different file.
    if (!name.empty() || std::ferror(stdin)) return misuse("plan", "an input not ended by a NUL byte");
    // The planner takes the directory before the format, unlike the verb's words, hence the
    // crossed indexes.
    const batch_plan p = plan_batch(inputs, argv[2], argv[0], std::strcmp(argv[1], "1") == 0);
    job_fields(p.jobs);
    // Refusals are text for people and may quote file names, so control bytes are replaced.
    for (const std::string& line : p.refusals) field("refusal", printable(line));
    field("usage_error", p.usage_error);
    return exit_ok;
}

// The batch task of that name ("invert", "chain"), for messages alone.
bool task_named(const std::string& name, batch_task* t) {
    // "chain" is not in the table of adjustments, so a null `c` means the chain here and an
    // unknown name only after the next check.
    const command* c = name == "chain" ? nullptr : find_command(name.c_str());
    if (name != "chain" && !c) return false;
    const std::string usage = c ? usage_line(*c, form::batch) : std::string(chain_usage(form::batch));
    *t = batch_task{c ? c->name : "chain", usage, nullptr, nullptr};
    return true;
}

int parse_options(int argc, char** argv) {
    batch_task t{nullptr, "", nullptr, nullptr};
    if (argc < 1 || !task_named(argv[0], &t)) return misuse("parse-options", "NAME WORD...");
    batch_options o;
    int code = 0;
    std::string messages;
    {
        // As in `plan_command`, the parser's messages are collected within this block only.
        collected said;
        if (!said.ok()) return misuse("parse-options", "out of memory");
        code = parse_option_words(t, argc - 1, argv + 1, &o);
        messages = for_the_module(said.text());
    }
    field("messages", messages);
    // No code is written for this verb: the host recognises refused words by the messages arriving
    // without option fields after them.
    if (code == exit_ok) option_fields(o);
    return exit_ok;
}

// Accepts the whole text or nothing, with both limits included; `*out` is left alone on failure.
bool int_of(const char* text, long long low, long long high, long long* out) {
    char* end = nullptr;
    // `strtoll` sets errno on overflow but does not clear it on success, so an old value would
    // make a good number look bad.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || value < low || value > high) return false;
    *out = value;
    return true;
}

bool int_of(const char* text, int* out) {
    long long value = 0;
    // The range is checked before narrowing, so 2147483648 is refused and does not wrap to a
    // negative number.
    if (!int_of(text, INT32_MIN, INT32_MAX, &value)) return false;
    *out = static_cast<int>(value);
    return true;
}

bool float_of(const char* text, float* out) {
    char* end = nullptr;
    // Parsed as a double and then narrowed, which undoes `exact`: its digits give back the same
    // float.
    const double value = std::strtod(text, &end);
    if (end == text || *end) return false;
    *out = static_cast<float>(value);
    return true;
}

bool ints_of(const char* text, std::vector<int>* out) {
    out->clear();
    std::string all(text);
    // Empty text is a valid empty list. The `<=` lets a trailing comma count as one more, empty
    // item: in "1," the second pass starts at 2, the text's size, and `int_of` refuses "". For
    // "5,7" the position goes 0, 2, 4 and the loop ends.
    for (size_t at = 0; !all.empty() && at <= all.size();) {
        const size_t comma = std::min(all.find(',', at), all.size());
        int value = 0;
        if (!int_of(all.substr(at, comma - at).c_str(), &value)) return false;
        out->push_back(value);
        at = comma + 1;
    }
    return true;
}

// CHAIN OUT_DIR FORMAT OVERWRITE STRIP AUTO_ORIENT QUALITY COMPACT
// MAX_MEMORY TIMEOUT, then each step as NAME COUNT ARG... (as step_fields
// gives them; "" for an option not given).
// The tool's command for the library's name of an adjustment ("white_balance").
const command* command_of_library_name(const char* name) {
    // Compares with the library's name, which `step_fields` sends, and not the subcommand's
    // spelling. The result points into `adjustments` and is not the caller's to free.
    for (const command& c : adjustments)
        if (std::strcmp(c.adjustment->name, name) == 0) return &c;
    return nullptr;
}

int planned_words(int argc, char** argv) {
    // Words 0 to 9 are the options, found by position alone, so the first step's name is at index
    // 10.
    constexpr int options = 10;
    if (argc < options) return misuse("planned-words", "CHAIN OPTIONS... STEPS...");
    batch_options o;
    o.out_dir = argv[1];
    o.format = argv[2];
    o.overwrite = std::strcmp(argv[3], "1") == 0;
    o.output.strip = std::strcmp(argv[4], "1") == 0;
    o.output.auto_orient = std::strcmp(argv[5], "1") == 0;
    o.output.quality_given = true;
    o.output.compact = std::strcmp(argv[7], "1") == 0;
    long long memory = 0;
    // An empty memory or timeout word means "not given" and leaves the default, which is why those
    // two are tested for a first character. The quality word is parsed in every case.
    if (!quality_of_word(argv[6], &o.output.quality) || (*argv[8] && !int_of(argv[8], 1, INT64_MAX, &memory)) ||
        (*argv[9] && !float_of(argv[9], &o.timeout)))
        return misuse("planned-words", "a bad option value");
    o.max_memory = static_cast<rlim_t>(memory);
    std::vector<bound_step> steps;
    for (int at = options; at < argc;) {
        const command* c = command_of_library_name(argv[at]);
        const adjustment_info* info = c ? c->adjustment : nullptr;
        long long count = 0;
        // The tests depend on their order: `info` is used only once `c` is known, and the count
        // word is read only if it exists. Capping the count at `argc` keeps the later int sums and
        // casts in range. With 15 words, a step at 10 with three parameters ends at exactly 15 and
        // is accepted.
        if (!c || at + 1 >= argc || !int_of(argv[at + 1], 0, argc, &count) ||
            static_cast<size_t>(count) != info->param_count() || at + 2 + count > argc)
            return misuse("planned-words", std::string("a bad step at '") + printable(argv[at]) + "'");
        bound_step step{c, arguments{}};
        bool ok = true;
        // Reads the parameters in the order `step_fields` writes them, putting each in the place
        // that function takes it from, and stops at the first bad one.
        for (size_t k = 0; k < info->param_count() && ok; ++k) {
            const char* arg = argv[at + 2 + static_cast<int>(k)];
            switch (info->params[k].kind) {
                case param_kind::integer: ok = int_of(arg, &step.args.params.ints[info->int_slot(k)]); break;
                case param_kind::number: ok = float_of(arg, &step.args.params.number); break;
                case param_kind::curve_count: ok = int_of(arg, &step.args.curve.count); break;
                case param_kind::curve_mode: ok = int_of(arg, &step.args.curve.per_channel); break;
                case param_kind::curve_xs: ok = ints_of(arg, &step.args.curve.xs); break;
                case param_kind::curve_ys: ok = ints_of(arg, &step.args.curve.ys); break;
            }
        }
        if (!ok) return misuse("planned-words", std::string("a bad parameter of ") + info->name);
        steps.push_back(std::move(step));
        // Skips the name, the count and the parameters, to land on the next step's name or the
        // end.
        at += 2 + static_cast<int>(count);
    }
    for (const std::string& word : cli::planned_run_words(steps, std::strcmp(argv[0], "1") == 0, o)) field("word", word);
    return exit_ok;
}

int system_reason(int argc, char** argv) {
    int after = 0;
    if (argc != 4 || !int_of(argv[3], &after)) return misuse("system-reason", "MESSAGE IN OUT ERRNO");
    call_errno after_call;
    // errno is set directly before `taken()`, with no call between them that could change it.
    errno = after;
    after_call.taken();
    const int error = system_errno(argv[0], argv[1], argv[2], after_call);
    field("errno", std::to_string(error));
    field("message", with_system_reason(argv[0], error));
    return exit_ok;
}

// DONE FAILED TOTAL ELAPSED_MS: the batch's progress line at that point.
int progress_line(int argc, char** argv) {
    long long done = 0, failed = 0, total = 0, elapsed = 0;
    // Each number sets a limit for a later one, so the order of the tests matters: failed may not
    // exceed done, and total may not be below it. 5 2 4 is refused because total 4 is less than
    // done 5. None can be negative, so the casts to `size_t` keep their values.
    if (argc != 4 || !int_of(argv[0], 0, INT64_MAX, &done) || !int_of(argv[1], 0, done, &failed) ||
        !int_of(argv[2], done, INT64_MAX, &total) || !int_of(argv[3], 0, INT64_MAX, &elapsed))
        return misuse("progress-line", "DONE FAILED TOTAL ELAPSED_MS");
    field("line", progress_text(static_cast<size_t>(done), static_cast<size_t>(failed), static_cast<size_t>(total),
                                elapsed));
    return exit_ok;
}

}  // namespace

int run_host_records(int argc, char** argv) {
    if (argc < 1) return misuse("", "VERB WORD...");
    const std::string verb = argv[0];
    // Drops the verb, so in every handler `argv[0]` is the first word after it.
    --argc;
    ++argv;
    // First, whose answer it is: a host asks the tool of its own version.
    field("version", PIXTUNE_VERSION_STRING);
    int code = exit_usage;
    if (verb == "plan-command") {
        code = plan_command(argc, argv);
    } else if (verb == "plan") {
        code = plan(argc, argv);
    } else if (verb == "parse-options") {
        code = parse_options(argc, argv);
    } else if (verb == "planned-words") {
        code = planned_words(argc, argv);
    } else if (verb == "make-out-dir" && argc == 1) {
        // A directory that could not be made is reported in the "line" field, not by the exit
        // code. A wrong number of words fails the condition above and ends in the last branch,
        // like an unknown verb.
        field("line", make_out_dir(argv[0]));
        code = exit_ok;
    } else if (verb == "stop-signals" && argc == 0) {
        for (const int signo : stop_signals) field("signal", std::to_string(signo));
        code = exit_ok;
    } else if (verb == "progress-line") {
        code = progress_line(argc, argv);
    } else if (verb == "system-reason") {
        code = system_reason(argc, argv);
    } else {
        return misuse(verb.c_str(), "unknown verb or words");
    }
    // Output is buffered, so a closed pipe or full disk may show up only here. The host must not
    // take a cut-off answer as complete, so this failure replaces the handler's code.
    if (std::fflush(stdout) != 0) return exit_failed;
    return code;
}

}  // namespace cli
