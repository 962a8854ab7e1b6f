// SPDX-License-Identifier: MIT
// The adjustments, listed once for everything that runs all of them: the
// cross-cutting test (tests/every_adjustment_test.cpp), the concurrency test
// and the fuzz target. A test there fails when this list misses a function
// the header declares, so a new adjustment is added here and nowhere else in
// those three.
//
// Plain C++ on top of pixtune.h, without GoogleTest or the image fixtures, so
// that the fuzz target can link it as it is.
#pragma once

#include <vector>

namespace fixture {

// The header's two families: the functions under its "Tone:" headings and
// those under its "Colour:" headings.
enum class family { tone, colour };

// An adjustment with its parameters bound: 1 or 0, as the library returns.
using adjust_call = int (*)(const char* in_path, const char* out_path);

struct adjustment {
    const char* name;  // the library's name, with which its messages begin
    family kind;
    // Typical valid parameters, which change the colours of a varied image
    // (every test that runs it relies on the pass doing something).
    adjust_call run;
    // A parameter the adjustment refuses after decoding, and the exact
    // message it gives; nullptr for both where no parameter is ever refused.
    adjust_call run_refused;
    const char* refused_message;
};

// Every adjustment, in the header's order.
const std::vector<adjustment>& all_adjustments();

// The entry of that name, or nullptr.
const adjustment* find_adjustment(const char* name);

}  // namespace fixture
