// SPDX-License-Identifier: MIT
// The parameters the benchmarks give each adjustment, by the name in the
// library's table (src/adjustments.def): chosen to do real work on a
// photograph (no value that asks for no change, which some passes skip).
// The table says how each set is laid out; bench_calls.cpp hands it to the
// export, bench_pass.cpp to the adjustment's pixel_op.
#pragma once

#include <cstdio>
#include <cstring>

#include "pipeline.h"  // op_params, the parameter set

namespace bench {

struct adjustment {
    const char* name;
    pixtune::detail::op_params params;
    bool hsv;  // goes through the HSV round trip: also measured on random pixels
};

inline const int curve_xs[] = {0, 64, 128, 192, 255}, curve_ys[] = {0, 48, 140, 210, 255};

inline const adjustment adjustments[] = {
    {"brightness", {{20}}, false},
    {"contrast", {{30}}, false},
    {"invert", {}, false},
    {"gamma", {{}, 1.8f}, false},
    {"levels", {{16, 235}, 1.1f}, false},
    {"auto_levels", {}, false},
    {"curves", {{}, 0.0f, {5, curve_xs, curve_ys, 0}}, false},
    {"vignette", {{60, 80}}, false},
    {"grayscale", {}, false},
    {"sepia", {}, false},
    {"replace", {{230, 130, 40, 40, 130, 230, 90}}, false},
    {"white_balance", {{30}}, false},
    {"colorize", {{255, 128, 0, 40}}, false},
    {"saturation", {{40}}, true},
    {"hue", {{90}}, true},
    {"selective", {{30, 20, 60, 20, 10, -10, 0, -20, 5}}, true},
    {"color_balance", {{10, -10, 5, 0, 10, -5, -5, 0, 10}}, false},
};

// The benchmarks' entry for every entry of a table of names, in its order:
// false, reported, when one is missing or extra. names(k) is the k-th name.
template <class Names>
bool same_names(const char* program, const char* what, size_t count, Names names) {
    const size_t listed = sizeof adjustments / sizeof adjustments[0];
    bool same = count == listed;
    for (size_t k = 0; same && k < count; ++k) same = std::strcmp(names(k), adjustments[k].name) == 0;
    if (!same) std::fprintf(stderr, "%s: bench/adjustments.h does not list the adjustments of %s in their order\n",
                            program, what);
    return same;
}

}  // namespace bench
