// SPDX-License-Identifier: MIT
#include "batch_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "help.h"
#include "suggest.h"

namespace cli {

// Turns a whole command line into steps, options and planned jobs without running any of them. The
// first word picks a chain or a single adjustment, the words up to the first option become bound
// steps, and the rest goes to prepare_batch() with a task that can only check. Steps are appended
// to *out, so it should come in freshly made.
const char* const batch_usage = "pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...";

int plan_batch_command(int argc, char** argv, batch_command* out) {
    if (argc == 0) {
        std::fprintf(messages(), "pixtune: missing ADJUSTMENT\nusage: %s\n", batch_usage);
        return exit_usage;
    }
    const char* first = argv[0];
    if (first[0] == '-') {
        std::fprintf(messages(), "pixtune: unknown option '%s'\nusage: %s\n", printable(first).c_str(), batch_usage);
        return exit_usage;
    }
    const int count = words_before_options(argc - 1, argv + 1, true);
    std::string usage;
    if (std::strcmp(first, "chain") == 0) {
        if (!parse_steps(form::batch, count, argv + 1, &out->steps)) return exit_usage;
        out->chain = true;
        usage = chain_usage(form::batch);
    } else {
        const command* c = find_command(first);
        if (!c) {
            std::fprintf(messages(), "pixtune: unknown adjustment '%s'%s\nusage: %s\n", printable(first).c_str(),
                         did_you_mean(first).c_str(), batch_usage);
            return exit_usage;
        }
        bound_step step{c, arguments{}};
        if (!parse_parameters(*c, form::batch, count, argv + 1, &step.args)) return exit_usage;
        out->steps.push_back(std::move(step));
        usage = usage_line(*c, form::batch);
    }
    out->name = first;
    const std::vector<pixtune_mem_step> chain = chain_steps_of(out->steps);
    // The task borrows: its check refers to chain and its name to the characters of out->name, so
    // both must stay unchanged until prepare_batch() returns. run is null because planning never
    // calls a worker.
    const batch_task t{out->name.c_str(), usage,
                       [&chain] { return pixtune_mem_check_steps(chain.data(), chain.size(), call_record()); },
                       nullptr};
    // For "levels 10 200 --out-dir o a.png", count is 2, so three words are passed on, starting at
    // --out-dir.
    return prepare_batch(t, argc - 1 - count, argv + 1 + count, true, &out->options, &out->jobs);
}

}  // namespace cli
