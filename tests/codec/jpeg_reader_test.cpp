// SPDX-License-Identifier: MIT
// The JPEG reader against stb_image's own decoder (stb_decode_rgba): the
// same pixels, or the same failure and reason, on every kernel set this
// machine runs. Files from the library's writer at every small size, from
// cjpeg at every sampling it writes with and without restart intervals, real
// photographs, streams of the test's own making (tests/codec/jpeg_streams.h)
// for the edges of the reader's lookup and refills, and damaged copies of
// small files by the thousand; the kernels against their scalar references
// on blocks up to the extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/jpeg_reader.h"
#include "codec/jpeg_upsample.h"
#include "fixture.h"
#include "huge_pages.h"
#include "jpeg_16_bit_tables.h"
#include "jpeg_oracle.h"
#include "jpeg_streams.h"
#include "kernel_sets.h"
#include "sanitizers.h"

namespace {

using namespace jpeg_oracle;
using pixtune::detail::kernel_set;
using fixture::forced;
using fixture::machine_sets;
using fixture::named_set;

// What a decode gives: the pixels, or the reason.
struct result {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::string reason;
    bool operator==(const result& o) const {
        return width == o.width && height == o.height && pixels == o.pixels && reason == o.reason;
    }
};

result decoded(const bytes& file, bool reference) {
    result r;
    const char* reason = nullptr;
    int w = 0, h = 0;
    unsigned char* p = reference ? stb_decode_rgba(file.data(), static_cast<int>(file.size()), &w, &h, &reason)
                                 : codec_decode_rgba(file.data(), static_cast<int>(file.size()), &w, &h, &reason);
    if (!p) {
        r.reason = reason ? reason : "(none)";
        return r;
    }
    r.width = w;
    r.height = h;
    r.pixels.assign(p, p + static_cast<size_t>(w) * h * 4);
    std::free(p);
    return r;
}

// Whether the reader itself takes the file (rather than leaving it to stb_image).
bool taken(const bytes& file) {
    int w = 0, h = 0;
    unsigned char* p = nullptr;
    const char* reason = nullptr;
    if (!codec_read_jpeg(file.data(), static_cast<int>(file.size()), &w, &h, &p, &reason)) return false;
    std::free(p);
    return true;
}

// The sets with the reader's own kernels; the others take its scalar
// references.
std::vector<named_set> reader_kernel_sets() {
    std::vector<named_set> sets;
    for (const named_set& s : machine_sets()) {
        forced f(s.set);
        const pixtune::detail::kernel_table* table = pixtune::detail::vector_kernels();
        if (table && table->jpeg_idct && table->jpeg_ycc_row) sets.push_back(s);
    }
    return sets;
}

// stb_image decodes as the reader does only in its SSE2 form, which it takes
// on x86-64. Its scalar form elsewhere gives other pixels for blocks whose
// transform passes 16 bits (which the reader, computing as on x86-64, does
// not follow): there the pixels of a file the reader takes are held to
// stb_image's only for files from encoders, whose blocks stay within 16
// bits; the builds stage compares the bytes with x86-64's.
constexpr bool stb_as_the_reader =
#if defined(__x86_64__)
    true;
#else
    false;
#endif

struct sample {
    std::string name;
    bytes file;
};

// Whether a sample's blocks may pass 16 bits, so that only stb_image's
// SSE2 form gives the reader's pixels.
enum class blocks { from_an_encoder, any };

// Every file on every set: the reader's outcome is stb_image's. Returns how
// many of the files the reader took itself.
int expect_stb_outcome(const std::vector<sample>& files, blocks kind = blocks::from_an_encoder) {
    const bool pixels_compared = stb_as_the_reader || kind == blocks::from_an_encoder;
    int took = 0;
    for (const sample& s : files) {
        result expected = decoded(s.file, true);
        const bool reader_took = taken(s.file);
        for (const named_set& n : machine_sets()) {
            forced f(n.set);
            const result got = decoded(s.file, false);
            const bool same = pixels_compared || !reader_took
                                  ? got == expected
                                  : got.width == expected.width && got.height == expected.height;
            EXPECT_TRUE(same) << s.name << " with the " << n.name << " kernels: "
                                         << (got.reason.empty() ? "pixels" : got.reason) << " against "
                                         << (expected.reason.empty() ? "pixels" : expected.reason);
            EXPECT_EQ(taken(s.file), reader_took) << s.name << " with the " << n.name << " kernels";
        }
        if (reader_took) ++took;
    }
    return took;
}

fixture::image busy(int width, int height, unsigned seed) {
    // smooth parts and noise, so that blocks have every kind of coefficients
    std::mt19937 rng(seed);
    const fixture::image n = fixture::noise(width, height, seed);
    return fixture::make(width, height, [&](int x, int y) {
        const auto p = n.at(x, y);
        if ((x / 5 + y / 3) % 3 == 0) return p;
        return fixture::rgba{static_cast<unsigned char>(x * 9 + y), static_cast<unsigned char>(255 - y * 7),
                             static_cast<unsigned char>((x * y) & 255), 255};
    });
}

// A binary PPM or PGM of the image, for cjpeg.
std::string write_pnm(const std::string& path, const fixture::image& img, bool grey) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "%s\n%d %d\n255\n", grey ? "P5" : "P6", img.width, img.height);
    for (size_t k = 0; k < img.pixels.size(); k += 4) {
        if (grey)
            std::fputc(img.pixels[k + 1], f);
        else
            std::fwrite(&img.pixels[k], 1, 3, f);
    }
    std::fclose(f);
    return path;
}

const char* cjpeg = "/usr/bin/cjpeg";  // Debian: libjpeg-turbo-progs

bytes from_cjpeg(const fixture::temp_dir& dir, const fixture::image& img, const std::string& sampling,
                 int restart, int quality, bool optimize = false) {
    const bool grey = sampling == "grey";
    const std::string in = write_pnm(dir.path(grey ? "in.pgm" : "in.ppm"), img, grey);
    const std::string out = dir.path("out.jpg");
    std::vector<std::string> args = {"-quality", std::to_string(quality), "-outfile", out};
    if (!grey) args.insert(args.end(), {"-sample", sampling});
    if (grey) args.push_back("-grayscale");
    if (restart) args.insert(args.end(), {"-restart", std::to_string(restart) + "B"});
    if (optimize) args.push_back("-optimize");
    args.push_back(in);
    if (fixture::run_program(cjpeg, args) != 0) return {};
    return fixture::read_bytes(out);
}

bool have_cjpeg() { return fixture::exists(cjpeg); }

TEST(JpegReader, KernelsAreTheirReferences) {
    if (reader_kernel_sets().empty()) GTEST_SKIP() << "no set on this machine has the reader's kernels";
    std::mt19937 rng(7);
    for (const named_set& n : reader_kernel_sets()) {
        forced f(n.set);
        const auto* kernels = pixtune::detail::vector_kernels();
        // blocks: small coefficients as real files have, and any 16-bit values;
        // each with the one before through the form for two, where the set has it
        alignas(16) int16_t block[64], before[64] = {};
        unsigned char expected_before[8 * 11];
        pixtune::detail::jpeg_idct_reference(before, expected_before, 11);
        for (int trial = 0; trial < 20000; ++trial) {
            const int range = trial % 3 == 0 ? 65536 : trial % 3 == 1 ? 2048 : 64;
            for (int16_t& c : block)
                c = static_cast<int16_t>(static_cast<int>(rng() % static_cast<unsigned>(range)) - range / 2);
            if (trial % 5 == 0)
                for (int k = 1; k < 64; ++k) block[k] = k % 9 == 0 ? block[k] : 0;
            unsigned char got[8 * 11], expected[8 * 11];
            kernels->jpeg_idct(block, got, 11);
            pixtune::detail::jpeg_idct_reference(block, expected, 11);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(got[y * 11 + x], expected[y * 11 + x]) << n.name << " trial " << trial;
            if (kernels->jpeg_idct_pair) {
                unsigned char first[8 * 11] = {}, second[8 * 9] = {};
                kernels->jpeg_idct_pair(before, first, 11, block, second, 9);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        ASSERT_EQ(first[y * 11 + x], expected_before[y * 11 + x]) << n.name << " pair " << trial;
                        ASSERT_EQ(second[y * 9 + x], expected[y * 11 + x]) << n.name << " pair " << trial;
                    }
            }
            std::copy(block, block + 64, before);
            std::copy(expected, expected + sizeof expected, expected_before);
        }
        // the upsamplers, every width to 80, against this unit's build of them
        if (kernels->jpeg_upsample) {
            std::vector<unsigned char> near(80), far(80), got(160 + 16), expected(160 + 16);
            for (int w = 1; w <= 80; ++w)
                for (const auto& [hs, vs] : {std::pair<int, int>{1, 2}, {2, 1}, {2, 2}}) {
                    for (int k = 0; k < 80; ++k) {
                        near[k] = static_cast<unsigned char>(w % 3 == 0 ? 255 - k % 2 : rng());
                        far[k] = static_cast<unsigned char>(w % 3 == 0 ? k % 2 : rng());
                    }
                    std::fill(got.begin(), got.end(), 7);
                    std::fill(expected.begin(), expected.end(), 7);
                    kernels->jpeg_upsample(near.data(), far.data(), got.data(), w, hs, vs);
                    pixtune::detail::jpeg_upsample(near.data(), far.data(), expected.data(), w, hs, vs);
                    ASSERT_EQ(got, expected) << n.name << " upsampling " << hs << "x" << vs << " of " << w;
                }
        }
        // every Cb, Cr pair at a range of Y
        std::vector<unsigned char> y(65536), cb(65536), cr(65536), got(65536 * 4), expected(65536 * 4);
        for (int level = 0; level < 256; level += 15) {
            for (int k = 0; k < 65536; ++k) {
                y[k] = static_cast<unsigned char>(level);
                cb[k] = static_cast<unsigned char>(k & 255);
                cr[k] = static_cast<unsigned char>(k >> 8);
            }
            // a count of 16s, and one with 8 over
            const int count = level % 2 ? 65536 - 8 : 65536;
            std::fill(got.begin(), got.end(), 7);
            std::fill(expected.begin(), expected.end(), 7);
            kernels->jpeg_ycc_row(y.data(), cb.data(), cr.data(), got.data(), count);
            pixtune::detail::jpeg_ycc_reference(y.data(), cb.data(), cr.data(), expected.data(), count);
            ASSERT_EQ(got, expected) << n.name << " at Y " << level;
        }
    }
}

TEST(JpegReader, EverySmallSizeFromTheWriter) {
    std::vector<sample> files;
    for (int h = 1; h <= 33; ++h)
        for (int w = 1; w <= 33; ++w)
            for (int quality : {75, 97})  // 4:2:0 and 4:4:4
                files.push_back({std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(quality),
                                 written(busy(w, h, static_cast<unsigned>(w * 40 + h)), quality)});
    for (int side : {63, 64, 65, 127, 128, 129})
        files.push_back({"side " + std::to_string(side), written(busy(side, 130 - side, 3), 90)});
    EXPECT_EQ(expect_stb_outcome(files), static_cast<int>(files.size()));
}

// Blocks whose transform passes 16 bits, where stb_image's SSE2 form wraps
// and saturates: files with 16-bit quantisation tables many times the
// encoder's, 4:4:4 and 4:2:0 from the writer, grey and 4:2:2 with restart
// intervals from cjpeg.
TEST(JpegReader, BlocksPastSixteenBits) {
    fixture::temp_dir dir;
    std::vector<sample> files;
    for (int scale : {8, 24, 100, 1000})
        for (int side : {8, 23, 40}) {
            const std::string name = "scale " + std::to_string(scale) + " " + std::to_string(side) + "x" +
                                     std::to_string(side);
            const fixture::image img = busy(side, side, static_cast<unsigned>(scale + side));
            for (int quality : {60, 95})
                files.push_back({name + " q" + std::to_string(quality),
                                 jpeg_16_bit_tables::scaled(written(img, quality), scale)});
            if (!have_cjpeg()) continue;
            files.push_back({name + " grey", jpeg_16_bit_tables::scaled(from_cjpeg(dir, img, "grey", 0, 90), scale)});
            files.push_back(
                {name + " 4:2:2 restart 1", jpeg_16_bit_tables::scaled(from_cjpeg(dir, img, "2x1", 1, 75), scale)});
        }
    EXPECT_EQ(expect_stb_outcome(files, blocks::any), static_cast<int>(files.size()));
}

TEST(JpegReader, EverySamplingAndRestartIntervalFromCjpeg) {
    if (!have_cjpeg()) GTEST_SKIP() << "no cjpeg (Debian: libjpeg-turbo-progs)";
    fixture::temp_dir dir;
    std::vector<sample> files;
    int k = 0;
    for (const char* sampling : {"1x1", "2x1", "1x2", "2x2", "4x1", "1x4", "4x2", "2x4", "grey"})
        for (int w : {1, 7, 8, 9, 16, 17, 33, 50})
            for (int h : {1, 8, 15, 16, 17, 40}) {
                ++k;
                const int restart = k % 4 == 0 ? 0 : k % 4;  // none, or every 1, 2, 3 MCUs
                const std::string name = std::string(sampling) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                         " restart " + std::to_string(restart);
                files.push_back({name, from_cjpeg(dir, busy(w, h, static_cast<unsigned>(k)), sampling, restart,
                                                  30 + k % 70, k % 5 == 0)});
                ASSERT_FALSE(files.back().file.empty()) << name;
            }
    EXPECT_EQ(expect_stb_outcome(files), static_cast<int>(files.size()));
}

std::vector<std::string> photographs() {
    std::vector<std::string> paths = photo_paths();
    for (const char* name : {"Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", "Fossa_by_Jasper_Roks.jpg",
                             "Kleiber_by_Lukas_Baubkus.jpg", "Wine_by_Jakkub_Mede.jpg",
                             "aitzgorri_by_Aitzol_Berasategi.jpg", "sunset_by_Aitzol_Berasategi.jpg"})
        paths.push_back(std::string("/usr/share/backgrounds/") + name);
    return paths;
}

TEST(JpegReader, Photographs) {
    std::vector<sample> files;
    int baseline = 0;
    for (const std::string& path : photographs()) {
        if (!fixture::exists(path)) continue;
        bytes file = fixture::read_bytes(path);
        const bool progressive = [&] {
            for (size_t k = 0; k + 1 < file.size(); ++k)
                if (file[k] == 0xFF && (file[k + 1] == 0xC0 || file[k + 1] == 0xC1)) return false;
            return true;
        }();
        baseline += progressive ? 0 : 1;
        files.push_back({path, std::move(file)});
        // a few under the sanitizers, and off x86-64 (emulated in the builds stage)
        if ((fixture::sanitized || !stb_as_the_reader) && files.size() >= 3) break;
    }
    ASSERT_FALSE(files.empty()) << "no photographs (Debian: mate-backgrounds, lomiri-wallpapers)";
    EXPECT_EQ(expect_stb_outcome(files), baseline);
}

// An image of a few 2 MiB steps of pixels, whole and cut short in its scan,
// read with its memory on huge pages and on small ones (as after a slow huge
// page): stb_image's outcome either way. The reader takes the whole file and
// leaves the cut one, after reading what it holds, to stb_image.
TEST(JpegReader, LargeImagesOnEitherPages) {
    const bytes file = written(busy(1500, 1100, 9), 90);
    const std::vector<sample> files = {{"1500x1100", file},
                                       {"1500x1100 cut in its scan", bytes(file.begin(), file.begin() + file.size() / 2)}};
    for (int small : {0, 1}) {
        huge_pages_force_small(small);
        EXPECT_EQ(expect_stb_outcome(files), 1) << (small ? "small pages" : "huge pages");
    }
    huge_pages_force_small(0);
}

// Damaged copies: every length cut short, bytes changed, removed, and
// markers put in at random places.
std::vector<sample> damaged(const std::string& name, const bytes& file, unsigned seed, int count) {
    std::vector<sample> out;
    for (size_t n = 0; n < file.size(); n += file.size() > 1500 ? 3 : 1)
        out.push_back({name + " cut at " + std::to_string(n), bytes(file.begin(), file.begin() + n)});
    std::mt19937 rng(seed);
    static const unsigned char markers[] = {0xD0, 0xD3, 0xD7, 0xD9, 0xDA, 0xC4, 0xDB, 0xDD, 0xDC, 0xE0,
                                            0xEE, 0xFE, 0xC0, 0xC2, 0x00, 0xFF, 0x01};
    for (int k = 0; k < count; ++k) {
        bytes b = file;
        const int kind = k % 4;
        const size_t at = rng() % b.size();
        std::string what;
        if (kind == 0) {
            b[at] = static_cast<unsigned char>(rng());
            what = "byte " + std::to_string(at) + " changed";
        } else if (kind == 1) {
            b[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
            what = "bit flipped at " + std::to_string(at);
        } else if (kind == 2) {
            const size_t end = std::min(b.size(), at + 1 + rng() % 4);
            b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(end));
            what = "bytes removed at " + std::to_string(at);
        } else {
            const unsigned char m = markers[rng() % sizeof markers];
            b.insert(b.begin() + static_cast<long>(at), {0xFF, m});
            what = "marker inserted at " + std::to_string(at);
        }
        out.push_back({name + ": " + what, std::move(b)});
    }
    return out;
}

TEST(JpegReader, DamagedAndTruncatedFiles) {
    std::vector<sample> bases = {{"writer 4:2:0 21x13", written(busy(21, 13, 1), 80)},
                                 {"writer 4:4:4 9x17", written(busy(9, 17, 2), 95)}};
    if (have_cjpeg()) {
        fixture::temp_dir dir;
        bases.push_back({"cjpeg 4:2:2 restart 1 24x9", from_cjpeg(dir, busy(24, 9, 3), "2x1", 1, 85)});
        bases.push_back({"cjpeg 4:2:0 restart 2 40x20", from_cjpeg(dir, busy(40, 20, 4), "2x2", 2, 60)});
        bases.push_back({"cjpeg grey restart 3 19x19", from_cjpeg(dir, busy(19, 19, 5), "grey", 3, 90)});
        bases.push_back({"cjpeg 4:1:1 optimised 33x8", from_cjpeg(dir, busy(33, 8, 6), "4x1", 0, 70, true)});
    }
    const int per_base = fixture::sanitized ? 300 : 1500;
    unsigned seed = 11;
    int files = 0, took = 0;
    for (const sample& base : bases) {
        const std::vector<sample> copies = damaged(base.name, base.file, seed++, per_base);
        files += static_cast<int>(copies.size());
        took += expect_stb_outcome(copies, blocks::any);
    }
    // a good share of the damaged files still decode, and the reader decodes them
    EXPECT_GT(took, files / 10) << took << " of " << files;
}


// Streams written bit by bit with tables of the test's own: codes of every
// length from 2 to 16 bits, so that with their extra bits some entries come
// to exactly the reader's 11-bit lookup, some to one bit over, and some codes
// are longer than the lookup alone (the end of a block at 11 and at 12 bits,
// beside a run of 16 zeros, a DC difference of 0 at 12). Blocks with only
// their DC coefficient beside full ones (every AC coefficient, no end code),
// sparse ones and runs of 16 zeros; restart intervals of 1 to 3 blocks, with
// 0 to 5 bytes no block reads before each marker (whether stb_image meets
// the marker then depends on the bytes its refills have taken). Stuffed 0xFF
// bytes and restart markers land at every offset from their interval's start
// modulo the reader's 8-byte refill (checked), and every file cut at every
// length and damaged at random gives stb_image's outcome.
TEST(JpegReader, StreamsAtEveryRefillPosition) {
    using jpeg_streams::table;
    const table dc_tables[2] = {
        {{{0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 12}}},
        {{{1, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}, {0, 12}}}};
    const table ac_tables[3] = {
        {{{0x00, 2}, {0x01, 3}, {0x02, 4}, {0x11, 5}, {0x03, 6}, {0x21, 7}, {0x04, 8}, {0x12, 9}, {0x05, 10},
          {0x31, 11}, {0x06, 12}, {0x41, 13}, {0xF0, 14}, {0x07, 15}, {0x0A, 16}, {0x13, 16}}},
        {{{0x01, 2}, {0x02, 3}, {0x11, 4}, {0x03, 5}, {0x21, 6}, {0x12, 7}, {0x04, 8}, {0x31, 9}, {0xF0, 10},
          {0x00, 11}, {0x05, 12}, {0x41, 12}, {0x06, 13}, {0x13, 14}, {0x07, 15}, {0x0A, 16}}},
        {{{0x01, 2}, {0x02, 3}, {0x11, 4}, {0x03, 5}, {0x21, 6}, {0x12, 7}, {0x04, 8}, {0x31, 9}, {0x05, 10},
          {0x41, 11}, {0x00, 12}, {0xF0, 12}, {0x06, 13}, {0x13, 14}, {0x07, 15}, {0x0A, 16}}}};
    // the (run, size) pairs every table has
    const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {1, 1}, {0, 3}, {2, 1}, {0, 4}, {1, 2},
                                         {0, 5}, {3, 1}, {0, 6}, {4, 1}, {0, 7}, {0, 10}, {1, 3}};
    std::mt19937 rng(29);
    auto value = [&](int size) {  // often all ones, to make 0xFF bytes
        const int magnitude = rng() % 3 == 0 ? (1 << size) - 1 : (1 << (size - 1)) + static_cast<int>(rng() % (1u << (size - 1)));
        return rng() % 2 ? magnitude : -magnitude;
    };
    std::vector<sample> files;
    bool stuffed[8] = {}, marked[8] = {};
    // images of up to 8 x 5 blocks, then many of 2 or 3 blocks with an
    // interval of one: each of those meets the end of its first interval
    // after a block in a state of its own
    constexpr int images = 96, small_images = 720;
    std::vector<sample> clean, with_junk;
    for (int seed = 0; seed < images + small_images; ++seed) {
        const bool small = seed >= images;
        const int across = small ? 2 + static_cast<int>(rng() % 2) : 1 + static_cast<int>(rng() % 8);
        const int count = small ? across : across * (1 + static_cast<int>(rng() % 5));
        auto make_blocks = [&] {
            std::vector<jpeg_streams::block> blocks(static_cast<size_t>(count));
            for (jpeg_streams::block& b : blocks) {
                const int t = static_cast<int>(rng() % 12);
                b.dc = t ? value(t) : 0;
                const int kind = static_cast<int>(rng() % 4);
                if (kind == 0) continue;  // DC only
                for (int at = 1; at < 64;) {
                    if (kind == 1) {  // every coefficient, to the 63rd
                        b.ac.push_back({0, value(1 + static_cast<int>(rng() % 7))});
                        ++at;
                        continue;
                    }
                    const auto [run0, size] = pairs[rng() % (sizeof pairs / sizeof pairs[0])];
                    const int run = run0 + (rng() % 6 == 0 ? 16 * (1 + static_cast<int>(rng() % 2)) : 0);
                    if (at + run > 63 || (kind == 3 && b.ac.size() >= 3)) break;
                    b.ac.push_back({run, value(size)});
                    at += run + 1;
                }
            }
            return blocks;
        };
        unsigned char quant[64];
        for (unsigned char& q : quant) q = static_cast<unsigned char>(seed % 3 == 0 ? 1 : 1 + rng() % 255);
        // the small ones mostly with 3 or 4 bytes before a marker that follows
        // a block ending on a whole byte: then stb_image's buffer holds all
        // of them or all but the last at the interval's end
        const int restart = small ? 1 : seed % 4;
        const int junk = small ? (seed % 3 ? 3 + seed % 2 : seed % 6) : seed / 4 % 6;
        jpeg_streams::file f;
        for (int attempt = 0; attempt < 40; ++attempt) {
            f = jpeg_streams::grey(make_blocks(), across, dc_tables[seed / 2 % 2], ac_tables[seed % 3], quant, restart,
                                   junk);
            if (!small || f.padded.front() == 0) break;
        }
        for (int at : f.stuffed_at) stuffed[at % 8] = true;
        for (int at : f.markers_at) marked[at % 8] = true;
        sample one{"stream " + std::to_string(seed) + " restart " + std::to_string(restart) + " junk " +
                       std::to_string(junk),
                   std::move(f.data)};
        if (!small) files.push_back(one);
        (junk && restart ? with_junk : clean).push_back(std::move(one));
    }
    for (int k = 0; k < 8; ++k) {
        EXPECT_TRUE(stuffed[k]) << "no stuffed 0xFF at offset " << k << " of a refill";
        EXPECT_TRUE(marked[k]) << "no restart marker at offset " << k << " of a refill";
    }
    // the reader takes every file whose intervals end on their markers; of
    // those with bytes before them, stb_image meets the marker in some and
    // not in others (which then end there and fail after the scan)
    EXPECT_EQ(expect_stb_outcome(clean, blocks::any), static_cast<int>(clean.size()));
    const int junk_taken = expect_stb_outcome(with_junk, blocks::any);
    EXPECT_GT(junk_taken, 0);
    EXPECT_LT(junk_taken, static_cast<int>(with_junk.size()));
    int copies = 0, took = 0;
    for (size_t k = 0; k < files.size(); k += fixture::sanitized ? 8 : 2) {
        const std::vector<sample> damaged_copies = damaged(files[k].name, files[k].file, static_cast<unsigned>(k), 200);
        copies += static_cast<int>(damaged_copies.size());
        took += expect_stb_outcome(damaged_copies, blocks::any);
    }
    // most copies fail (cut short, they have no end marker), after the reader
    // has decoded their scans through the cut; some still decode
    EXPECT_GT(took, copies / 50) << took << " of " << copies;
}

}  // namespace
