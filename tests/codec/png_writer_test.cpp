// SPDX-License-Identifier: MIT
// The library's PNG writer against stb's own encoder (stb_write_png, the
// reference the library keeps), byte for byte, on every kernel set the
// machine has: small images of every size, patterns chosen for the
// encoder's decisions (filter ties, runs, the window's edges, the stored
// fallback), real photographs and one of 4000 x 3000; and its zlib stream
// and CRC-32 on byte strings built for the same decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/png_writer.h"
#include "fixture.h"
#include "kernel_sets.h"
#include "sanitizers.h"
#include "kernels.h"
#include "stb_codec.h"

namespace {

using bytes = std::vector<unsigned char>;

using fixture::forced;
using fixture::machine_sets;
using fixture::named_set;

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

bytes stb_png(const fixture::image& img) {
    bytes out;
    EXPECT_NE(stb_write_png(append_bytes, &out, img.width, img.height, img.pixels.data()), 0);
    return out;
}

bytes our_png(const fixture::image& img) {
    bytes out;
    EXPECT_NE(codec_write_png(append_bytes, &out, img.width, img.height, img.pixels.data()), 0);
    return out;
}

// "" when equal; otherwise the sizes and the first byte that differs (a
// whole file's bytes would drown the report).
std::string difference(const bytes& expected, const bytes& got) {
    if (expected == got) return "";
    const auto at = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
    return "expected " + std::to_string(expected.size()) + " bytes, got " + std::to_string(got.size()) +
           ", first difference at byte " + std::to_string(at.first - expected.begin());
}

// The image on every set, against stb's file.
void expect_stb_bytes(const fixture::image& img, const std::string& name) {
    const bytes expected = stb_png(img);
    ASSERT_FALSE(expected.empty()) << name;
    for (const named_set& s : machine_sets()) {
        forced f(s.set);
        EXPECT_EQ(difference(expected, our_png(img)), "") << name << " on " << s.name;
    }
}

// A small deterministic mix, so that the cases need no stored files.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

unsigned char byte_at(uint32_t seed, uint32_t k) { return static_cast<unsigned char>(mix(seed * 0x9e3779b9u + k)); }

// ---- images ----

// Every size from 1 x 1 to 33 x 3: the first pixel, a row's tail that
// fills no whole vector (16 or 32 bytes) and the first row's filters, with
// three-channel content (alpha opaque), four-channel content and flat.
TEST(PngWriter, EverySmallSizeGivesStbBytes) {
    for (int h = 1; h <= 3; ++h) {
        for (int w = 1; w <= 33; ++w) {
            const auto opaque = fixture::make(w, h, [](int x, int y) {
                const uint32_t k = static_cast<uint32_t>(y * 64 + x);
                return fixture::rgba{byte_at(1, k), static_cast<unsigned char>(x * 9 + y), byte_at(2, k), 255};
            });
            const auto varying = fixture::make(w, h, [](int x, int y) {
                const uint32_t k = static_cast<uint32_t>(y * 64 + x);
                return fixture::rgba{byte_at(3, k), byte_at(4, k), static_cast<unsigned char>(200 - x * 3),
                                     byte_at(5, k)};
            });
            const auto flat = fixture::make(w, h, [](int, int) { return fixture::rgba{90, 90, 200, 255}; });
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            expect_stb_bytes(opaque, "opaque " + size);
            expect_stb_bytes(varying, "varying alpha " + size);
            expect_stb_bytes(flat, "flat " + size);
        }
    }
}

struct image_case {
    const char* name;
    fixture::image img;
};

std::vector<image_case> pattern_cases() {
    using fixture::make;
    using fixture::rgba;
    auto u8 = [](int v) { return static_cast<unsigned char>(v); };
    return {
        // Incompressible: stored, in three blocks of at most 32,767 bytes.
        {"noise 128x70", fixture::noise(128, 70, 31u)},
        // Every row ties up (2) with Paeth (4) at 0, and the first row none
        // with up and sub with Paeth.
        {"flat 200x50", make(200, 50, [](int, int) { return rgba{17, 17, 17, 255}; })},
        {"vertical stripes 97x40", make(97, 40, [&](int x, int) { return rgba{u8(x * 40), u8(x * 7), 3, 255}; })},
        {"horizontal stripes 97x40", make(97, 40, [&](int, int y) { return rgba{u8(y * 40), 5, u8(y * 3), 255}; })},
        {"gradient 301x203", make(301, 203, [&](int x, int y) { return rgba{u8(x), u8(y), u8(x + y), u8(255 - x)}; })},
        {"diagonal ramp 255x255", make(255, 255, [&](int x, int y) { return rgba{u8(x - y), u8(x + y), 0, 255}; })},
        // Byte magnitudes at the signed edge: residuals of 127, 128 and 129.
        {"residuals at 128", make(64, 16, [&](int x, int y) { return rgba{u8(x * 128), u8(y * 127), u8(x * 129), 255}; })},
        // Long runs broken every 258 or 259 bytes of a row.
        {"runs 258 and 259", make(259, 12, [&](int x, int y) {
             const int k = (y * 259 + x) * 4;
             return rgba{u8(k / 258), u8(k / 259), u8(k / 258 % 2 * 9), 255};
         })},
        // Repeats of a noise tile far back: rows of 8192 pixels are 32,769
        // filtered bytes, so the same row two or four rows on is 65,538 back,
        // out of reach; rows of 4096 pixels are 16,385 apart.
        {"tile 8192 wide", make(8192, 5, [&](int x, int y) { return rgba{byte_at(9, x), byte_at(10, x), u8(y % 2), 255}; })},
        {"tile 4096 wide", make(4096, 5, [&](int x, int y) { return rgba{byte_at(11, x), u8(y % 3), byte_at(12, x), 255}; })},
        // Mostly smooth with sparse noise: compressible, many short matches.
        {"sparse noise 400x300", make(400, 300, [&](int x, int y) {
             const uint32_t k = mix(static_cast<uint32_t>(y * 400 + x));
             return rgba{u8(x / 3 + (k % 13 == 0 ? k >> 8 : 0)), u8(y / 2), u8(k % 7 == 0 ? k >> 16 : 128), 255};
         })},
    };
}

TEST(PngWriter, PatternsGiveStbBytes) {
    for (const image_case& c : pattern_cases()) expect_stb_bytes(c.img, c.name);
}

// ---- real photographs ----

const char* const photos[] = {
    "/usr/share/backgrounds/mate/nature/TwoWings.jpg",   "/usr/share/backgrounds/mate/nature/LadyBird.jpg",
    "/usr/share/backgrounds/mate/nature/Storm.jpg",      "/usr/share/backgrounds/mate/nature/RainDrops.jpg",
    "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg", "/usr/share/backgrounds/mate/desktop/Stripes.png",
    "/usr/share/backgrounds/mate/abstract/Gulp.png",     "/usr/share/backgrounds/mate/abstract/Spring.png",
};

fixture::image decode_file(const std::string& path) {
    fixture::image img;
    const bytes file = fixture::read_bytes(path);
    if (file.empty()) return img;
    const char* reason = nullptr;
    unsigned char* pixels =
        codec_decode_rgba(file.data(), static_cast<int>(file.size()), &img.width, &img.height, &reason);
    if (!pixels) return {};
    img.pixels.assign(pixels, pixels + static_cast<size_t>(img.width) * img.height * 4);
    std::free(pixels);
    return img;
}

fixture::image crop(const fixture::image& img, int x0, int y0, int w, int h) {
    fixture::image out;
    out.width = std::min(w, img.width - x0);
    out.height = std::min(h, img.height - y0);
    for (int y = 0; y < out.height; ++y) {
        const unsigned char* from = img.pixels.data() + (static_cast<size_t>(y0 + y) * img.width + x0) * 4;
        out.pixels.insert(out.pixels.end(), from, from + static_cast<size_t>(out.width) * 4);
    }
    return out;
}

// A 720 x 450 window from the middle of each photograph (a sixth to a
// tenth of each): the encoder's decisions on real content, where smooth
// skies, edges and noise meet, at a cost the sanitizer build bears.
TEST(PngWriter, PhotographsGiveStbBytes) {
    int found = 0;
    for (const char* path : photos) {
        const fixture::image whole = decode_file(path);
        if (whole.width == 0) continue;
        ++found;
        const int w = std::min(720, whole.width), h = std::min(450, whole.height);
        expect_stb_bytes(crop(whole, (whole.width - w) / 2, (whole.height - h) / 2, w, h), path);
    }
    if (found == 0) GTEST_SKIP() << "no photographs of Debian's mate-backgrounds in /usr/share/backgrounds/mate";
}

using fixture::sanitized;

// A 12-megapixel photograph, the size the writer is measured on (positions
// past 2^24, a stream of megabytes), on every set. Not under the
// sanitizers, where decoding it and stb's own encode alone take over ten
// seconds of the stage: the photographs above run there.
TEST(PngWriter, TwelveMegapixelPhotographGivesStbBytes) {
    if (sanitized) GTEST_SKIP() << "12 megapixels are left to the plain build";
    const char* path = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
    const fixture::image whole = decode_file(path);
    if (whole.width == 0) GTEST_SKIP() << path << " is missing (Debian's mate-backgrounds)";
    const fixture::image img = crop(whole, 820, 86, 4000, 3000);
    ASSERT_EQ(img.width, 4000);
    ASSERT_EQ(img.height, 3000);
    const bytes expected = stb_png(img);
    for (const named_set& s : machine_sets()) {
        forced f(s.set);
        EXPECT_EQ(difference(expected, our_png(img)), "") << s.name;
    }
}

// ---- the zlib stream and the CRC-32 ----

bytes stb_stream(const bytes& data) {
    int n = 0;
    unsigned char* s = stb_deflate_zlib(data.data(), static_cast<int>(data.size()), &n);
    bytes out(s, s + n);
    std::free(s);
    return out;
}

bytes our_stream(const bytes& data) {
    int n = 0;
    unsigned char* s = codec_deflate_zlib(data.data(), static_cast<int>(data.size()), &n);
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    bytes out(s, s + n);
    std::free(s);
    return out;
}

bytes repeated(unsigned char value, size_t count) { return bytes(count, value); }

bytes random_bytes(uint32_t seed, size_t count, unsigned symbols) {
    bytes b(count);
    for (size_t k = 0; k < count; ++k) b[k] = static_cast<unsigned char>('a' + mix(seed + static_cast<uint32_t>(k) * 0x9e3779b9u) % symbols);
    return b;
}

bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes text(const char* s) { return bytes(s, s + std::char_traits<char>::length(s)); }

// A stretch of one filler byte that compresses to runs of distance 1, so
// that the stream pays and its matches are what is compared.
bytes filler(size_t count) { return repeated('z', count); }

struct stream_case {
    std::string name;
    bytes data;
};

std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases = {
        {"empty", {}},
        {"one byte", {7}},
        {"three bytes", text("abc")},
        {"four bytes", text("abca")},
        {"run of 258", repeated('a', 258)},
        {"run of 259", repeated('a', 259)},
        {"run of 260", repeated('a', 260)},
        {"run of 261", repeated('a', 261)},
        {"run of 517", repeated('a', 517)},
        {"run of 258 after a literal", join({text("x"), repeated('a', 258), text("y")})},
        {"run of 259 after a literal", join({text("x"), repeated('a', 259), text("y")})},
        {"two runs", join({repeated('a', 300), repeated('b', 259), repeated('a', 258)})},
        // Equal lengths at several distances: the newest must win. (Each
        // short case is followed by filler, so that the stream pays and is
        // not stored.)
        {"ties", join({text("abcdXabcdYabcdZabcdWabcd_abcdXabcdQ"), filler(300)})},
        {"ties in words",
         join({text("the cat sat on the mat; the cat sat on the hat; the rat sat on the cat"), filler(300)})},
        // The match at a drops for a strictly longer one at a + 1, not an equal one.
        {"lazy longer", join({text("abcq____bcdefg____abcdefg"), filler(300)})},
        {"lazy equal", join({text("abcdq____bcde____abcde"), filler(300)})},
        // Exactly 32,767 bytes of data, and one more: one stored block or two.
        {"noise 32767", random_bytes(5, 32767, 256)},
        {"noise 32768", random_bytes(6, 32768, 256)},
        {"noise 65534", random_bytes(7, 65534, 256)},
        {"noise 100000", random_bytes(8, 100000, 256)},
    };
    // The window's edges: a repeat 32,767 bytes back is in reach, one
    // 32,768 back is not.
    const bytes tag = text("ABCDEFGHIJKLMNOP");
    for (size_t back : {32766u, 32767u, 32768u, 32769u}) {
        cases.push_back({"repeat " + std::to_string(back) + " back",
                         join({filler(50), tag, filler(back - tag.size()), tag, filler(50)})});
    }
    // The lazy test's edge: at the target, "ABC" matches 3 bytes nearby, and
    // "BCDEFGHIJ", at the next position, is longer when it is in reach of
    // that position (32,767 back) and not when it lies one further.
    for (size_t back : {32766u, 32767u, 32768u}) {
        const bytes near = text("ABCq");
        const bytes far = text("BCDEFGHIJ");
        const bytes target = text("ABCDEFGHIJ");
        // far starts `back` bytes before target + 1.
        const size_t between = back - 1 - far.size() - near.size() - 20;
        cases.push_back({"lazy match " + std::to_string(back) + " back from the next position",
                         join({filler(30), far, filler(between), near, filler(20), target, filler(40)})});
    }
    // Few symbols: every bucket overflows again and again (the 17th entry
    // drops the oldest 8), ties and lazy drops everywhere.
    for (unsigned symbols : {2u, 3u, 4u, 16u}) {
        cases.push_back({"alphabet of " + std::to_string(symbols), random_bytes(symbols, 70000, symbols)});
    }
    // Text-like: repeats of a few hundred words' worth.
    bytes words;
    for (uint32_t k = 0; k < 6000; ++k) {
        static const char* const w[] = {"pixel ", "tone ", "curve ", "level ", "hue ", "the ", "a ", "and "};
        const char* s = w[mix(k) % 8];
        words.insert(words.end(), s, s + std::char_traits<char>::length(s));
    }
    cases.push_back({"words", words});
    return cases;
}

TEST(PngWriter, ZlibStreamsGiveStbBytes) {
    for (const stream_case& c : stream_cases()) {
        const bytes expected = stb_stream(c.data);
        for (const named_set& s : machine_sets()) {
            forced f(s.set);
            EXPECT_EQ(difference(expected, our_stream(c.data)), "") << c.name << " on " << s.name;
        }
    }
}

// Every length up to 80 (the vector forms' Adler-32 and match lengths take
// whole vectors of 16 or 32 bytes and finish byte by byte), and lengths about
// the 5,536-byte blocks of the vector Adler-32 and the 5,552 of the scalar.
TEST(PngWriter, ZlibStreamsOfEveryShortLengthGiveStbBytes) {
    const bytes data = join({random_bytes(21, 6000, 4), repeated(0xFF, 6000), random_bytes(22, 5200, 256)});
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (size_t n : {5535u, 5536u, 5537u, 5551u, 5552u, 5553u, 11072u, 11073u, 11104u, 11105u, 17200u})
        lengths.push_back(n);
    for (size_t n : lengths) {
        const bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        const bytes expected = stb_stream(part);
        for (const named_set& s : machine_sets()) {
            forced f(s.set);
            EXPECT_EQ(difference(expected, our_stream(part)), "") << n << " bytes on " << s.name;
        }
    }
}

TEST(PngWriter, Crc32IsStbs) {
    std::vector<bytes> inputs;
    const bytes noise = random_bytes(77, 4099, 256);
    // Every length up to two steps of eight and more, at every start within a step.
    for (size_t start = 0; start < 8; ++start)
        for (size_t n = 0; n <= 40; ++n) inputs.emplace_back(noise.begin() + start, noise.begin() + start + n);
    inputs.push_back(noise);
    inputs.push_back(repeated(0xFF, 1000));
    for (const bytes& b : inputs) {
        EXPECT_EQ(codec_crc32(b.data(), static_cast<int>(b.size())), stb_crc32(b.data(), static_cast<int>(b.size())))
            << b.size() << " bytes";
    }
}

// Random images of random sizes: the pattern cases' decisions in mixtures
// no case was built for. 40 images of at most 70 x 40 (a fraction of a
// second even under the sanitizers), each a blend of flat areas, ramps and
// noise in proportions drawn from its seed.
TEST(PngWriter, RandomImagesGiveStbBytes) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const int w = 1 + static_cast<int>(mix(seed) % 70), h = 1 + static_cast<int>(mix(seed + 99) % 40);
        const uint32_t noisy = mix(seed + 7) % 4;  // how often a byte is noise: never, 1/2, 1/4, 1/8
        const auto img = fixture::make(w, h, [&](int x, int y) {
            fixture::rgba p;
            for (int c = 0; c < 4; ++c) {
                const uint32_t k = mix(seed * 7919u + static_cast<uint32_t>((y * w + x) * 4 + c));
                const bool noise = noisy != 0 && k % (1u << noisy) == 0;
                p[c] = noise ? static_cast<unsigned char>(k >> 8)
                             : static_cast<unsigned char>(c == 3 ? 255 - (seed % 3) * y : x * (c + 1) + y * seed);
            }
            return p;
        });
        expect_stb_bytes(img, "random image " + std::to_string(seed));
    }
}

}  // namespace
