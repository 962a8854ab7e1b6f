// SPDX-License-Identifier: MIT
// What every adjustment shares, checked for each one from the single table in
// tests/support/adjustments.h: alpha passes through; the pipeline's failures
// (NULL paths, an input that cannot be read, recognised or decoded) come
// before any parameter check and name the adjustment; a refused parameter
// writes nothing; success empties the error text. And the table itself must
// list exactly the adjustments the header declares, so that no adjustment
// escapes these checks, the concurrency test or the fuzz target.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "adjustments.h"
#include "fixture.h"
#include "pixtune.h"

namespace fixture {

// Test names and failure messages show the adjustment's name, not its bytes.
void PrintTo(const adjustment& a, std::ostream* os) { *os << a.name; }

}  // namespace fixture

namespace {

using bytes = std::vector<unsigned char>;
using fixture::adjust_call;
using fixture::adjustment;

// 16 x 16 pixels holding every alpha value 0..255 once. Every channel stays
// inside 0..255 without spanning it (auto-levels has something to stretch),
// the left column has red 0 (fully saturated, as selective's sat_min 100
// wants), and a grey patch lies near mid-grey.
fixture::image half_transparent() {
    return fixture::make(16, 16, [](int x, int y) {
        const auto alpha = static_cast<unsigned char>(x + 16 * y);
        if (x >= 12 && y >= 12) {
            const auto grey = static_cast<unsigned char>(120 + x - y);
            return fixture::rgba{grey, grey, grey, alpha};
        }
        return fixture::rgba{static_cast<unsigned char>(13 * x), static_cast<unsigned char>(230 - 14 * y),
                             static_cast<unsigned char>(40 + (x * y * 5) % 150), alpha};
    });
}

std::string name_of(const testing::TestParamInfo<adjustment>& info) { return info.param.name; }

class EveryAdjustment : public testing::TestWithParam<adjustment> {
protected:
    const adjustment& a = GetParam();
    fixture::temp_dir dir;

    std::string message(const std::string& rest) const { return std::string(a.name) + ": " + rest; }

    // The typical call and, where there is one, the refused one: the failures
    // before the parameter checks must not depend on the parameters.
    std::vector<adjust_call> calls() const {
        std::vector<adjust_call> list{a.run};
        if (a.run_refused) list.push_back(a.run_refused);
        return list;
    }

    void write_input(const std::string& name) {
        ASSERT_TRUE(fixture::write_image(dir.path(name), half_transparent()));
    }
};

TEST_P(EveryAdjustment, LeavesAlphaUntouchedAndChangesTheColours) {
    const fixture::image input = half_transparent();
    for (const char* format : {"png", "bmp"}) {
        const std::string in = dir.path(std::string("in.") + format), out = dir.path(std::string("out.") + format);
        ASSERT_TRUE(fixture::write_image(in, input));
        ASSERT_EQ(a.run(in.c_str(), out.c_str()), 1) << format << ": " << pixtune_last_error();
        const fixture::image output = fixture::read_image(out);
        ASSERT_EQ(output.width, input.width) << format;
        ASSERT_EQ(output.height, input.height) << format;
        bool changed = false;
        for (size_t k = 0; k < input.pixels.size(); k += 4) {
            ASSERT_EQ(output.pixels[k + 3], input.pixels[k + 3]) << format << ", pixel " << k / 4;
            changed = changed || !std::equal(&input.pixels[k], &input.pixels[k] + 3, &output.pixels[k]);
        }
        // Without a change the test above would pass for a call that never
        // ran the pass.
        EXPECT_TRUE(changed) << format << ": the table's call leaves this image as it was";
    }
}

TEST_P(EveryAdjustment, NullPathsAreRefusedBeforeAnythingElse) {
    write_input("in.png");
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    for (adjust_call call : calls()) {
        EXPECT_EQ(call(nullptr, out.c_str()), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), message("NULL input/output"));
        EXPECT_EQ(call(in.c_str(), nullptr), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), message("NULL input/output"));
        EXPECT_EQ(call(nullptr, nullptr), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), message("NULL input/output"));
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

TEST_P(EveryAdjustment, AMissingInputCannotBeReadWhateverTheParameters) {
    const std::string in = dir.path("missing.png"), out = dir.path("out.png");
    for (adjust_call call : calls()) {
        EXPECT_EQ(call(in.c_str(), out.c_str()), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), message("cannot read " + in));
    }
    EXPECT_TRUE(dir.entries().empty());
}

struct undecodable_case {
    const char* file;
    bytes content;
    const char* message;  // after "NAME: ", with IN for the input's path
};

TEST_P(EveryAdjustment, AnInputItCannotTakeIsReportedBeforeTheParameters) {
    const undecodable_case cases[] = {
        {"notes.txt", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, "unsupported image format: IN"},
        {"in.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "unsupported image format: IN"},
        // a PNG signature and nothing after it
        {"cut.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "cannot decode IN (first not IHDR)"},
    };
    const std::string out = dir.path("out.png");
    for (const undecodable_case& c : cases) {
        const std::string in = dir.path(c.file);
        fixture::write_bytes(in, c.content);
        std::string expected = c.message;
        expected.replace(expected.find("IN"), 2, in);
        for (adjust_call call : calls()) {
            EXPECT_EQ(call(in.c_str(), out.c_str()), 0) << c.file;
            EXPECT_EQ(std::string(pixtune_last_error()), message(expected));
        }
        EXPECT_FALSE(fixture::exists(out)) << c.file;
    }
}

TEST_P(EveryAdjustment, SuccessEmptiesTheErrorText) {
    write_input("in.png");
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_EQ(a.run(nullptr, nullptr), 0);
    ASSERT_STRNE(pixtune_last_error(), "");
    EXPECT_EQ(a.run(in.c_str(), out.c_str()), 1);
    EXPECT_STREQ(pixtune_last_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, EveryAdjustment, testing::ValuesIn(fixture::all_adjustments()), name_of);

// ---- a refused parameter writes nothing -------------------------------------

std::vector<adjustment> with_a_refused_parameter() {
    std::vector<adjustment> list;
    for (const adjustment& a : fixture::all_adjustments()) {
        if (a.run_refused) list.push_back(a);
    }
    return list;
}

class EveryRefusedParameter : public EveryAdjustment {};

TEST_P(EveryRefusedParameter, CreatesNoOutputAndLeavesAnExistingOneAsItWas) {
    write_input("in.png");
    const std::string in = dir.path("in.png");
    for (const char* name : {"new.png", "new.bmp", "new.jpg"}) {
        const std::string out = dir.path(name);
        EXPECT_EQ(a.run_refused(in.c_str(), out.c_str()), 0) << name;
        EXPECT_EQ(std::string(pixtune_last_error()), a.refused_message) << name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"}) << name;
    }
    // An output already there, an image of its own, keeps every byte.
    const std::string old = dir.path("old.png");
    ASSERT_TRUE(fixture::write_image(old, fixture::row({{9, 8, 7, 6}, {5, 4, 3, 2}})));
    const bytes before = fixture::read_bytes(old);
    EXPECT_EQ(a.run_refused(in.c_str(), old.c_str()), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), a.refused_message);
    EXPECT_EQ(fixture::read_bytes(old), before);
    // The input itself as the output, too.
    const bytes input = fixture::read_bytes(in);
    EXPECT_EQ(a.run_refused(in.c_str(), in.c_str()), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), a.refused_message);
    EXPECT_EQ(fixture::read_bytes(in), input);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "old.png"}));
}

INSTANTIATE_TEST_SUITE_P(Table, EveryRefusedParameter, testing::ValuesIn(with_a_refused_parameter()), name_of);

// ---- the table against the header ------------------------------------------

// The adjustments the header declares, in its order, each with the family of
// the section it stands in ("/* ---- Tone: ..." or "/* ---- Colour: ...").
// The lifecycle functions are not adjustments.
std::vector<std::pair<std::string, std::string>> declared_adjustments() {
    std::ifstream header(PIXTUNE_HEADER);
    EXPECT_TRUE(header) << "cannot open " << PIXTUNE_HEADER;
    const std::set<std::string> lifecycle = {"init", "cleanup", "last_error"};
    std::vector<std::pair<std::string, std::string>> found;
    std::string line, section;
    while (std::getline(header, line)) {
        if (line.rfind("/* ---- ", 0) == 0) {
            const size_t colon = line.find(':');
            section = colon == std::string::npos ? "" : line.substr(8, colon - 8);
            continue;
        }
        // PIXTUNE_API <type> pixtune_<name>(...), as tests/check_exports.sh reads it
        if (line.rfind("PIXTUNE_API ", 0) != 0) continue;
        const size_t paren = line.find('(');
        const size_t start = line.rfind("pixtune_", paren);
        if (paren == std::string::npos || start == std::string::npos) {
            ADD_FAILURE() << "a declaration this test cannot read: " << line;
            continue;
        }
        const std::string name = line.substr(start + 8, paren - start - 8);
        if (lifecycle.count(name) == 0) found.emplace_back(name, section);
    }
    return found;
}

const char* family_name(fixture::family f) { return f == fixture::family::tone ? "Tone" : "Colour"; }

TEST(AdjustmentTable, ListsExactlyTheHeadersAdjustmentsInItsOrderAndFamilies) {
    const auto declared = declared_adjustments();
    ASSERT_FALSE(declared.empty());
    std::vector<std::pair<std::string, std::string>> listed;
    for (const adjustment& a : fixture::all_adjustments()) listed.emplace_back(a.name, family_name(a.kind));

    std::set<std::string> declared_names, listed_names;
    for (const auto& d : declared) declared_names.insert(d.first);
    for (const auto& l : listed) EXPECT_TRUE(listed_names.insert(l.first).second) << l.first << " is listed twice";
    for (const std::string& name : declared_names)
        EXPECT_EQ(listed_names.count(name), 1u)
            << "pixtune_" << name << " is missing from tests/support/adjustments.cpp";
    for (const std::string& name : listed_names)
        EXPECT_EQ(declared_names.count(name), 1u) << name << " is in the table but not in the header";
    EXPECT_EQ(listed, declared) << "the table's order or a family differs from the header's";
}

// A refused call comes with its message, which names its own adjustment.
TEST(AdjustmentTable, RefusedCallsAndMessagesGoTogether) {
    for (const adjustment& a : fixture::all_adjustments()) {
        EXPECT_EQ(a.run_refused == nullptr, a.refused_message == nullptr) << a.name;
        if (a.refused_message) {
            EXPECT_EQ(std::string(a.refused_message).rfind(std::string(a.name) + ": ", 0), 0u) << a.name;
        }
    }
}

}  // namespace
