// SPDX-License-Identifier: MIT
// The JPEG decode alone: stb_image's decoder (stb_decode_rgba) against the
// library's route (codec_decode_rgba: the library's reader for the files it
// takes, the best kernel set of this machine), on each input, from memory.
//   pixtune_jpeg_decode_timing RUNS INPUT...
// Each decoder RUNS times after one uncounted decode, alternating,
// wall-clock; prints the size, whether the reader takes the file, the
// medians in milliseconds, their ratio and whether the pixels agree. Pin it
// to one CPU (taskset -c N) for figures worth comparing.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/jpeg_reader.h"
#include "median.h"
#include "stb_codec.h"
#include "whole_file.h"

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pixtune_jpeg_decode_timing RUNS INPUT...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    int status = 0;
    for (int k = 2; k < argc; ++k) {
        long size = 0;
        unsigned char* whole = read_whole_file(argv[k], &size);
        if (!whole) {
            std::fprintf(stderr, "cannot read %s\n", argv[k]);
            return 1;
        }
        const std::vector<unsigned char> file(whole, whole + size);
        std::free(whole);
        const int count = static_cast<int>(file.size());
        int w = 0, h = 0;
        unsigned char* p = nullptr;
        const char* reason = nullptr;
        const bool taken = codec_read_jpeg(file.data(), count, &w, &h, &p, &reason) != 0;
        std::free(p);
        std::vector<double> stb, lib;
        bool same = true;
        for (int run = 0; run <= runs; ++run) {
            const double t0 = now_ms();
            unsigned char* a = stb_decode_rgba(file.data(), count, &w, &h, nullptr);
            const double t1 = now_ms();
            unsigned char* b = codec_decode_rgba(file.data(), count, &w, &h, nullptr);
            const double t2 = now_ms();
            if (!a || !b || std::memcmp(a, b, static_cast<size_t>(w) * h * 4) != 0) same = false;
            std::free(a);
            std::free(b);
            if (run == 0) continue;
            stb.push_back(t1 - t0);
            lib.push_back(t2 - t1);
        }
        if (!same) status = 1;
        const double stb_ms = bench::median(stb), lib_ms = bench::median(lib);
        std::printf("%s %dx%d (%.1f MP) reader %s: stb %.1f ms, library %.1f ms (%.2fx), pixels %s\n", argv[k], w, h,
                    w * static_cast<double>(h) / 1e6, taken ? "takes it" : "leaves it", stb_ms, lib_ms, lib_ms / stb_ms,
                    same ? "agree" : "DIFFER");
    }
    return status;
}
