// SPDX-License-Identifier: MIT
// `pixtune chain`: the steps' words parsed into bound adjustments, checked
// and run by the library's chains (src/chain.h), in the one-file form or in
// batch mode.
//
// A step is an adjustment's name and exactly the parameters it takes alone:
// a fixed count of numbers, or for curves one POINTS word or the --red,
// --green and --blue pairs. So the words tell where each step ends without
// any separator, and a word where a step's name should be is either a name
// or a slip.
#include "chain_command.h"

#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "help.h"
#include "one_file.h"
#include "suggest.h"

namespace cli {
namespace {

using chain_step = pixtune_mem_step;

bool is_curve_option(const char* word) {
    return std::strcmp(word, "--red") == 0 || std::strcmp(word, "--green") == 0 || std::strcmp(word, "--blue") == 0;
}

// How many of the words from argv[at] on are c's parameters. A name of an
// adjustment ends a step early, so that a missing number is reported as
// missing rather than as a name that does not parse.
int parameter_words(const command& c, int argc, char** argv, int at) {
    int n = 0;
    if (c.words) {
        // curves: one POINTS word, or option-and-POINTS pairs.
        if (at < argc && !is_curve_option(argv[at])) return 1;
        while (at + n < argc && is_curve_option(argv[at + n])) n += at + n + 1 < argc ? 2 : 1;
        return n;
    }
    const int wanted = static_cast<int>(param_count(c));
    while (n < wanted && at + n < argc && !find_command(argv[at + n]) && std::strcmp(argv[at + n], "chain") != 0) ++n;
    return n;
}

bool is_number(const char* word) {
    float ignored = 0.0f;
    return parse_float(word, &ignored);
}

}  // namespace

chain_step chain_step_of(const bound_step& s) { return s.args.step(s.cmd->adjustment->name); }

std::vector<chain_step> chain_steps_of(const std::vector<bound_step>& steps) {
    std::vector<chain_step> chain;
    chain.reserve(steps.size());
    for (const bound_step& s : steps) chain.push_back(chain_step_of(s));
    return chain;
}

bool parse_steps(form f, int argc, char** argv, std::vector<bound_step>* steps) {
    if (argc == 0) {
        chain_usage_error(f, "missing STEP: an adjustment and its parameters");
        return false;
    }
    for (int at = 0, number = 1; at < argc; ++number) {
        const char* name = argv[at];
        if (std::strcmp(name, "chain") == 0) {
            chain_usage_error(f, "step " + std::to_string(number) + ": a chain cannot be a step of a chain");
            return false;
        }
        const command* c = find_command(name);
        if (!c) {
            // A number where a name should be is one too many for the step
            // before it.
            if (!steps->empty() && is_number(name)) {
                usage_error(*steps->back().cmd, where(f, number - 1), std::string("extra argument '") + name + "'");
            } else {
                chain_usage_error(f, "step " + std::to_string(number) + ": unknown adjustment '" + name + "'" +
                                         did_you_mean(name));
            }
            return false;
        }
        ++at;
        const int n = parameter_words(*c, argc, argv, at);
        bound_step step{c, arguments{}};
        if (!parse_parameters(*c, where(f, number), n, argv + at, &step.args)) return false;
        at += n;
        steps->push_back(std::move(step));
    }
    return true;
}

int run_chain_command(int argc, char** argv) {
    if (argc > 0 && is_help_word(argv[0])) {
        print_chain_help(stdout);
        return exit_ok;
    }
    std::vector<bound_step> steps;
    if (is_batch_mode(argc, argv)) {
        const int count = words_before_options(argc, argv);
        if (!parse_steps(form::batch, count, argv, &steps)) return exit_usage;
        const std::vector<chain_step> chain = chain_steps_of(steps);
        const batch_task t{"chain", chain_usage_batch,
                           [&chain] { return pixtune_mem_check_steps(chain.data(), chain.size(), call_record()); },
                           [&chain](const char* in, const char* out, const pixtune_mem_run_options& options) {
                               return pixtune_mem_run_file("chain", in, out, chain.data(), chain.size(), &options,
                                                           call_record());
                           }};
        return run_batch(t, argc - count, argv + count);
    }
    const usage_reporter report = [](form f, const std::string& what) { return chain_usage_error(f, what); };
    one_file_words w;
    if (split_one_file_words(argc, argv, report, &w) != exit_ok) return exit_usage;
    if (!parse_steps(form::one_file, static_cast<int>(w.rest.size()), w.rest.data(), &steps)) return exit_usage;
    const std::vector<chain_step> chain = chain_steps_of(steps);
    // The steps are checked before the input is read, as in batch mode, but
    // a refusal here is the library's, as for one adjustment: exit 1.
    return run_one_file(
        "chain", w, report,
        [&chain](const char* in, const char* out, const pixtune_mem_run_options& options) {
            return pixtune_mem_run_file("chain", in, out, chain.data(), chain.size(), &options, call_record());
        },
        [&chain] { return pixtune_mem_check_steps(chain.data(), chain.size(), call_record()); });
}

}  // namespace cli
