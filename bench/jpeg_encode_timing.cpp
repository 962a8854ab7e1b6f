// SPDX-License-Identifier: MIT
// The JPEG encode alone: stb_image_write's writer (stb_write_jpg) against the
// library's (codec_write_jpg, the best kernel set of this machine), on the
// pixels of each input, into memory, at the given quality.
//   pixtune_jpeg_encode_timing RUNS QUALITY INPUT...
// Each writer RUNS times after one uncounted encode, alternating, wall-clock;
// prints the medians in milliseconds and whether the bytes agree. Pin it to
// one CPU (taskset -c N) for figures worth comparing.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "median.h"
#include "stb_codec.h"
#include "whole_file.h"

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct buffer {
    std::vector<unsigned char> bytes;
};

void append(void* context, void* data, int size) {
    auto* b = static_cast<buffer*>(context);
    const auto* p = static_cast<const unsigned char*>(data);
    b->bytes.insert(b->bytes.end(), p, p + size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pixtune_jpeg_encode_timing RUNS QUALITY INPUT...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const int quality = std::atoi(argv[2]);
    int status = 0;
    for (int k = 3; k < argc; ++k) {
        long size = 0;
        unsigned char* whole = read_whole_file(argv[k], &size);
        if (!whole) {
            std::fprintf(stderr, "cannot read %s\n", argv[k]);
            return 1;
        }
        const std::vector<unsigned char> file(whole, whole + size);
        std::free(whole);
        int width = 0, height = 0;
        unsigned char* rgba = codec_decode_rgba(file.data(), static_cast<int>(file.size()), &width, &height, nullptr);
        if (!rgba) {
            std::fprintf(stderr, "cannot decode %s\n", argv[k]);
            return 1;
        }
        buffer reference, written;
        std::vector<double> stb_ms, writer_ms;
        for (int run = -1; run < runs; ++run) {
            reference.bytes.clear();
            double start = now_ms();
            stb_write_jpg(append, &reference, width, height, rgba, quality);
            if (run >= 0) stb_ms.push_back(now_ms() - start);
            written.bytes.clear();
            start = now_ms();
            codec_write_jpg(append, &written, width, height, rgba, quality);
            if (run >= 0) writer_ms.push_back(now_ms() - start);
        }
        const bool same = reference.bytes == written.bytes;
        if (!same) status = 1;
        std::printf("%s %dx%d quality %d: stb %.1f ms, writer %.1f ms (%.2fx), %zu bytes, %s\n", argv[k], width,
                    height, quality, bench::median(stb_ms), bench::median(writer_ms), bench::median(stb_ms) / bench::median(writer_ms),
                    written.bytes.size(), same ? "same bytes" : "BYTES DIFFER");
        std::free(rgba);
    }
    return status;
}
