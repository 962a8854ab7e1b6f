// SPDX-License-Identifier: MIT
// The pixel pass of every adjustment on a 12-megapixel image, in memory,
// beside a memory copy of the same block and a plain scalar table pass.
//   PIXTUNE_BENCH_INPUTS=DIR pixtune_bench_pass [benchmark options]
// DIR holds photo-12mp.png (scripts/bench.sh makes it). Each iteration
// starts from the untouched image, copied back outside the timed part, so
// that a pass never meets its own output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>

#include "adjustments.h"
#include "../src/adjustments.h"  // the library's table
#include "pixtune.h"

namespace {

struct block {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    size_t bytes() const { return pixels.size(); }
    double pixel_count() const { return static_cast<double>(width) * height; }
};

block load_photo(const char* path) {
    block image;
    int channels = 0;
    unsigned char* rgba = stbi_load(path, &image.width, &image.height, &channels, 4);
    if (!rgba) {
        std::fprintf(stderr, "pixtune_bench_pass: cannot decode %s (%s)\n", path, stbi_failure_reason());
        std::exit(1);
    }
    image.pixels.assign(rgba, rgba + static_cast<size_t>(image.width) * image.height * 4);
    stbi_image_free(rgba);
    return image;
}

// Every byte drawn at random: hue, saturation and value jump from pixel to
// pixel, so no branch of the HSV round trip can be predicted. Alpha opaque.
block random_pixels(int width, int height) {
    block image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (size_t k = 0; k < image.pixels.size(); k += 4) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        image.pixels[k] = static_cast<unsigned char>(state);
        image.pixels[k + 1] = static_cast<unsigned char>(state >> 8);
        image.pixels[k + 2] = static_cast<unsigned char>(state >> 16);
        image.pixels[k + 3] = 255;
    }
    return image;
}

void set_counters(benchmark::State& state, const block& source) {
    state.counters["pixels"] = source.pixel_count();
    state.counters["ns_per_px"] = benchmark::Counter(source.pixel_count(),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.bytes()));
}

// The floor of any pass: the block read and written once.
void copy_pass(benchmark::State& state, const block* source) {
    std::vector<unsigned char> work(source->bytes(), 1);
    for (auto _ : state) {
        std::memcpy(work.data(), source->pixels.data(), source->bytes());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, *source);
}

// A 256-entry table on R, G and B, one byte at a time, in place: what a
// table adjustment costs without any vector code.
void scalar_table_pass(benchmark::State& state, const block* source) {
    std::vector<unsigned char> work = source->pixels;
    unsigned char table[256];
    for (int k = 0; k < 256; ++k) table[k] = static_cast<unsigned char>(255 - k);
    const size_t n = source->bytes() / 4;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), source->pixels.data(), source->bytes());
        state.ResumeTiming();
        unsigned char* p = work.data();
        for (size_t k = 0; k < n; ++k, p += 4) {
            p[0] = table[p[0]];
            p[1] = table[p[1]];
            p[2] = table[p[2]];
        }
        benchmark::ClobberMemory();
    }
    set_counters(state, *source);
}

// The adjustment's pixel_op, wrap_NAME, as run_op calls it: its parameter
// checks and its pass, with no file, decode or encode.
void adjustment_pass(benchmark::State& state, const block* source, const bench::adjustment* adjustment) {
    std::vector<unsigned char> work = source->pixels;
    pixtune::detail::rgba_image image{source->width, source->height, work.data()};
    const pixtune::detail::pixel_op op = pixtune::detail::find_adjustment(adjustment->name)->op;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), source->pixels.data(), source->bytes());
        state.ResumeTiming();
        const int ok = op(&image, adjustment->params);
        benchmark::ClobberMemory();
        if (!ok) {
            state.SkipWithError(pixtune_last_error());
            break;
        }
    }
    set_counters(state, *source);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!bench::same_names("pixtune_bench_pass", "src/adjustments.def", pixtune::detail::registry.size,
                           [](size_t k) { return pixtune::detail::registry.first[k].name; }))
        return 2;
    const char* dir = std::getenv("PIXTUNE_BENCH_INPUTS");
    if (!dir) {
        std::fprintf(stderr, "pixtune_bench_pass: set PIXTUNE_BENCH_INPUTS to the directory of photo-12mp.png\n");
        return 2;
    }
    static const block photo = load_photo((std::string(dir) + "/photo-12mp.png").c_str());
    static const block noise = random_pixels(photo.width, photo.height);

    const auto unit = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("pass/photo/memcpy", copy_pass, &photo)->Unit(unit)->UseRealTime();
    benchmark::RegisterBenchmark("pass/photo/table_scalar", scalar_table_pass, &photo)->Unit(unit)->UseRealTime();
    for (const bench::adjustment& a : bench::adjustments) {
        benchmark::RegisterBenchmark(("pass/photo/" + std::string(a.name)).c_str(), adjustment_pass, &photo, &a)
            ->Unit(unit)
            ->UseRealTime();
    }
    for (const bench::adjustment& a : bench::adjustments) {
        if (!a.hsv) continue;
        benchmark::RegisterBenchmark(("pass/random/" + std::string(a.name)).c_str(), adjustment_pass, &noise, &a)
            ->Unit(unit)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
