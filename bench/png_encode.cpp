// SPDX-License-Identifier: MIT
// The PNG encode alone, on an image in memory: stb's own encoder
// (stb_write_png, the reference) against the library's writer
// (codec_write_png, on the best kernel set the processor has), each run
// in turn, with the bytes of every run compared.
//   pixtune_png_encode FILE [RUNS]   (default 5 runs; median and fastest, ms)
// Pin it to one CPU for steady figures: taskset -c N pixtune_png_encode ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "median.h"
#include "stb_codec.h"

namespace {

using bytes = std::vector<unsigned char>;

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pixtune_png_encode FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    bytes file;
    unsigned char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);
    int width = 0, height = 0;
    const char* reason = nullptr;
    unsigned char* rgba = codec_decode_rgba(file.data(), static_cast<int>(file.size()), &width, &height, &reason);
    if (!rgba) {
        std::fprintf(stderr, "%s: cannot decode (%s)\n", argv[1], reason ? reason : "?");
        return 1;
    }
    std::vector<double> stb_ms, our_ms;
    bytes reference, ours;
    for (int r = 0; r < runs; ++r) {
        reference.clear();
        ours.clear();
        auto t0 = std::chrono::steady_clock::now();
        const int a = stb_write_png(append_bytes, &reference, width, height, rgba);
        auto t1 = std::chrono::steady_clock::now();
        const int b = codec_write_png(append_bytes, &ours, width, height, rgba);
        auto t2 = std::chrono::steady_clock::now();
        if (!a || !b || reference != ours) {
            std::fprintf(stderr, "run %d: the bytes differ\n", r);
            return 1;
        }
        stb_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        our_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::free(rgba);
    std::printf("%dx%d, %zu bytes, %d runs, same bytes\n", width, height, ours.size(), runs);
    std::printf("stb_write_png    median %8.1f ms  fastest %8.1f ms\n", bench::median(stb_ms),
                *std::min_element(stb_ms.begin(), stb_ms.end()));
    std::printf("codec_write_png  median %8.1f ms  fastest %8.1f ms  (%.2fx)\n", bench::median(our_ms),
                *std::min_element(our_ms.begin(), our_ms.end()), bench::median(stb_ms) / bench::median(our_ms));
    return 0;
}
