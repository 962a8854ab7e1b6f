// SPDX-License-Identifier: MIT
// The plan of a batch as a function: inputs, output directory, format and
// --overwrite in; the jobs, or the lines and the usage error that refuse
// them, out. Each case builds a small tree first, since outputs are
// compared with inputs by identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_plan.h"
#include "fixture.h"

namespace {

// "@" in a case's paths and lines stands for the case's directory.
std::string rooted(const std::string& text, const std::string& root) {
    // Goes through the text once and never looks again at what it inserted, so an '@' in the root
    // itself does no harm. With root /tmp/t, "@/a.png" becomes "/tmp/t/a.png".
    std::string out;
    for (char ch : text) {
        if (ch == '@')
            out += root;
        else
            out += ch;
    }
    return out;
}

// Builds one entry of a case's tree: "f NAME" a file, "d NAME" a directory,
// "s TARGET NAME" a symbolic link, "h TARGET NAME" a hard link.
bool make_entry(const std::string& entry, const std::string& root) {
    // An entry needs at least its kind and one more character, as substr(2) throws on anything
    // shorter.
    const char kind = entry[0];
    const std::string rest = entry.substr(2);
    // The first space ends the first word, so a link's target cannot contain one. Without a space,
    // find returns npos and the first word is all the rest.
    const size_t space = rest.find(' ');
    const std::string first = rest.substr(0, space);
    const std::string second = space == std::string::npos ? "" : rest.substr(space + 1);
    // The path to create: the first word for a file or directory, the second for a link, whose
    // first word is its target.
    const std::string at = root + "/" + (kind == 'f' || kind == 'd' ? first : second);
    switch (kind) {
        case 'f': {
            // O_EXCL makes a name listed twice in one tree an error instead of a silent reuse.
            const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && write(fd, "BM", 2) == 2 && close(fd) == 0;
        }
        // Makes one level only, so a tree lists a directory before whatever goes inside it.
        case 'd': return mkdir(at.c_str(), 0755) == 0;
        // The target is stored as written, without the root, and is resolved from the link's own
        // directory: "s ../c.png out/a.png" leads from out/ back up to c.png.
        case 's': return symlink(first.c_str(), at.c_str()) == 0;
        // Here both paths take the root, because link() resolves its target at once; that file
        // must already have been made.
        case 'h': return link((root + "/" + first).c_str(), at.c_str()) == 0;
        default: return false;
    }
}

// One batch and what planning must answer. A case expects acceptance when refusals and usage_error
// are both empty; both may also be filled, when a clash is found before an input that names no
// file.
struct plan_case {
    const char* what;
    std::vector<std::string> tree;
    std::vector<std::string> inputs;
    std::string out_dir;
    std::string format;
    // Lifts only the refusal of an output that is its own input; an output that is a different
    // input stays refused.
    bool overwrite;
    std::vector<std::string> outputs;   // when accepted: one per input
    std::vector<std::string> refusals;  // when refused
    std::string usage_error;
};

// The order of the refusal lines is part of the expectation. Name clashes come first, each told
// against the first input that took the name: three inputs called a.png give d1 with d2 and d1
// with d3, not d2 with d3. Identity clashes follow in input order. In the last case planning stops
// at "@/x/.", so the b.png after it, which would be its own output, gets no line.
const plan_case cases[] = {
    {"distinct names keep their own", {"f a.png", "f b.bmp"}, {"@/a.png", "@/b.bmp"}, "@/out", "", false,
     {"@/out/a.png", "@/out/b.bmp"}, {}, ""},
    {"a slash after the directory is not doubled", {"f a.png"}, {"@/a.png"}, "@/out/", "", false,
     {"@/out/a.png"}, {}, ""},
    {"a deeper input keeps its base name", {}, {"@/x/y/b.jpg"}, "@/out", "", false, {"@/out/b.jpg"}, {}, ""},
    {"inputs that do not exist are planned: their workers fail", {}, {"@/missing.png"}, "@/out", "", false,
     {"@/out/missing.png"}, {}, ""},
    {"the format replaces the last extension, or adds one", {}, {"@/a.png", "@/many.dots.png", "@/noext", "@/.hidden"},
     "@/o", "bmp", false, {"@/o/a.bmp", "@/o/many.dots.bmp", "@/o/noext.bmp", "@/o/.hidden.bmp"}, {}, ""},
    {"one base name in two directories",
     {"d d1", "d d2", "d d3", "f d1/a.png", "f d2/a.png", "f d3/a.png"},
     {"@/d1/a.png", "@/d2/a.png", "@/d3/a.png"}, "@/out", "", false, {},
     {"pixtune: @/d1/a.png and @/d2/a.png would both be written to @/out/a.png",
      "pixtune: @/d1/a.png and @/d3/a.png would both be written to @/out/a.png"},
     ""},
    {"the format makes two names one", {"f a.png", "f a.bmp"}, {"@/a.png", "@/a.bmp"}, "@/out", "jpg", false, {},
     {"pixtune: @/a.png and @/a.bmp would both be written to @/out/a.jpg"}, ""},
    {"names are compared as given: ./a.png and a.png are two names", {}, {"@/./a.png", "@/a.png"}, "@/out", "",
     false, {}, {"pixtune: @/./a.png and @/a.png would both be written to @/out/a.png"}, ""},
    {"the result is its own input", {"f a.png"}, {"@/a.png"}, "@", "", false, {},
     {"pixtune: @/a.png: the output @/a.png is the input itself (--overwrite allows it)"}, ""},
    {"its own input, with --overwrite", {"f a.png"}, {"@/a.png"}, "@", "", true, {"@/a.png"}, {}, ""},
    {"its own input through a link to the directory", {"d src", "f src/a.png", "s src link"}, {"@/src/a.png"},
     "@/link", "", false, {},
     {"pixtune: @/src/a.png: the output @/link/a.png is the input itself (--overwrite allows it)"}, ""},
    {"a hard link to its own input is the input itself", {"d in", "d out", "f in/a.png", "h in/a.png out/a.png"},
     {"@/in/a.png"}, "@/out", "", false, {},
     {"pixtune: @/in/a.png: the output @/out/a.png is the input itself (--overwrite allows it)"}, ""},
    {"a result that is another input, through a link, even with --overwrite",
     {"d src", "d out", "f src/a.png", "f c.png", "s ../c.png out/a.png"}, {"@/src/a.png", "@/c.png"}, "@/out", "",
     true, {}, {"pixtune: @/src/a.png: the output @/out/a.png is the input @/c.png"}, ""},
    {"two inputs on one result that is one of them: the names first, then the identities",
     {"d src", "d out", "f src/a.png", "f out/a.bmp"}, {"@/src/a.png", "@/out/a.bmp"}, "@/out", "bmp", false, {},
     {"pixtune: @/src/a.png and @/out/a.bmp would both be written to @/out/a.bmp",
      "pixtune: @/src/a.png: the output @/out/a.bmp is the input @/out/a.bmp",
      "pixtune: @/out/a.bmp: the output @/out/a.bmp is the input itself (--overwrite allows it)"},
     ""},
    {"a result name that links to another input", {"d in", "d out", "f c.png", "f in/b.png", "s ../c.png out/b.png"},
     {"@/in/b.png", "@/c.png"}, "@/out", "", false, {},
     {"pixtune: @/in/b.png: the output @/out/b.png is the input @/c.png"}, ""},
    {"name clashes come before identity clashes",
     {"d d1", "d d2", "f d1/a.png", "f d2/a.png", "f b.png"}, {"@/d1/a.png", "@/d2/a.png", "@/b.png"}, "@", "",
     false, {},
     {"pixtune: @/d1/a.png and @/d2/a.png would both be written to @/a.png",
      "pixtune: @/b.png: the output @/b.png is the input itself (--overwrite allows it)"},
     ""},
    {"an input ending in / names no file", {"d sub"}, {"@/a.png", "@/sub/"}, "@/out", "", false, {}, {},
     "input '@/sub/' names no file"},
    {"'..' names no file", {}, {"@/.."}, "@/out", "png", false, {}, {}, "input '@/..' names no file"},
    {"a clash before an input that names no file stands; nothing after it is looked at",
     {"d d1", "d d2", "f d1/a.png", "f d2/a.png", "f b.png"}, {"@/d1/a.png", "@/d2/a.png", "@/x/.", "@/b.png"},
     "@", "", false, {}, {"pixtune: @/d1/a.png and @/d2/a.png would both be written to @/a.png"},
     "input '@/x/.' names no file"},
};

TEST(BatchPlan, MapsInputsToJobsOrRefusals) {
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no file or link of an earlier tree can turn up as an
        // identity.
        fixture::temp_dir dir;
        const std::string& root = dir.root();
        // Fatal, since a half-built tree would test a different case; it ends the whole test, not
        // just this case.
        for (const std::string& entry : c.tree) ASSERT_TRUE(make_entry(entry, root)) << entry;
        std::vector<std::string> inputs;
        for (const std::string& input : c.inputs) inputs.push_back(rooted(input, root));

        // Taken after the tree is built and before planning, so a difference can only come from
        // plan_batch.
        const std::vector<std::string> before = dir.entries();

        const cli::batch_plan plan = cli::plan_batch(inputs, rooted(c.out_dir, root), c.format, c.overwrite);

        EXPECT_EQ(dir.entries(), before) << "planning touched the tree";

        std::vector<std::string> refusals;
        for (const std::string& line : c.refusals) refusals.push_back(rooted(line, root));
        // Compares whole vectors, so a missing, extra or reordered line fails.
        EXPECT_EQ(plan.refusals, refusals);
        EXPECT_EQ(plan.usage_error, rooted(c.usage_error, root));
        // The expected answer is derived from the case's own lists, which ties accepted() to the
        // absence of both refusals and a usage error.
        EXPECT_EQ(plan.accepted(), c.refusals.empty() && c.usage_error.empty());
        // A refused plan has no outputs to compare, and its jobs are not looked at.
        if (!plan.accepted()) continue;
        // Fatal, because the loop indexes jobs by input. An accepting case must itself list one
        // output per input, as c.outputs is indexed the same way.
        ASSERT_EQ(plan.jobs.size(), inputs.size());
        for (size_t k = 0; k < inputs.size(); ++k) {
            // Jobs must keep the order of the inputs, not merely hold the same set.
            EXPECT_EQ(plan.jobs[k].input, inputs[k]);
            EXPECT_EQ(plan.jobs[k].output, rooted(c.outputs[k], root));
        }
    }
}

TEST(BatchPlan, OutputNames) {
    // Only the last path component counts, so the dot in "d.x/noext" is no extension. A leading
    // dot is none either: ".hidden" gains ".bmp". In "..." the last dot does count: ".." is kept
    // and ".png" added, giving "...png". A path ending in '/', "." or ".." yields an empty name,
    // the inputs the table above expects to be refused as naming no file.
    const struct {
        const char* input;
        const char* format;
        const char* name;
    } names[] = {
        {"a.png", "", "a.png"},       {"d/a.png", "jpg", "a.jpg"},     {"d.x/noext", "png", "noext.png"},
        {".hidden", "bmp", ".hidden.bmp"}, {"a.b.c", "jpeg", "a.b.jpeg"}, {"dir/", "png", ""},
        {".", "", ""},                {"a/..", "png", ""},             {"...", "png", "...png"},
    };
    // These checks are not fatal, so one run reports each wrong name together with its input and
    // format.
    for (const auto& n : names) {
        EXPECT_EQ(cli::output_name(n.input, n.format), n.name) << n.input << " " << n.format;
    }
}

}  // namespace
