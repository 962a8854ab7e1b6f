// SPDX-License-Identifier: MIT
// The PNG decode alone, on a file in memory: the library's decode
// (codec_decode_rgba: zlib's inflate where its answer is stb_image's, the
// library's reader on the best kernel set the processor has) against
// stb_image's alone (stb_decode_rgba, the reference), each run in turn,
// with the pixels of every run compared.
//   pixtune_png_decode FILE [RUNS]   (default 7 runs; median and fastest, ms)
// Pin it to one CPU for steady figures: taskset -c N pixtune_png_decode ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "median.h"
#include "whole_file.h"
#include "stb_codec.h"

namespace {

using bytes = std::vector<unsigned char>;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pixtune_png_decode FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    long size = 0;
    unsigned char* whole = read_whole_file(argv[1], &size);
    if (!whole) {
        std::perror(argv[1]);
        return 1;
    }
    const bytes file(whole, whole + size);
    std::free(whole);
    std::vector<double> stb_ms, our_ms;
    int width = 0, height = 0;
    for (int r = 0; r < runs; ++r) {
        int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
        const char* reason = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        unsigned char* reference = stb_decode_rgba(file.data(), static_cast<int>(file.size()), &w0, &h0, &reason);
        auto t1 = std::chrono::steady_clock::now();
        unsigned char* ours = codec_decode_rgba(file.data(), static_cast<int>(file.size()), &w1, &h1, &reason);
        auto t2 = std::chrono::steady_clock::now();
        const bool same = reference && ours && w0 == w1 && h0 == h1 &&
                          std::memcmp(reference, ours, static_cast<size_t>(w0) * static_cast<size_t>(h0) * 4) == 0;
        std::free(reference);
        std::free(ours);
        if (!same) {
            std::fprintf(stderr, "run %d: the pixels differ (%s)\n", r, reason ? reason : "decoded");
            return 1;
        }
        width = w1;
        height = h1;
        stb_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        our_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("%dx%d, %d runs, same pixels\n", width, height, runs);
    std::printf("stb_decode_rgba    median %8.1f ms  fastest %8.1f ms\n", bench::median(stb_ms),
                *std::min_element(stb_ms.begin(), stb_ms.end()));
    std::printf("codec_decode_rgba  median %8.1f ms  fastest %8.1f ms  (%.2fx)\n", bench::median(our_ms),
                *std::min_element(our_ms.begin(), our_ms.end()), bench::median(stb_ms) / bench::median(our_ms));
    return 0;
}
