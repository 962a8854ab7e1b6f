// SPDX-License-Identifier: MIT
// The PNG decoder's two inflates side by side, beyond what the tests run:
//
//   pixtune_inflate_sweep sweep COPIES [SEED]
//       COPIES damaged copies of the tests' streams (tests/codec/
//       png_streams.h: every colour type and depth, plain and interlaced,
//       every block kind, and the crafted streams) decoded by both
//       codec_decode_rgba and stb_decode_rgba: any other pixels or message is
//       printed and makes the status 1. Prints how many copies each inflate
//       answered and how many decoded.
//   pixtune_inflate_sweep files FILE...
//       each file whole, and 200 damaged copies of each.
//   pixtune_inflate_sweep time FILE [RUNS]
//       the decode of FILE with each, RUNS times (default 7) in turn, and
//       the median of each in milliseconds. Run it pinned to one core
//       (taskset -c N).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/codec/png_streams.h"

namespace {

using namespace png_streams;

// Running counts over one mode's comparisons. decoded follows the stb_decode_rgba side alone, so a
// copy the two decoders disagree on is counted by that side's answer, and again in differ. zlib is
// what the caller claims for each copy, not something measured here.
struct tally {
    long copies = 0, zlib = 0, decoded = 0, differ = 0;
};

// Takes stb_decode_rgba's outcome as the reference and holds codec_decode_rgba's against it. A
// difference is printed and counted but does not stop the run, so one run lists them all; the
// callers turn a non-zero differ into status 1.
void compare(const bytes& file, const std::string& what, tally& t, bool zlib_answers) {
    const outcome reference = decode_with(stb_decode_rgba, file);
    const outcome got = decode_with(codec_decode_rgba, file);
    ++t.copies;
    t.zlib += zlib_answers;
    t.decoded += reference.decoded;
    if (!(got == reference)) {
        ++t.differ;
        std::printf("DIFFER: %s: %s / %s\n", what.c_str(), got.decoded ? "decoded" : got.reason.c_str(),
                    reference.decoded ? "decoded" : reference.reason.c_str());
    }
}

// Builds the undamaged streams that sweep picks from: each colour type and depth, plain and
// interlaced, at five sizes, under each compression setting.
std::vector<stream_case> bases() {
    std::vector<stream_case> out;
    static const int sizes[][2] = {{1, 1}, {13, 7}, {33, 3}, {70, 21}, {257, 40}};
    // A seed of its own, apart from sweep's, keeps the bases the same whatever SEED is given; SEED
    // changes only the picks, the damage and the cuts.
    seeded r(99);
    for (const auto& [colour, depth] : colour_depths()) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            for (int s = 0; s < 5; ++s) {
                const layout l = {sizes[s][0], sizes[s][1], depth, colour, interlace};
                // Drawn once per layout and shared by the compressions below, so those cases
                // differ only in how the same scanlines were deflated.
                const bytes raw = scanlines(l, s % 3, r);
                for (const compression& c : compressions()) {
                    out.push_back({"colour " + std::to_string(colour) + " depth " + std::to_string(depth) +
                                       " size " + std::to_string(s) + (interlace ? " interlaced" : "") + " level " +
                                       std::to_string(c.level) + " strategy " + std::to_string(c.strategy),
                                   l, palette_chunks(l, s % 2 != 0), zlib_compress(raw, c), raw.size()});
                }
            }
        }
    }
    return out;
}

// The generator runs on from copy to copy, so a reported copy cannot be made from its number
// alone: repeat the run with the same SEED and a COPIES greater than that number.
int sweep(long copies, uint64_t seed) {
    const std::vector<stream_case> all = bases();
    seeded r(seed);
    tally t;
    for (long k = 0; k < copies; ++k) {
        const stream_case& base = all[r.below(static_cast<uint32_t>(all.size()))];
        // The kinds of damage take turns instead of being drawn, so each gets an equal share of
        // the copies, give or take one.
        const auto kind = static_cast<damage>(k % static_cast<long>(damage::count));
        bytes stream = damaged(base.stream, kind, r);
        // About one copy in four is damaged a second time. The printed name gives only the first
        // kind.
        if (r.below(4) == 0) stream = damaged(stream, static_cast<damage>(r.below(static_cast<uint32_t>(damage::count))), r);
        // The file is built around the stream after the damage. zlib_takes is asked about that
        // same damaged stream, with the first guess for its shape, and its answer feeds the count
        // of copies zlib answered.
        compare(png_file(base.shape, stream, random_cuts(stream.size(), r), base.extra),
                base.name + ", " + name_of(kind) + ", copy " + std::to_string(k), t,
                zlib_takes(stream, first_guess(base.shape)));
    }
    std::printf("%ld copies: zlib answered %ld, stb_image's inflate %ld; %ld decoded, %ld refused; %ld differ\n",
                t.copies, t.zlib, t.copies - t.zlib, t.decoded, t.copies - t.decoded, t.differ);
    return t.differ ? 1 : 0;
}

bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Here the damage falls anywhere in the file, signature and chunk headers included, where sweep
// damages only the compressed stream. Nothing works out which inflate answers, so false is passed
// and the summary leaves that count out.
int files(int count, char** paths) {
    tally t;
    // One generator serves all the files, so the copies made of a file depend on the files listed
    // before it.
    seeded r(17);
    for (int i = 0; i < count; ++i) {
        const bytes file = read_file(paths[i]);
        compare(file, paths[i], t, false);
        for (int k = 0; k < 200; ++k) {
            bytes copy = file;
            const auto size = static_cast<uint32_t>(copy.size());
            // The 200 copies split evenly, 50 for each way: cut short, one bit flipped, one byte
            // put in, one byte taken out.
            switch (k % 4) {
            case 0: copy.resize(r.below(size)); break;
            case 1: copy[r.below(size)] ^= static_cast<unsigned char>(1u << r.below(8)); break;
            case 2: copy.insert(copy.begin() + r.below(size), static_cast<unsigned char>(r.next())); break;
            default: copy.erase(copy.begin() + r.below(size)); break;
            }
            compare(copy, std::string(paths[i]) + " copy " + std::to_string(k), t, false);
        }
    }
    std::printf("%ld files and copies: %ld decoded, %ld refused; %ld differ\n", t.copies, t.decoded,
                t.copies - t.decoded, t.differ);
    return t.differ ? 1 : 0;
}

// Sorts its own copy, so the caller's order stays. v must not be empty. For an even count it takes
// the upper of the two middle values: 1, 2, 3, 4 gives v[2], which is 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The data chunks of a PNG, joined, and the decoder's first guess.
bytes joined_data(const bytes& file, size_t* guess) {
    bytes data;
    layout l{};
    // Starts after the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type, the data
    // and a 4-byte CRC, so fewer than 12 bytes left cannot hold one.
    for (size_t at = 8; at + 12 <= file.size();) {
        // The length is big-endian: 0, 0, 32, 0 gives 8192. The casts come before the shifts
        // because a top byte of 128 or more would not fit an int once shifted by 24.
        const size_t n = static_cast<size_t>(file[at]) << 24 | static_cast<size_t>(file[at + 1]) << 16 |
                         static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        const std::string type(file.begin() + static_cast<long>(at + 4), file.begin() + static_cast<long>(at + 8));
        const unsigned char* d = file.data() + at + 8;
        // Must come before any read through d: a chunk whose stated length runs past the end of
        // the file stops the walk, and what was joined so far is kept.
        if (at + 12 + n > file.size()) break;
        if (type == "IHDR") {
            l.width = d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3];
            l.height = d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7];
            l.depth = d[8];
            l.colour = d[9];
        }
        // A PNG's zlib stream may be split between IDAT chunks at any byte, so the pieces make
        // sense to an inflate only when joined in file order.
        if (type == "IDAT") data.insert(data.end(), d, d + n);
        at += 12 + n;
    }
    *guess = first_guess(l);
    return data;
}

int time_decodes(const char* path, int runs) {
    const bytes file = read_file(path);
    {
        // The inflate alone, each into a block of the decoder's first guess.
        size_t guess = 0;
        const bytes data = joined_data(file, &guess);
        std::vector<double> z, s;
        for (int k = 0; k < runs; ++k) {
            // Allocated before the clock starts and freed after it is read, so neither counts, and
            // each run gets a fresh block.
            char* block = static_cast<char*>(codec_decoder_malloc(guess));
            auto start = std::chrono::steady_clock::now();
            const int n = zlib_inflate_png(data.data(), static_cast<int>(data.size()),
                                           reinterpret_cast<unsigned char*>(block), static_cast<int>(guess), 1);
            z.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::free(block);
            // z already holds this run's time but s holds none, so the check after the loop prints
            // no figures. The whole decodes below are still timed.
            if (n < 0) {
                std::printf("%s: zlib's inflate is not taken for this file\n", path);
                break;
            }
            block = static_cast<char*>(codec_decoder_malloc(guess));
            const char* reason = nullptr;
            int out = 0;
            start = std::chrono::steady_clock::now();
            // The returned pointer replaces block, and that is the one to free.
            block = stb_inflate_png(block, static_cast<int>(guess), reinterpret_cast<const char*>(data.data()),
                                    static_cast<int>(data.size()), &out, 1, &reason);
            s.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::free(block);
        }
        if (!z.empty() && !s.empty())
            std::printf("%s: inflate alone, stb_image's %.1f ms, zlib's %.1f ms (median of %d)\n", path, median(s),
                        median(z), runs);
    }
    std::vector<double> with_zlib, with_stb;
    for (int k = 0; k < runs; ++k) {
        // The two decoders alternate within a run, so a slow drift of the machine falls on both
        // alike.
        for (int which = 0; which < 2; ++which) {
            const auto start = std::chrono::steady_clock::now();
            int w = 0, h = 0;
            const char* reason = nullptr;
            unsigned char* p = (which ? stb_decode_rgba : codec_decode_rgba)(file.data(), static_cast<int>(file.size()),
                                                                            &w, &h, &reason);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!p) {
                std::printf("%s: %s\n", path, reason ? reason : "(none)");
                return 1;
            }
            std::free(p);
            (which ? with_stb : with_zlib).push_back(ms);
        }
    }
    const double z = median(with_zlib), s = median(with_stb);
    // The ratio is stb_image's time over zlib's: 300 ms against 200 ms prints 1.50x, and above 1
    // the decode through zlib is the faster.
    std::printf("%s: decode with stb_image's inflate %.1f ms, through zlib's %.1f ms (median of %d): %.2fx\n", path, s,
                z, runs, s / z);
    return 0;
}

}  // namespace

// Without arguments mode is empty, matches nothing and falls through to the usage text, as does a
// mode lacking its operand. Status 2 is kept for that; 1 means a difference or a failed decode.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sweep" && argc >= 3) return sweep(std::atol(argv[2]), argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    if (mode == "files" && argc >= 3) return files(argc - 2, argv + 2);
    if (mode == "time" && argc >= 3) return time_decodes(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
    std::fprintf(stderr, "usage: pixtune_inflate_sweep sweep COPIES [SEED] | files FILE... | time FILE [RUNS]\n");
    return 2;
}
