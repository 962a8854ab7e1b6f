// SPDX-License-Identifier: MIT
// Batch mode:
//
//   pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [--format png|jpg|bmp]
//           [-j N] [--max-memory SIZE] [--timeout SECONDS] [--overwrite]
//           [--strip] [--auto-orient] [--quality N] [--compact] [--quiet] [--] IN...
//   pixtune chain STEP... --out-dir DIR [OPTIONS] [--] IN...
//   pixtune ... --out-dir DIR [OPTIONS] --planned < PAIRS
//
// --planned is how a host that made the plan with this planner (the
// distributed batch) has a chunk of it run here, each file in a process of
// its own under the limits: the (input, output) pairs come NUL-terminated
// on standard input, are planned again here and run only when each output
// is this plan's.
//
// Every input is adjusted into DIR under its own base name (with the chosen
// extension when --format is given). Each file runs in a worker process of
// its own: the library keeps one error text per process, so processes, unlike
// threads, can each report their own failure, and a file that brings a worker
// down takes only itself with it. The parent parses the parameters once,
// checks them once on a one-pixel image, plans every output and refuses
// clashes before any file is touched; a worker only runs the task (one
// adjustment's library call, or a chain) with the parsed values. The words
// (batch_words.cpp), the plan (batch_plan.cpp) and the worker pool
// (worker_pool.cpp) are each a unit of their own; this one joins them.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "batch_plan.h"
#include "batch_words.h"
#include "chain_command.h"
#include "pixtune_mem.h"
#include "worker_pool.h"

namespace cli {
namespace {

// mkdir -p: creates the directory and any missing parents.
bool make_directories(const std::string& path, std::string* why) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "not a directory";
        return false;
    }
    return true;
}

}  // namespace

int prepare_batch(const batch_task& t, int argc, char** argv, bool distributed, batch_options* o,
                  std::vector<planned_job>* jobs) {
    if (parse_options(t, argc, argv, o, distributed) != exit_ok) return exit_usage;
    if (o->planned && read_planned_pairs(t, stdin, o) != exit_ok) return exit_usage;
    // A parameter the library refuses would fail every file alike: it is
    // refused once, as a slip of the command line, before any is read.
    if (!t.check()) {
        std::fprintf(messages(), "pixtune: %s\n", call_message());
        return exit_usage;
    }

    batch_plan plan = plan_batch(o->inputs, o->out_dir, o->format, o->overwrite);
    for (const std::string& line : plan.refusals) std::fprintf(messages(), "%s\n", printable(line).c_str());
    if (!plan.usage_error.empty()) return refuse(t, plan.usage_error);
    if (!plan.accepted()) return exit_usage;
    // A plan made elsewhere runs only as this planner makes it: no result
    // is written under a name of the host's own.
    for (size_t k = 0; k < o->planned_outputs.size(); ++k) {
        if (o->planned_outputs[k] != plan.jobs[k].output) {
            return refuse(t, "--planned: the output of " + o->inputs[k] + " is " + plan.jobs[k].output + ", not " +
                                 o->planned_outputs[k]);
        }
    }
    *jobs = std::move(plan.jobs);
    return exit_ok;
}

std::string make_out_dir(const std::string& out_dir) {
    std::string why;
    if (make_directories(out_dir, &why)) return "";
    return "pixtune: cannot create directory " + printable(out_dir) + ": " + printable(why);
}

int run_batch(const batch_task& t, int argc, char** argv) {
    batch_options o;
    std::vector<planned_job> jobs;
    if (prepare_batch(t, argc, argv, false, &o, &jobs) != exit_ok) return exit_usage;
    const std::string refused = make_out_dir(o.out_dir);
    if (!refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return exit_failed;
    }
    return run_workers(t, o, jobs);
}

int run_batch(const command& c, int argc, char** argv) {
    const int nparams = words_before_options(argc, argv);
    bound_step step{&c, arguments{}};
    if (!parse_parameters(c, form::batch, nparams, argv, &step.args)) return exit_usage;
    const pixtune_mem_step as_step = chain_step_of(step);
    const batch_task t{c.name, usage_line(c, form::batch),
                       [&as_step] { return pixtune_mem_check_steps(&as_step, 1, call_record()); },
                       [&step](const char* in, const char* out, const pixtune_mem_run_options& options) {
                           return run_command(*step.cmd, in, out, step.args, options);
                       }};
    return run_batch(t, argc - nparams, argv + nparams);
}

}  // namespace cli
