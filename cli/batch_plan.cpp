// SPDX-License-Identifier: MIT
#include "batch_plan.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cli {
namespace {

// Adds a line for each result that already is one of the inputs (by
// identity, not by name): another input always, its own input without
// overwrite.
void refuse_outputs_replacing_inputs(const std::vector<std::string>& inputs, bool overwrite, batch_plan* plan) {
    // Keyed by device and inode, so links and different spellings of a path meet in one entry.
    // emplace keeps the first name given for a file, and the pointers stay valid as long as the
    // caller's inputs. An input that stat cannot reach is left out, not refused.
    std::map<std::pair<dev_t, ino_t>, const std::string*> input_files;
    for (const std::string& input : inputs) {
        struct stat st;
        if (stat(input.c_str(), &st) == 0) input_files.emplace(std::make_pair(st.st_dev, st.st_ino), &input);
    }
    for (const planned_job& j : plan->jobs) {
        struct stat st;
        // An output that stat cannot find replaces no input.
        if (stat(j.output.c_str(), &st) != 0) continue;
        const auto found = input_files.find(std::make_pair(st.st_dev, st.st_ino));
        if (found == input_files.end()) continue;
        struct stat own;
        // Asks about the job's own input afresh, because the map may hold another name of the same
        // file.
        const bool itself = stat(j.input.c_str(), &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino;
        if (!itself) {
            plan->refusals.push_back("pixtune: " + j.input + ": the output " + j.output + " is the input " +
                                     *found->second);
        } else if (!overwrite) {
            plan->refusals.push_back("pixtune: " + j.input + ": the output " + j.output +
                                     " is the input itself (--overwrite allows it)");
        }
    }
}

}  // namespace

// With format "jpg", "sub/a.b.png" gives "a.b.jpg": just the last extension goes.
std::string output_name(const std::string& input, const std::string& format) {
    const size_t slash = input.rfind('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return "";
    if (format.empty()) return base;
    const size_t dot = base.rfind('.');
    // A leading dot is part of the name, not an extension: ".raw" becomes ".raw.png".
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base + "." + format;
}

batch_plan plan_batch(const std::vector<std::string>& inputs, const std::string& out_dir,
                      const std::string& format, bool overwrite) {
    batch_plan plan;
    plan.jobs.reserve(inputs.size());
    // Adds the slash only where missing, so "out" and "out/" plan identical paths.
    const std::string dir = !out_dir.empty() && out_dir.back() == '/' ? out_dir : out_dir + "/";
    std::map<std::string, const std::string*> claimed;  // result path -> the input that writes it
    for (const std::string& input : inputs) {
        const std::string name = output_name(input, format);
        if (name.empty()) {
            plan.usage_error = "input '" + input + "' names no file";
            return plan;
        }
        planned_job j{input, dir + name};
        // With format "jpg", a.png and a.bmp both claim a.jpg. The first claimant stays in the
        // map, so a third clash names it again, and an input given twice clashes with itself. The
        // job is still added, keeping one per input.
        const auto [at, fresh] = claimed.emplace(j.output, &input);
        if (!fresh) plan.refusals.push_back("pixtune: " + *at->second + " and " + input + " would both be written to " + j.output);
        plan.jobs.push_back(std::move(j));
    }
    // Needs the complete job list, since an output may be an input that comes later.
    refuse_outputs_replacing_inputs(inputs, overwrite, &plan);
    return plan;
}

}  // namespace cli
