// SPDX-License-Identifier: MIT
// Whole calls of every adjustment, JPEG to JPEG, PNG to PNG and BMP to BMP,
// on a 12-megapixel photograph, through the shared library as any program
// links it, beside the floor (floor.c: read, decode, encode with the
// distribution's stb, no adjustment) on the same files in the same run.
//   PIXTUNE_BENCH_INPUTS=DIR PIXTUNE_BENCH_OUT=DIR pixtune_bench_calls [benchmark options]
// The inputs are DIR/photo-12mp.{jpg,png,bmp} (scripts/bench.sh makes them);
// the outputs go to PIXTUNE_BENCH_OUT (a tmpfs keeps the disk out of the
// figures), default the inputs' directory, and are removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adjustments.h"
#include "export_call.h"
#include "floor.h"

namespace {

std::string inputs, outputs;

void floor_run(benchmark::State& state, const char* extension) {
    const std::string in = inputs + "/photo-12mp." + extension;
    const std::string out = outputs + "/floor." + extension;
    for (auto _ : state) {
        if (!floor_call(in.c_str(), out.c_str())) {
            state.SkipWithError("the floor failed");
            break;
        }
    }
    unlink(out.c_str());
}

void call_run(benchmark::State& state, const char* extension, const bench::adjustment* adjustment) {
    const std::string in = inputs + "/photo-12mp." + extension;
    const std::string out = outputs + "/" + adjustment->name + "." + extension;
    for (auto _ : state) {
        if (bench::call_export(adjustment->name, in.c_str(), out.c_str(), adjustment->params) != 1) {
            state.SkipWithError(pixtune_last_error());
            break;
        }
    }
    unlink(out.c_str());
}

// A missing or extra adjustment stops the run.
bool same_adjustments_as_the_table() {
    return bench::same_names("pixtune_bench_calls", "src/adjustments.def", bench::export_count,
                             [](size_t k) { return bench::exports[k].name; });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!same_adjustments_as_the_table()) return 2;
    const char* in_dir = std::getenv("PIXTUNE_BENCH_INPUTS");
    if (!in_dir) {
        std::fprintf(stderr, "pixtune_bench_calls: set PIXTUNE_BENCH_INPUTS to the directory of photo-12mp.*\n");
        return 2;
    }
    const char* out_dir = std::getenv("PIXTUNE_BENCH_OUT");
    inputs = in_dir;
    outputs = out_dir ? out_dir : in_dir;

    static const char* const extensions[] = {"jpg", "png", "bmp"};
    for (const char* extension : extensions) {
        const std::string prefix = std::string("call/") + extension + "/";
        benchmark::RegisterBenchmark((prefix + "floor").c_str(), floor_run, extension)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const bench::adjustment& a : bench::adjustments) {
            benchmark::RegisterBenchmark((prefix + a.name).c_str(), call_run, extension, &a)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
