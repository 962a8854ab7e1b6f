// SPDX-License-Identifier: MIT
// The plan of a batch: the file each input is written to, or the reasons the
// whole batch is refused before any file is touched. A function of its
// arguments alone: it looks at the file system only through stat (outputs
// and inputs are compared by identity, so that links and "./a.png" count),
// prints nothing, ends nothing and uses no state of the tool, so that any
// host can plan a batch as the tool does.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct planned_job {
    std::string input;   // as given
    std::string output;  // in the output directory, under the input's result name
};

struct batch_plan {
    // One job an input, in the order given; run them only when accepted().
    std::vector<planned_job> jobs;
    // One line for each clash, as the tool prints it ("pixtune: a.png and
    // d/a.png would both be written to out/a.png"), names as given: a host
    // that prints them makes them printable first.
    std::vector<std::string> refusals;
    // An input that names no file (a path ending in '/', "." or ".."):
    // "input 'sub/' names no file", a usage error. Planning stops there:
    // the refusals found before it stand, nothing after it is looked at.
    std::string usage_error;

    bool accepted() const { return refusals.empty() && usage_error.empty(); }
};

// The result name of one input: its base name, with the extension replaced
// by format's when format is not empty. Empty when the input names no file.
std::string output_name(const std::string& input, const std::string& format);

// Plans the inputs into out_dir (not empty; it need not exist yet). format is
// empty (each result keeps its input's name) or a --format value in lower
// case without the dot. Refused: two inputs with one result, a result that
// is another input, and a result that is its own input unless overwrite.
batch_plan plan_batch(const std::vector<std::string>& inputs, const std::string& out_dir,
                      const std::string& format, bool overwrite);

}  // namespace cli
