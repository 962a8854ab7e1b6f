// SPDX-License-Identifier: MIT
// Broken, unusual and foreign files through the whole pipeline. Each one
// either decodes to exactly the pixels it holds or fails with its one
// message (cannot read, unsupported image format, or cannot decode with the
// decoder's reason); a failure leaves nothing in the directory but the
// input: no output, no temporary file. Leaks on these paths are caught by
// the sanitizer build, which runs this file too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "fixture.h"
#include "pixtune.h"

namespace {

using samples::bytes;

enum class result { cannot_read, unsupported, cannot_decode, decodes };

struct expectation {
    result kind;
    std::string reason;      // cannot_decode: the decoder's reason, or empty for any reason
    fixture::image pixels;   // decodes: the image, or width 0 to compare with the input read directly
};

expectation decodes(fixture::image pixels = {}) { return {result::decodes, "", std::move(pixels)}; }
expectation refused(std::string reason) { return {result::cannot_decode, std::move(reason), {}}; }

bool printable(const std::string& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return !text.empty();
}

// Fills the stack below the caller with one byte, so that a decoder reading
// local variables it never set would show that byte in the pixels.
__attribute__((noinline)) void poison_stack() {
    volatile unsigned char junk[65536];
    for (size_t k = 0; k < sizeof junk; ++k) junk[k] = 0xA5;
}

// Writes the bytes as the input, runs brightness 0 (pixels unchanged) into a
// PNG and checks the outcome, the message and what is left in the directory.
void check_outcome(const bytes& content, const expectation& e) {
    fixture::temp_dir dir;
    const std::string in = dir.path("input"), out = dir.path("out.png");
    fixture::write_bytes(in, content);
    poison_stack();
    const int ok = pixtune_brightness(in.c_str(), out.c_str(), 0);
    const std::string message = pixtune_last_error();

    if (e.kind == result::decodes) {
        ASSERT_EQ(ok, 1) << message;
        EXPECT_EQ(message, "");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"input", "out.png"}));
        const fixture::image got = fixture::read_image(out);
        const fixture::image want = e.pixels.width > 0 ? e.pixels : fixture::read_image(in);
        ASSERT_GT(want.width, 0);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(got == want) << "the decoded pixels differ";
        return;
    }

    EXPECT_EQ(ok, 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"input"}) << "a failure left a file behind";
    if (e.kind == result::cannot_read) {
        EXPECT_EQ(message, "brightness: cannot read " + in);
    } else if (e.kind == result::unsupported) {
        EXPECT_EQ(message, "brightness: unsupported image format: " + in);
    } else if (!e.reason.empty()) {
        EXPECT_EQ(message, "brightness: cannot decode " + in + " (" + e.reason + ")");
    } else {
        const std::string head = "brightness: cannot decode " + in + " (";
        ASSERT_GT(message.size(), head.size() + 1) << message;
        EXPECT_EQ(message.substr(0, head.size()), head);
        EXPECT_EQ(message.back(), ')') << message;
        EXPECT_TRUE(printable(message.substr(head.size(), message.size() - head.size() - 1))) << message;
    }
}

fixture::rgba grey(int v, int a = 255) {
    const auto g = static_cast<unsigned char>(v);
    return {g, g, g, static_cast<unsigned char>(a)};
}

// ---- single files -------------------------------------------------------------

int grey_level(int x, int y) { return 40 * x + 90 * y + 5; }
int grey_alpha(int x, int y) { return 255 - 70 * x - 30 * y; }
fixture::rgba interlaced_pixel(int x, int y) {
    return {static_cast<unsigned char>(x * 25), static_cast<unsigned char>(y * 25),
            static_cast<unsigned char>((x + y) * 10), static_cast<unsigned char>(255 - x * 10 - y)};
}

// A small RGBA PNG with stored blocks, and the image it holds.
fixture::image plain_png_image() {
    return fixture::make(3, 2, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(60 * x), static_cast<unsigned char>(100 * y), 33,
                             static_cast<unsigned char>(200 + x)};
    });
}
bytes plain_png() {
    const fixture::image img = plain_png_image();
    return samples::png_file(3, 2, 8, 6, 0, samples::png_rows(2, 12, [&img](int y, int i) {
        return img.pixels[static_cast<size_t>(y * 12 + i)];
    }));
}

// Offset of the first chunk of the given type in a PNG.
size_t chunk_offset(const bytes& png, const std::string& type) {
    for (size_t at = 8; at + 8 <= png.size();) {
        const size_t length = static_cast<size_t>(png[at]) << 24 | static_cast<size_t>(png[at + 1]) << 16 |
                              static_cast<size_t>(png[at + 2]) << 8 | png[at + 3];
        if (std::string(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8)) == type)
            return at;
        at += 12 + length;
    }
    return png.size();
}

bytes tiny_rgba_rows(int height, int width) {
    return samples::png_rows(height, width * 4, [](int, int) { return static_cast<unsigned char>(0); });
}

// A BMP 16-bit pixel row of three pixels, given as 5- or 6-bit fields.
bytes bmp16_row(const std::vector<uint32_t>& values) {
    bytes row;
    for (uint32_t v : values) samples::put_le16(row, v);
    row.resize(8, 0);  // padded to four bytes
    return row;
}

// Bit replication, as a 5- or 6-bit field widens to 8 bits.
unsigned char widen(uint32_t v, int bits) { return static_cast<unsigned char>(v << (8 - bits) | v >> (2 * bits - 8)); }

// A baseline JPEG from the encoder, with extra segments put right after SOI.
bytes jpeg_with_segments_after_soi(const bytes& segments) {
    fixture::temp_dir dir;
    const std::string path = dir.path("base.jpg");
    if (!fixture::write_image(path, fixture::make(16, 16, [](int x, int y) {
            return fixture::rgba{static_cast<unsigned char>(x * 16), static_cast<unsigned char>(y * 16), 77, 255};
        })))
        return {};
    bytes jpeg = fixture::read_bytes(path);
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

// A DHT segment of one AC table (id 3, which no scan uses) whose counts add up
// to `symbols`: 255 codes of 8 bits and the rest of 9 bits, a complete code.
bytes ac_table_segment(int symbols) {
    bytes counts(16, 0);
    counts[7] = 255;
    counts[8] = static_cast<unsigned char>(symbols - 255);
    bytes values;
    for (int k = 0; k < symbols; ++k) values.push_back(static_cast<unsigned char>(k));
    return samples::jpeg_segment(0xC4, samples::dht_table(1, 3, counts, values));
}

struct file_case {
    const char* label;
    std::function<bytes()> build;
    std::function<expectation()> expect;
};

void PrintTo(const file_case& c, std::ostream* os) { *os << c.label; }

class MalformedFile : public testing::TestWithParam<file_case> {};

TEST_P(MalformedFile, AnswersWithItsOutcome) {
    const file_case& c = GetParam();
    const bytes content = c.build();
    ASSERT_FALSE(content.empty());
    check_outcome(content, c.expect());
}

std::vector<file_case> file_cases() {
    using namespace samples;
    std::vector<file_case> cases = {
        // The decoder does not check chunk CRCs: a wrong one changes nothing.
        {"png_bad_ihdr_crc",
         [] {
             bytes png = plain_png();
             png[8 + 8 + 13] ^= 0x01;  // the last byte of IHDR's CRC
             return png;
         },
         [] { return decodes(plain_png_image()); }},
        {"png_bad_idat_crc",
         [] {
             bytes png = plain_png();
             png[chunk_offset(png, "IEND") - 1] ^= 0x80;
             return png;
         },
         [] { return decodes(plain_png_image()); }},
        // Declared sizes beyond what the decoder takes: 2^24 pixels a side, or
        // more than 2^31 bytes of pixels.
        {"png_width_over_2_24", [] { return png_file((1u << 24) + 1, 1, 8, 6, 0, tiny_rgba_rows(1, 1)); },
         [] { return refused("too large"); }},
        {"png_30000_square", [] { return png_file(30000, 30000, 8, 6, 0, tiny_rgba_rows(1, 1)); },
         [] { return refused("too large"); }},
        {"bmp_width_over_2_24",
         [] { return bmp_file((1 << 24) + 1, 1, 32, 0, {}, bytes(4, 0)); }, [] { return refused("too large"); }},
        {"bmp_top_down_height_over_2_24",
         [] { return bmp_file(1, -((1 << 24) + 1), 32, 0, {}, bytes(4, 0)); }, [] { return refused("too large"); }},
        {"bmp_30000_square", [] { return bmp_file(30000, 30000, 32, 0, {}, bytes(4, 0)); },
         [] { return refused("too large"); }},
        // A data chunk claiming 256 MiB in a file of a few dozen bytes: the
        // decoder makes room for it, then runs out of data.
        {"png_data_chunk_longer_than_the_file",
         [] {
             bytes png = png_signature;
             png_chunk(png, "IHDR", png_ihdr(3, 2, 8, 2, 0));
             put_be32(png, 1u << 28);
             append(png, {'I', 'D', 'A', 'T', 0x78, 0x01, 0x01});
             return png;
         },
         [] { return refused("outofdata"); }},
        // No pixels at all.
        {"png_zero_width", [] { return png_file(0, 1, 8, 6, 0, tiny_rgba_rows(1, 0)); },
         [] { return refused("0-pixel image"); }},
        {"png_zero_height", [] { return png_file(1, 0, 8, 6, 0, tiny_rgba_rows(0, 1)); },
         [] { return refused("0-pixel image"); }},
        // Compressed BMPs are not decoded.
        {"bmp_rle8",
         [] { return bmp_file(3, 2, 8, 1, {0, 0, 255, 0, 0, 255, 0, 0}, {3, 1, 0, 0, 3, 0, 0, 1}); },
         [] { return refused("BMP RLE"); }},
        {"bmp_rle4",
         [] { return bmp_file(3, 2, 4, 2, {0, 0, 255, 0, 0, 255, 0, 0}, {3, 0x11, 0, 0, 3, 0, 0, 1}); },
         [] { return refused("BMP RLE"); }},
        // 16-bit samples keep their high byte; 16-bit BMP fields widen by bit replication.
        {"png_16_bit_rgb",
         [] {
             return png_file(2, 1, 16, 2, 0, png_rows(1, 12, [](int, int i) {
                                 return static_cast<unsigned char>(i % 2 ? 0xFF - i : 20 * i);
                             }));
         },
         [] { return decodes(fixture::row({{0, 40, 80, 255}, {120, 160, 200, 255}})); }},
        {"bmp_16_bit_555",
         [] { return bmp_file(3, 1, 16, 0, {}, bmp16_row({31u << 10, 31u << 5, 1u << 10 | 16u << 5 | 30u})); },
         [] {
             return decodes(fixture::row({{255, 0, 0, 255}, {0, 255, 0, 255},
                                          {widen(1, 5), widen(16, 5), widen(30, 5), 255}}));
         }},
        {"bmp_16_bit_565_bit_fields",
         [] {
             return bmp_file(3, 1, 16, 3, {}, bmp16_row({31u << 11, 63u << 5, 1u << 11 | 32u << 5 | 30u}),
                             {0xF800, 0x07E0, 0x001F});
         },
         [] {
             return decodes(fixture::row({{255, 0, 0, 255}, {0, 255, 0, 255},
                                          {widen(1, 5), widen(32, 6), widen(30, 5), 255}}));
         }},
        // A palette whose first entries carry alpha from tRNS; the rest are opaque.
        {"png_palette_with_transparency",
         [] {
             const bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
             return png_file(4, 1, 8, 3, 0, png_rows(1, 4, [](int, int i) { return static_cast<unsigned char>(i % 3); }),
                             {{"PLTE", palette}, {"tRNS", {0, 128}}});
         },
         [] { return decodes(fixture::row({{255, 0, 0, 0}, {0, 255, 0, 128}, {0, 0, 255, 255}, {255, 0, 0, 0}})); }},
        // Pixel indices beyond the palette give black: transparent from a PNG
        // (no alpha was given for them), opaque from a BMP, never what the
        // stack held.
        {"png_palette_index_beyond_the_palette",
         [] {
             const bytes indices = {0, 1, 2, 255};
             return png_file(4, 1, 8, 3, 0, png_rows(1, 4, [&indices](int, int i) { return indices[static_cast<size_t>(i)]; }),
                             {{"PLTE", {10, 20, 30, 40, 50, 60}}});
         },
         [] { return decodes(fixture::row({{10, 20, 30, 255}, {40, 50, 60, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}})); }},
        {"bmp_palette_index_beyond_the_palette",
         [] { return bmp_file(4, 1, 8, 0, {10, 20, 30, 0, 40, 50, 60, 0}, {0, 1, 2, 200}); },
         [] { return decodes(fixture::row({{30, 20, 10, 255}, {60, 50, 40, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}})); }},
        {"png_interlaced",
         [] {
             return png_file(9, 9, 8, 6, 1, png_adam7_rows(9, 9, 4, [](int x, int y, int c) {
                                 return interlaced_pixel(x, y)[static_cast<size_t>(c)];
                             }));
         },
         [] { return decodes(fixture::make(9, 9, interlaced_pixel)); }},
        {"png_grey",
         [] {
             return png_file(3, 2, 8, 0, 0, png_rows(2, 3, [](int y, int i) {
                                 return static_cast<unsigned char>(grey_level(i, y));
                             }));
         },
         [] { return decodes(fixture::make(3, 2, [](int x, int y) { return grey(grey_level(x, y)); })); }},
        {"png_grey_with_alpha",
         [] {
             return png_file(3, 2, 8, 4, 0, png_rows(2, 6, [](int y, int i) {
                                 return static_cast<unsigned char>(i % 2 ? grey_alpha(i / 2, y) : grey_level(i / 2, y));
                             }));
         },
         [] {
             return decodes(fixture::make(3, 2, [](int x, int y) { return grey(grey_level(x, y), grey_alpha(x, y)); }));
         }},
        // Four scans of successive approximation; the last block's DC lies
        // beyond the range and is clamped.
        {"jpeg_progressive", [] { return progressive_grey_jpeg(2, 2, {10, -37, 200, -150}); },
         [] {
             return decodes(fixture::make(16, 16, [](int x, int y) {
                 static const int levels[4] = {138, 91, 255, 0};
                 return grey(levels[(y / 8) * 2 + x / 8]);
             }));
         }},
        // A Huffman table of more than 256 symbols is refused before it is read;
        // one of exactly 256 is a table like any other.
        {"jpeg_dht_257_symbols", [] { return jpeg_with_segments_after_soi(ac_table_segment(257)); },
         [] { return refused("bad DHT header"); }},
        {"jpeg_dht_256_symbols", [] { return jpeg_with_segments_after_soi(ac_table_segment(256)); },
         [] { return decodes(); }},
        // Segments whose tables do not end where their length does, for
        // which the decoder has no reason of its own.
        {"jpeg_dqt_longer_than_its_table", [] { return jpeg_with_segments_after_soi(samples::dqt_segment_overlong()); },
         [] { return refused("corrupt JPEG"); }},
        {"jpeg_dht_shorter_than_its_table", [] { return jpeg_with_segments_after_soi(samples::dht_segment_cut()); },
         [] { return refused("corrupt JPEG"); }},
    };
    // Formats the decoder reads but the library does not take.
    for (const foreign_header& f : foreign_headers()) {
        const bytes content = f.content;
        cases.push_back({f.name, [content] { return content; }, [] { return expectation{result::unsupported, "", {}}; }});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Malformed, MalformedFile, testing::ValuesIn(file_cases()),
                         [](const testing::TestParamInfo<file_case>& test) { return std::string(test.param.label); });

// A small file can hold an image wider than a JPEG can describe (16 bits a
// side): as JPEG it is refused rather than written with its width cut, in
// the other formats it is written whole.
TEST(Malformed, AnImageTooWideForJpegIsWrittenOnlyInTheOtherFormats) {
    fixture::temp_dir dir;
    for (int width : {65535, 65536}) {
        const std::string in = dir.path("wide.bmp"), jpg = dir.path("out.jpg"), png = dir.path("out.png");
        const size_t row = static_cast<size_t>((width + 1) / 2 + 3) / 4 * 4;  // 4-bit indices, padded
        fixture::write_bytes(in, samples::bmp_file(width, 1, 4, 0, {0, 0, 0, 0, 10, 20, 30, 0}, bytes(row, 0x11)));
        SCOPED_TRACE("width " + std::to_string(width));

        const int as_jpeg = pixtune_brightness(in.c_str(), jpg.c_str(), 0);
        if (width <= 65535) {
            ASSERT_EQ(as_jpeg, 1) << pixtune_last_error();
            EXPECT_EQ(fixture::read_image(jpg).width, width);
        } else {
            EXPECT_EQ(as_jpeg, 0);
            EXPECT_EQ(std::string(pixtune_last_error()), "brightness: cannot write " + jpg);
            EXPECT_FALSE(fixture::exists(jpg));
        }
        ASSERT_EQ(pixtune_brightness(in.c_str(), png.c_str(), 0), 1) << pixtune_last_error();
        const fixture::image wide = fixture::read_image(png);
        ASSERT_EQ(wide.width, width);
        EXPECT_EQ(wide.at(width - 1, 0), (fixture::rgba{30, 20, 10, 255}));
        for (const std::string& name : dir.entries()) EXPECT_NE(name.rfind(".pixtune-", 0), 0u) << name;
        std::remove(jpg.c_str());
        std::remove(png.c_str());
    }
}

// ---- files cut short ------------------------------------------------------------

// What a file cut to n bytes gives, for n in [begin, end).
struct region {
    size_t begin, end;
    result kind;
    const char* reason;  // cannot_decode: the exact reason, or nullptr for any
};

struct cut_file {
    bytes content;
    std::vector<region> regions;
    // The pixels of a cut to n bytes that decodes.
    std::function<fixture::image(size_t n)> decoded;
};

// Where a JPEG's first scan's entropy-coded data begins.
size_t scan_data_offset(const bytes& jpeg) {
    for (size_t k = 2; k + 3 < jpeg.size(); ++k) {
        if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDA) return k + 2 + (static_cast<size_t>(jpeg[k + 2]) << 8 | jpeg[k + 3]);
    }
    return jpeg.size();
}

// The regions every format shares: nothing to read, too short to recognise.
std::vector<region> common_regions(size_t signature_length) {
    return {{0, 1, result::cannot_read, nullptr}, {1, signature_length, result::unsupported, nullptr}};
}

cut_file stored_png() {
    cut_file f;
    f.content = plain_png();
    const size_t idat = chunk_offset(f.content, "IDAT"), iend = chunk_offset(f.content, "IEND");
    const size_t idat_data_end = iend - 4;  // before IDAT's CRC
    f.regions = common_regions(8);
    f.regions.push_back({8, idat + 8, result::cannot_decode, nullptr});
    // Cut within the compressed data: the inflater runs out of input.
    f.regions.push_back({idat + 8, idat_data_end, result::cannot_decode, "outofdata"});
    f.regions.push_back({idat_data_end, iend + 8, result::cannot_decode, nullptr});
    // Once IEND's type is there, its CRC is not needed.
    f.regions.push_back({iend + 8, f.content.size() + 1, result::decodes, nullptr});
    f.decoded = [](size_t) { return plain_png_image(); };
    return f;
}

fixture::image busy_image(int width, int height) {
    return fixture::make(width, height, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 37 + y * 11), static_cast<unsigned char>(x * y * 5),
                             static_cast<unsigned char>(255 - 9 * y), static_cast<unsigned char>(128 + x)};
    });
}

cut_file encoded(const char* name, const fixture::image& img) {
    cut_file f;
    fixture::temp_dir dir;
    const std::string path = dir.path(name);
    if (fixture::write_image(path, img)) f.content = fixture::read_bytes(path);
    const fixture::image whole = fixture::read_image(path);
    f.decoded = [whole](size_t) { return whole; };
    return f;
}

cut_file encoded_png() {
    cut_file f = encoded("x.png", busy_image(12, 10));
    const size_t iend = chunk_offset(f.content, "IEND");
    f.regions = common_regions(8);
    f.regions.push_back({8, iend + 8, result::cannot_decode, nullptr});
    f.regions.push_back({iend + 8, f.content.size() + 1, result::decodes, nullptr});
    return f;
}

cut_file encoded_jpeg() {
    cut_file f = encoded("x.jpg", busy_image(24, 16));
    const size_t scan = scan_data_offset(f.content);
    f.regions = common_regions(2);
    f.regions.push_back({2, scan, result::cannot_decode, nullptr});
    // Cut within the scan (or just before the end marker): the decoder finds
    // no marker where the data stops.
    f.regions.push_back({scan, f.content.size(), result::cannot_decode, "expected marker"});
    f.regions.push_back({f.content.size(), f.content.size() + 1, result::decodes, nullptr});
    return f;
}

cut_file progressive_jpeg() {
    cut_file f;
    f.content = samples::progressive_grey_jpeg(2, 1, {-20, 45});
    f.regions = common_regions(2);
    f.regions.push_back({2, f.content.size(), result::cannot_decode, nullptr});
    f.regions.push_back({f.content.size(), f.content.size() + 1, result::decodes, nullptr});
    f.decoded = [](size_t) { return fixture::make(16, 8, [](int x, int) { return grey(x < 8 ? 108 : 173); }); };
    return f;
}

// A 24-bit BMP of 3 x 2 pixels: a cut within the pixel rows still decodes,
// every byte past the end read as 0.
cut_file bmp24() {
    cut_file f;
    const fixture::image img = fixture::make(3, 2, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(10 + x), static_cast<unsigned char>(50 + y),
                             static_cast<unsigned char>(90 + x + y), 255};
    });
    const bytes rows = samples::bmp_rows(2, 9, [&img](int y, int i) {
        return img.at(i / 3, y)[static_cast<size_t>(2 - i % 3)];  // B, G, R
    });
    f.content = samples::bmp_file(3, 2, 24, 0, {}, rows);
    constexpr size_t pixels = 54;  // where the rows begin, after both headers
    f.regions = common_regions(2);
    f.regions.push_back({2, pixels, result::cannot_decode, nullptr});
    f.regions.push_back({pixels, f.content.size() + 1, result::decodes, nullptr});
    const bytes content = f.content;
    f.decoded = [content](size_t n) {
        return fixture::make(3, 2, [&](int x, int y) {
            const size_t at = pixels + static_cast<size_t>((1 - y) * 12 + x * 3);  // bottom row first
            auto byte = [&](size_t k) { return at + k < n ? content[at + k] : static_cast<unsigned char>(0); };
            return fixture::rgba{byte(2), byte(1), byte(0), 255};
        });
    };
    return f;
}

struct cut_case {
    const char* label;
    cut_file (*make)();
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.label; }

class CutShort : public testing::TestWithParam<cut_case> {};

TEST_P(CutShort, EveryLengthGivesItsOutcome) {
    const cut_file f = GetParam().make();
    ASSERT_GT(f.content.size(), 8u);
    // Every length up to 100 bytes, then every seventh, and the last ten.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= f.content.size(); ++n) {
        if (n <= 100 || n % 7 == 0 || n + 10 >= f.content.size()) lengths.push_back(n);
    }
    for (size_t n : lengths) {
        const region* where = nullptr;
        for (const region& r : f.regions) {
            if (n >= r.begin && n < r.end) where = &r;
        }
        ASSERT_NE(where, nullptr) << "no region for length " << n;
        SCOPED_TRACE("cut to " + std::to_string(n) + " of " + std::to_string(f.content.size()) + " bytes");
        expectation e{where->kind, where->reason ? where->reason : "", {}};
        if (e.kind == result::decodes) e.pixels = f.decoded(n);
        check_outcome(bytes(f.content.begin(), f.content.begin() + static_cast<long>(n)), e);
        if (testing::Test::HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, CutShort,
                         testing::Values(cut_case{"png_stored", stored_png}, cut_case{"png_encoded", encoded_png},
                                         cut_case{"jpeg_baseline", encoded_jpeg},
                                         cut_case{"jpeg_progressive", progressive_jpeg}, cut_case{"bmp_24_bit", bmp24}),
                         [](const testing::TestParamInfo<cut_case>& test) { return std::string(test.param.label); });

}  // namespace
