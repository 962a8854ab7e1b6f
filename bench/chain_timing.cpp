// SPDX-License-Identifier: MIT
// A three-step chain (levels 16 235 1.1, saturation 20, vignette 40 80) as one
// decode and one encode, against the same three steps as three exports: once
// through BMP files in between (lossless, the same bytes as the chain), once
// through files in the input's own format, as a user running three commands
// would (JPEG -> JPEG -> JPEG loses a little at every step). One export alone
// (levels) is the cost of one decode, one pass and one encode.
//   pixtune_chain_timing SCRATCH_DIR RUNS INPUT...
// Every case in turn, RUNS rounds after one uncounted round, wall-clock;
// prints the median and the spread of each case per input in milliseconds. The outputs go to
// SCRATCH_DIR (a tmpfs keeps the disk's write-back out of the figures).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../src/adjustments.h"  // not bench/adjustments.h, the benchmarks' list
#include "chain.h"
#include "pixtune.h"

namespace {

using pixtune::detail::chain_step;

const chain_step steps[] = {{pixtune::detail::wrap_levels, {{16, 235}, 1.1f}},
                            {pixtune::detail::wrap_saturation, {{20}}},
                            {pixtune::detail::wrap_vignette, {{40, 80}}}};

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string extension_of(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot);
}

bool check(int ok, const char* what) {
    if (!ok) std::fprintf(stderr, "pixtune_chain_timing: %s: %s\n", what, pixtune_last_error());
    return ok != 0;
}

// The three exports from in to out through two files of the given extension.
bool three_exports(const std::string& in, const std::string& out, const std::string& scratch, const std::string& ext) {
    const std::string a = scratch + "/step1" + ext, b = scratch + "/step2" + ext;
    return check(pixtune_levels(in.c_str(), a.c_str(), 16, 235, 1.1f), "levels") &&
           check(pixtune_saturation(a.c_str(), b.c_str(), 20), "saturation") &&
           check(pixtune_vignette(b.c_str(), out.c_str(), 40, 80), "vignette");
}

struct timing_case {
    const char* name;
    bool (*run)(const std::string& in, const std::string& out, const std::string& scratch);
};

const timing_case cases[] = {
    {"one export (levels)",
     [](const std::string& in, const std::string& out, const std::string&) {
         return check(pixtune_levels(in.c_str(), out.c_str(), 16, 235, 1.1f), "levels");
     }},
    {"chain of three",
     [](const std::string& in, const std::string& out, const std::string&) {
         return check(pixtune::detail::run_chain(in.c_str(), out.c_str(), steps, 3), "chain");
     }},
    {"three exports via BMP",
     [](const std::string& in, const std::string& out, const std::string& scratch) {
         return three_exports(in, out, scratch, ".bmp");
     }},
    {"three exports, same format",
     [](const std::string& in, const std::string& out, const std::string& scratch) {
         return three_exports(in, out, scratch, extension_of(in));
     }},
};
constexpr size_t case_count = sizeof cases / sizeof cases[0];

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::vector<unsigned char> read_all(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pixtune_chain_timing SCRATCH_DIR RUNS INPUT...\n");
        return 2;
    }
    const std::string scratch = argv[1];
    const int runs = std::atoi(argv[2]);
    if (runs < 1) {
        std::fprintf(stderr, "pixtune_chain_timing: RUNS must be at least 1\n");
        return 2;
    }
    std::printf("| input | case | median ms | min ms | max ms |\n|---|---|---:|---:|---:|\n");
    for (int arg = 3; arg < argc; ++arg) {
        const std::string in = argv[arg];
        const std::string ext = extension_of(in);
        std::vector<double> times[case_count];
        // Round 0 is not counted: it brings the input into the page cache and
        // the allocator's first large blocks into being.
        for (int run = 0; run <= runs; ++run) {
            for (size_t c = 0; c < case_count; ++c) {
                const std::string out = scratch + "/out" + std::to_string(c) + ext;
                const double start = now_ms();
                if (!cases[c].run(in, out, scratch)) return 1;
                if (run > 0) times[c].push_back(now_ms() - start);
            }
        }
        for (size_t c = 0; c < case_count; ++c) {
            const auto [lo, hi] = std::minmax_element(times[c].begin(), times[c].end());
            std::printf("| %s | %s | %.0f | %.0f | %.0f |\n", in.c_str(), cases[c].name, median(times[c]), *lo, *hi);
        }
        // The chain and the exports through BMP must have written the same
        // bytes, or the comparison is of two different things.
        if (read_all(scratch + "/out1" + ext) != read_all(scratch + "/out2" + ext)) {
            std::fprintf(stderr, "pixtune_chain_timing: %s: the chain's bytes differ from the exports' via BMP\n",
                         in.c_str());
            return 1;
        }
    }
    return 0;
}
