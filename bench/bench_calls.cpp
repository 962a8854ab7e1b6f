// Whole calls and bare pixel passes on a 12-megapixel image.
//   cmake -S . -B build/bench -DPIXTUNE_BUILD_BENCH=ON && cmake --build build/bench -j
//   build/bench/bench/pixtune_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pixel_pass.h"
#include "pixtune.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

constexpr int width = 4000, height = 3000;

std::vector<unsigned char> photo_like_pixels() {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    unsigned seed = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 15);
            p[0] = static_cast<unsigned char>((x * 255 / width + noise) & 255);
            p[1] = static_cast<unsigned char>((y * 255 / height + noise) & 255);
            p[2] = static_cast<unsigned char>(((x + y) * 127 / (width + height) + noise) & 255);
            p[3] = 255;
        }
    }
    return pixels;
}

const std::string& input_path(const char* extension) {
    static std::string png, jpg;
    std::string& path = extension[0] == 'p' ? png : jpg;
    if (path.empty()) {
        const std::vector<unsigned char> pixels = photo_like_pixels();
        path = "/tmp/pixtune-bench-input." + std::string(extension);
        if (extension[0] == 'p')
            stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4);
        else
            stbi_write_jpg(path.c_str(), width, height, 4, pixels.data(), 92);
    }
    return path;
}

void whole_call(benchmark::State& state, const char* in_ext, const char* out_ext) {
    const std::string& in = input_path(in_ext);
    const std::string out = "/tmp/pixtune-bench-output." + std::string(out_ext);
    for (auto _ : state) {
        if (!pixtune_brightness(in.c_str(), out.c_str(), 20)) state.SkipWithError(pixtune_last_error());
    }
    unlink(out.c_str());
}

void BM_brightness_png_to_png(benchmark::State& state) { whole_call(state, "png", "png"); }
void BM_brightness_jpg_to_jpg(benchmark::State& state) { whole_call(state, "jpg", "jpg"); }
void BM_brightness_png_to_bmp(benchmark::State& state) { whole_call(state, "png", "bmp"); }

void BM_table_pass(benchmark::State& state) {
    std::vector<unsigned char> pixels = photo_like_pixels();
    pixtune::detail::rgba_image image{width, height, pixels.data()};
    pixtune::detail::level_table table;
    for (int k = 0; k < 256; ++k) table[k] = static_cast<unsigned char>(255 - k);
    for (auto _ : state) {
        pixtune::detail::apply_table(image, table);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}

}  // namespace

BENCHMARK(BM_brightness_png_to_png)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_brightness_jpg_to_jpg)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_brightness_png_to_bmp)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_table_pass)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
