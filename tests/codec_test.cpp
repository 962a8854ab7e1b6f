// SPDX-License-Identifier: MIT
// The encoders as the library compiles them: the same bytes as stb's own
// defaults, and, when memory runs out at any allocation, a clean failure that
// frees everything and leaves the next encode as it was. The allocation
// failures are injected with codec_fail_allocations_after; in the ASan build
// LeakSanitizer checks that nothing of an abandoned encode stays behind.
#include "stb_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/sample_files.h"
#include "fixture.h"

namespace {

using bytes = std::vector<unsigned char>;

enum class format { png, jpg, bmp };

const char* extension(format f) { return f == format::png ? "png" : f == format::jpg ? "jpg" : "bmp"; }

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

// Encodes with the library's encoder; *out receives whatever the encoder
// handed over, even when it failed.
int encode(format f, const fixture::image& img, bytes* out) {
    out->clear();
    const unsigned char* p = img.pixels.data();
    if (f == format::png) return codec_write_png(append_bytes, out, img.width, img.height, p);
    if (f == format::jpg) return codec_write_jpg(append_bytes, out, img.width, img.height, p, 92);
    return codec_write_bmp(append_bytes, out, img.width, img.height, p);
}

// What stb_image_write writes with its plain defaults: the fixture compiles
// it on its own, with the standard allocator.
bytes stb_default_encode(format f, const fixture::image& img) {
    fixture::temp_dir dir;
    const std::string path = dir.path(std::string("reference.") + extension(f));
    if (!fixture::write_image(path, img)) return {};
    return fixture::read_bytes(path);
}

fixture::image gradient(int width, int height) {
    return fixture::make(width, height, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 5),
                             static_cast<unsigned char>((x + y) * 3), static_cast<unsigned char>(255 - x)};
    });
}

struct sample {
    const char* name;
    fixture::image img;
};

// Small images: noise, which the PNG encoder stores uncompressed, smooth
// content, which it compresses, a single pixel, and every level.
std::vector<sample> small_samples() {
    return {{"noise 9x7", fixture::noise(9, 7, 12345u)},
            {"gradient 23x11", gradient(23, 11)},
            {"one pixel", fixture::make(1, 1, [](int, int) { return fixture::rgba{10, 20, 30, 40}; })},
            {"all levels", fixture::all_levels()}};
}

const format all_formats[] = {format::png, format::jpg, format::bmp};

TEST(Codec, EncodersWriteTheBytesOfStbDefaults) {
    std::vector<sample> samples = small_samples();
    samples.push_back({"noise 301x203", fixture::noise(301, 203, 777u)});
    samples.push_back({"gradient 257x130", gradient(257, 130)});
    for (const sample& s : samples) {
        for (format f : all_formats) {
            SCOPED_TRACE(std::string(s.name) + " as " + extension(f));
            const bytes expected = stb_default_encode(f, s.img);
            ASSERT_FALSE(expected.empty());
            bytes got;
            ASSERT_NE(encode(f, s.img, &got), 0);
            EXPECT_EQ(got, expected);
        }
    }
}

// Fails the n-th allocation of an encode for every n until the encode needs
// no more than n; returns how many allocations the encode makes.
int allocations_survived(format f, const fixture::image& img, const bytes& expected) {
    for (int n = 0; n < 1000000; ++n) {
        bytes got;
        codec_fail_allocations_after(n);
        const int result = encode(f, img, &got);
        codec_fail_allocations_after(-1);
        if (result != 0) {
            EXPECT_EQ(got, expected) << "with " << n << " allocations allowed";
            return n;
        }
        // An encode abandoned while it allocates has handed over nothing:
        // the write callback only ever runs after the last allocation.
        EXPECT_TRUE(got.empty()) << "with " << n << " allocations allowed";
        // And it leaves nothing behind that would change the next encode.
        EXPECT_NE(encode(f, img, &got), 0);
        EXPECT_EQ(got, expected) << "after a failure at allocation " << n;
    }
    ADD_FAILURE() << "the encode never completed";
    return -1;
}

TEST(Codec, AFailedAllocationAbandonsTheEncodeCleanly) {
    for (const sample& s : small_samples()) {
        for (format f : all_formats) {
            SCOPED_TRACE(std::string(s.name) + " as " + extension(f));
            bytes expected;
            ASSERT_NE(encode(f, s.img, &expected), 0);
            const int allocations = allocations_survived(f, s.img, expected);
            // The PNG encoder allocates its filtered rows, line buffer, hash
            // table and growable arrays; the others write straight through.
            if (f == format::png) {
                EXPECT_GE(allocations, 4);
            }
        }
    }
}

TEST(Codec, FailuresStayOnTheirOwnThread) {
    const fixture::image img = fixture::noise(40, 30, 99u);
    bytes expected;
    ASSERT_NE(encode(format::png, img, &expected), 0);
    // The failing thread lets fewer allocations through than an encode makes.
    const int allocations = allocations_survived(format::png, img, expected);
    ASSERT_GT(allocations, 0);
    std::atomic<bool> other_done{false};
    std::atomic<int> wrong{0};
    // One thread's encodes all run out of memory, at changing points, while
    // another's, with nothing injected, must all complete with the same bytes.
    std::thread failing([&] {
        bytes got;
        for (int round = 0; !other_done.load() || round < 50; ++round) {
            codec_fail_allocations_after(round % allocations);
            if (encode(format::png, img, &got) != 0) wrong.fetch_add(1);
            codec_fail_allocations_after(-1);
        }
    });
    std::thread normal([&] {
        bytes got;
        for (int round = 0; round < 50; ++round) {
            if (encode(format::png, img, &got) == 0 || got != expected) wrong.fetch_add(1);
        }
        other_done.store(true);
    });
    failing.join();
    normal.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- the decoder ----

struct decoded {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::string reason;
};

decoded decode(const bytes& file) {
    decoded d;
    const char* reason = nullptr;
    d.pixels = codec_decode_rgba(file.data(), static_cast<int>(file.size()), &d.width, &d.height, &reason);
    if (!d.pixels) d.reason = reason ? reason : "(none)";
    return d;
}

bytes rgba_of(const decoded& d) {
    return bytes(d.pixels, d.pixels + static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4);
}

bytes fixture_file(format f, const fixture::image& img) { return stb_default_encode(f, img); }

struct file_sample {
    const char* name;
    bytes file;
};

// Files that take the decoder's different allocations: filtered and
// compressed, 16-bit (reduced to 8 bits afterwards), palette, interlaced and
// grey PNGs; baseline colour and progressive grey JPEGs; 32-bit and palette
// BMPs.
std::vector<file_sample> decoder_samples() {
    using namespace samples;
    const fixture::image busy = fixture::noise(19, 13, 4242u);
    bytes palette = {10, 20, 30, 200, 100, 50, 0, 255, 0};
    return {
        {"png rgba", fixture_file(format::png, busy)},
        {"png 16-bit grey", png_file(3, 2, 16, 0, 0, png_rows(2, 6, [](int y, int i) {
                                         return static_cast<unsigned char>(40 * y + 17 * i);
                                     }))},
        {"png 16-bit rgba", png_file(2, 2, 16, 6, 0, png_rows(2, 16, [](int y, int i) {
                                         return static_cast<unsigned char>(90 * y + 13 * i);
                                     }))},
        {"png palette with tRNS", png_file(4, 2, 8, 3, 0, png_rows(2, 4, [](int y, int i) {
                                               return static_cast<unsigned char>((y + i) % 3);
                                           }),
                                           {{"PLTE", palette}, {"tRNS", {255, 128}}})},
        {"png interlaced rgb", png_file(9, 9, 8, 2, 1, png_adam7_rows(9, 9, 3, [](int x, int y, int c) {
                                            return static_cast<unsigned char>(x * 20 + y * 7 + c * 50);
                                        }))},
        {"png grey", png_file(5, 3, 8, 0, 0, png_rows(3, 5, [](int y, int i) {
                                  return static_cast<unsigned char>(y * 60 + i * 9);
                              }))},
        {"jpeg colour", fixture_file(format::jpg, busy)},
        {"jpeg progressive grey", progressive_grey_jpeg(2, 2, {-40, 10, 60, 0})},
        {"bmp 32-bit", fixture_file(format::bmp, busy)},
        {"bmp palette", bmp_file(3, 2, 8, 0, {0, 0, 255, 0, 0, 255, 0, 0}, bmp_rows(2, 3, [](int y, int i) {
                                     return static_cast<unsigned char>((y + i) % 2);
                                 }))},
    };
}

// The decoder fails on some files without a reason of its own (a DQT or DHT
// segment whose tables do not end with it): the reason names the kind of
// file, never one that its format probes or an earlier failure on the thread
// left behind.
TEST(Codec, AFailureWithoutAReasonOfItsOwnCarriesNoEarlierOne) {
    const bytes jpeg = fixture_file(format::jpg, fixture::noise(12, 9, 5u));
    ASSERT_GT(jpeg.size(), 2u);
    const bytes not_png = {0x89, 'P', 'N', 'X', 13, 10, 26, 10, 0, 0, 0, 13};  // no probe takes it
    for (const bytes& segment : {samples::dqt_segment_overlong(), samples::dht_segment_cut()}) {
        bytes file = jpeg;
        file.insert(file.begin() + 2, segment.begin(), segment.end());
        for (int round = 0; round < 2; ++round) {
            const decoded earlier = decode(not_png);
            EXPECT_EQ(earlier.reason, "unknown image type");
            const decoded d = decode(file);
            EXPECT_EQ(d.pixels, nullptr);
            EXPECT_EQ(d.reason, "corrupt JPEG") << "segment " << std::hex << int{segment[1]};
            std::free(d.pixels);
        }
    }
}

TEST(Codec, DecoderOutOfMemoryFailsWithItsReasonAndFreesAll) {
    for (const file_sample& s : decoder_samples()) {
        SCOPED_TRACE(s.name);
        const decoded expected = decode(s.file);
        ASSERT_NE(expected.pixels, nullptr) << expected.reason;
        const bytes expected_rgba = rgba_of(expected);
        std::free(expected.pixels);
        int n = 0;
        for (; n < 100000; ++n) {
            codec_fail_allocations_after(n);
            decoded got = decode(s.file);
            codec_fail_allocations_after(-1);
            if (got.pixels) {
                EXPECT_EQ(got.width, expected.width);
                EXPECT_EQ(got.height, expected.height);
                EXPECT_EQ(rgba_of(got), expected_rgba);
                std::free(got.pixels);
                break;
            }
            // Whichever allocation failed, and even when the thread's last
            // reason was another one.
            EXPECT_EQ(got.reason, "outofmem") << "with " << n << " allocations allowed";
            decoded again = decode(s.file);
            ASSERT_NE(again.pixels, nullptr) << "after a failure at allocation " << n;
            EXPECT_EQ(rgba_of(again), expected_rgba);
            std::free(again.pixels);
            const bytes not_an_image = {'B', 'M', 0};
            EXPECT_EQ(decode(not_an_image).pixels, nullptr);
        }
        EXPECT_GT(n, 0);  // every decode allocates, at least its result
    }
}

}  // namespace
