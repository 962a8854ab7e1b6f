// SPDX-License-Identifier: MIT
// The PNG decoder inflates through zlib where zlib's answer is stb_image's
// and through stb_image's own inflate elsewhere: every file must give the
// pixels, or the message, of the decode with stb_image's inflate alone
// (stb_decode_rgba). Each table also checks which inflate answered, so that
// a sample that never reaches one of them cannot pass unseen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "png_expect.h"

namespace {

using namespace png_streams;

outcome decode(const bytes& file) { return decode_with(codec_decode_rgba, file); }

outcome stb_decode(const bytes& file) { return decode_with(stb_decode_rgba, file); }

// ---- streams written bit by bit ----------------------------------------------

// A 6 x 3 grey image: 21 bytes of scanlines.
const layout small_grey = {6, 3, 8, 0, 0};

bytes small_scanlines() {
    bytes raw;
    for (int y = 0; y < 3; ++y) {
        raw.push_back(static_cast<unsigned char>(y % 2));
        for (int x = 0; x < 6; ++x) raw.push_back(static_cast<unsigned char>(x < 3 ? 40 * y : 200 - x));
    }
    return raw;
}

bytes deflate_fixed(const std::vector<token>& tokens) {
    bit_writer w;
    fixed_block(w, true, tokens);
    return w.finish();
}

bytes deflate_dynamic(const std::vector<token>& tokens, const dynamic_codes& codes = {}) {
    bit_writer w;
    dynamic_block(w, true, tokens, codes);
    return w.finish();
}

// The scanlines' tokens with one token put in after the first literal.
std::vector<token> with_token(const token& t) {
    std::vector<token> tokens = tokens_of(small_scanlines());
    tokens.insert(tokens.begin() + 1, t);
    return tokens;
}

// The scanlines' tokens with `t` in place of the three zero bytes after the
// first: stb_image reads a length of 3 at a distance of 0 as three bytes
// of the cleared block, zeros, so the image is whole.
std::vector<token> in_place_of_the_first_run(const token& t) {
    const bytes raw = small_scanlines();
    std::vector<token> tokens = {literal(raw[0]), t};
    const std::vector<token> rest = tokens_of(bytes(raw.begin() + 4, raw.end()));
    tokens.insert(tokens.end(), rest.begin(), rest.end());
    return tokens;
}

std::vector<token> joined(std::vector<token> a, const std::vector<token>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A zlib header of method and window byte `cmf`, the preset-dictionary flag
// as given and a valid check (unless `check_off`), before a deflate stream.
bytes header_then(unsigned cmf, bool dictionary, const bytes& deflate, bool check_off = false) {
    unsigned flg = dictionary ? 32u : 0u;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    if (check_off) flg ^= 1;
    bytes z = {static_cast<unsigned char>(cmf), static_cast<unsigned char>(flg)};
    z.insert(z.end(), deflate.begin(), deflate.end());
    samples::put_be32(z, samples::adler32(small_scanlines()));
    return z;
}

struct crafted {
    const char* name;
    bytes stream;
    bool zlib_taken;
    // The decoder's message, nullptr where it decodes; "corrupt PNG" where
    // stb_image gives none.
    const char* message;
    layout shape = small_grey;
};

// 10 x 2 grey scanlines whose fixed-code stream, cut right after its last
// code, stb_image refuses ("bad huffman code") and zlib decodes whole.
bytes cut_short_scanlines() {
    bytes data = small_scanlines();
    data.push_back(0x20);
    data[11] = 1;
    return data;
}

std::vector<crafted> crafted_streams() {
    const bytes raw = small_scanlines();
    const std::vector<token> plain = tokens_of(raw);
    const bytes fixed = deflate_fixed(plain);
    bytes longer = raw;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    bytes shorter(raw.begin(), raw.end() - 4);
    bit_writer two_blocks;
    fixed_block(two_blocks, false, joined({plain.begin(), plain.begin() + 5}, {literal(256)}));
    dynamic_block(two_blocks, true, std::vector<token>(plain.begin() + 5, plain.end()));
    bit_writer reserved;
    reserved.put(1, 1);
    reserved.put(3, 2);
    bytes bad_stored = {0x78, 0x01, 0x01, 21, 0, 0xEA, 0xFE};  // NLEN not the complement of LEN
    bad_stored.insert(bad_stored.end(), raw.begin(), raw.end());
    samples::put_be32(bad_stored, samples::adler32(raw));
    // A one-codeword distance code (symbol 0, distance 1, one bit 0) and,
    // written in its place, the codeword it leaves unused.
    std::vector<token> one_distance = tokens_of(raw);
    // Distance codes 0, 1 and 2 (distances 1, 2 and 3).
    const std::vector<token> three_distances = {literal(1), literal(2), literal(3), match(3, 3),
                                                match(3, 1), match(4, 2), literal(256)};
    token unused = match(3, 1);
    unused.distance_symbol = -2;
    const auto cut = [](bytes s, size_t n) {
        s.resize(s.size() - n);
        return s;
    };
    const auto plus = [](bytes s, const bytes& more) {
        s.insert(s.end(), more.begin(), more.end());
        return s;
    };
    return {
        {"fixed codes", zlib_wrap(fixed, raw), true, nullptr},
        {"dynamic codes", zlib_wrap(deflate_dynamic(plain), raw), true, nullptr},
        {"stored", samples::zlib_stored(raw), true, nullptr},
        {"a fixed block then a dynamic one", zlib_wrap(two_blocks.finish(), raw), true, nullptr},
        {"one-codeword distance code", zlib_wrap(deflate_dynamic(one_distance, {286, 30}), raw), true, nullptr},
        {"the unused codeword of a one-codeword distance code", zlib_wrap(deflate_dynamic(with_token(unused)), raw), false, "bad huffman code"},
        // stb_image reads distance codes 30 and 31 as a distance of 0 and
        // length codes 286 and 287 as a length of 0; zlib refuses them.
        {"distance code 30", zlib_wrap(deflate_fixed(in_place_of_the_first_run(raw_symbols(257, 30))), raw), false, nullptr},
        {"distance code 31", zlib_wrap(deflate_fixed(in_place_of_the_first_run(raw_symbols(257, 31))), raw), false, nullptr},
        {"length code 286", zlib_wrap(deflate_fixed(with_token(raw_symbols(286, 0))), raw), false, nullptr},
        {"length code 287", zlib_wrap(deflate_fixed(with_token(raw_symbols(287, 3))), raw), false, "bad dist"},
        {"288 literal/length code lengths", zlib_wrap(deflate_dynamic(plain, {288, 30}), raw), false, nullptr},
        {"32 distance code lengths", zlib_wrap(deflate_dynamic(plain, {286, 32}), raw), false, nullptr},
        {"over-subscribed literal/length code", zlib_wrap(deflate_dynamic(plain, {286, 30, -1, 0}), raw), false, "bad codelengths"},
        {"incomplete literal/length code", zlib_wrap(deflate_dynamic(plain, {286, 30, +1, 0}), raw), false, nullptr},
        {"over-subscribed distance code", zlib_wrap(deflate_dynamic(three_distances, {286, 30, 0, -1}), raw), false, "bad codelengths"},
        {"incomplete distance code", zlib_wrap(deflate_dynamic(three_distances, {286, 30, 0, +1}), raw), false, "not enough pixels"},
        {"three distance codes", zlib_wrap(deflate_dynamic(three_distances), raw), true, "not enough pixels"},
        {"incomplete code-length code", zlib_wrap(deflate_dynamic(plain, {286, 30, 0, 0, true}), raw), false, nullptr},
        {"no end-of-block code", zlib_wrap(deflate_dynamic(plain, {286, 30, 0, 0, false, true}), raw), false,
         "bad huffman code"},
        {"a distance before the start", zlib_wrap(deflate_fixed(with_token(match(4, 9))), raw), false, "bad dist"},
        {"block type 3", zlib_wrap(reserved.finish(), raw), false, "corrupt PNG"},
        {"stored block with a bad length check", bad_stored, false, "zlib corrupt"},
        {"more data than the image", zlib_wrap(deflate_fixed(tokens_of(longer)), longer), false, nullptr},
        {"less data than the image", zlib_wrap(deflate_fixed(tokens_of(shorter)), shorter), true, "not enough pixels"},
        // stb_image fails on a code read with less than 16 bits in hand at
        // the end of the data: the four bytes after the deflate stream.
        {"no byte after the deflate stream", cut(zlib_wrap(fixed, raw), 4), false, nullptr},
        {"no byte after a deflate stream stb_image refuses so",
         cut(zlib_wrap(deflate_fixed(tokens_of(cut_short_scanlines())), cut_short_scanlines()), 4), false, "bad huffman code",
         {10, 2, 8, 0, 0}},
        {"one byte after the deflate stream", cut(zlib_wrap(fixed, raw), 3), false, nullptr},
        {"three bytes after the deflate stream", cut(zlib_wrap(fixed, raw), 1), false, nullptr},
        {"five bytes after the deflate stream", plus(zlib_wrap(fixed, raw), {7}), true, nullptr},
        {"data after the trailer", plus(zlib_wrap(fixed, raw), {1, 2, 3, 4, 5, 6, 7, 8, 9}), true, nullptr},
        {"a wrong Adler-32", plus(cut(zlib_wrap(fixed, raw), 4), {1, 2, 3, 4}), true, nullptr},
        // stb_image does not look at the window size.
        {"window size bits 15", header_then(0xF8, false, fixed), true, nullptr},
        {"window size bits 0", header_then(0x08, false, fixed), true, nullptr},
        {"a preset dictionary", header_then(0x78, true, fixed), false, "no preset dict"},
        {"compression method 7", header_then(0x77, false, fixed), false, "bad compression"},
        {"compression method 15", header_then(0x7F, false, fixed), false, "bad compression"},
        {"a wrong header check", header_then(0x78, false, fixed, true), false, "bad zlib header"},
        {"only the header", {0x78, 0x9C}, false, "bad zlib header"},
        {"nothing", {}, false, "no IDAT"},
    };
}

// A file the decoder refuses before any inflate, for a known last reason.
const bytes not_an_image = {'B', 'M', 0};

TEST(PngInflate, EachCraftedStreamGivesStbsAnswerThroughTheRightInflate) {
    for (const crafted& c : crafted_streams()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zlib_takes(c.stream, first_guess(c.shape)), c.zlib_taken);
        for (const std::vector<size_t>& cuts : {std::vector<size_t>{}, std::vector<size_t>{0, 3, 3, 7}}) {
            EXPECT_EQ(decode(not_an_image).reason, "unknown image type");  // never carried over
            const outcome o = expect_same(png_file(c.shape, c.stream, cuts));
            if (!c.message) {
                EXPECT_TRUE(o.decoded) << o.reason;
            } else {
                EXPECT_EQ(o.reason, c.message);
            }
        }
    }
}

// A file's data chunks without the zlib header (an iPhone PNG): the raw
// stream after its CgBI chunk.
TEST(PngInflate, AHeaderlessStreamGivesStbsAnswer) {
    const bytes raw = small_scanlines();
    for (const bytes& deflate :
         {deflate_fixed(tokens_of(raw)), deflate_fixed(in_place_of_the_first_run(raw_symbols(257, 30)))}) {
        bytes stream = deflate;
        samples::put_be32(stream, samples::adler32(raw));
        const layout rgb = {2, 3, 8, 2, 0};
        bytes file = png_file(rgb, stream, {});
        bytes cgbi;
        samples::png_chunk(cgbi, "CgBI", {0x50, 0x00, 0x20, 0x02});
        file.insert(file.begin() + 8, cgbi.begin(), cgbi.end());
        expect_same(file);
        bytes cut_file = file;
        cut_file.resize(file.size() - 20);
        expect_same(cut_file);
    }
}

// ---- compressed by zlib ----------------------------------------------------

// Every colour type and depth, plain and interlaced, at sizes of one pixel,
// odd widths and a wider image, in each kind of block and window, the data
// split over several chunks (some empty). zlib answers for all whose data
// fit the decoder's first guess, which counts the rows of a plain image: an
// interlaced one holds more but for the smallest, and stb_image's inflate,
// which grows its block, answers for it.
std::vector<stream_case> compressed_cases(int sizes_per_layout) {
    static const int sizes[][2] = {{1, 1}, {13, 7}, {33, 3}, {70, 21}};
    std::vector<stream_case> cases;
    seeded r(21);
    int style = 0;
    for (const auto& [colour, depth] : colour_depths()) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            for (int s = 0; s < sizes_per_layout && s < 4; ++s) {
                const layout l = {sizes[s][0], sizes[s][1], depth, colour, interlace};
                const bytes raw = scanlines(l, style++ % 3, r);
                for (const compression& c : compressions()) {
                    std::string name = "colour " + std::to_string(colour) + " depth " + std::to_string(depth) +
                                       (interlace ? " interlaced " : " ") + std::to_string(l.width) + "x" +
                                       std::to_string(l.height) + " level " + std::to_string(c.level) +
                                       " strategy " + std::to_string(c.strategy);
                    cases.push_back({name, l, palette_chunks(l, (s % 2) != 0), zlib_compress(raw, c), raw.size()});
                }
            }
        }
    }
    return cases;
}

TEST(PngInflate, EveryLayoutAndBlockKindGivesStbsPixels) {
    seeded r(7);
    for (const stream_case& c : compressed_cases(4)) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        EXPECT_EQ(zlib_takes(c.stream, first_guess(c.shape)), c.inflated_size <= first_guess(c.shape));
        if (!c.shape.interlace) {
            EXPECT_EQ(c.inflated_size, first_guess(c.shape));
        }
        const outcome o = expect_same(png_file(c.shape, c.stream, random_cuts(c.stream.size(), r), c.extra));
        EXPECT_TRUE(o.decoded) << o.reason;
    }
}

// The library's own PNG encoder's streams (fixed codes, its own window
// search) decode through zlib as well.
TEST(PngInflate, TheLibrarysOwnPngsGiveStbsPixels) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {17, 5}, {300, 40}}) {
        const fixture::image img = fixture::noise(w, h, static_cast<unsigned>(w * 31 + h));
        fixture::temp_dir dir;
        const std::string path = dir.path("x.png");
        ASSERT_TRUE(fixture::write_image(path, img));
        const outcome o = expect_same(fixture::read_bytes(path));
        EXPECT_EQ(o.pixels, img.pixels);
    }
}

// ---- damaged copies --------------------------------------------------------

// A seeded sample of damaged copies of the crafted and compressed streams,
// every kind of damage in turn: 2,400 files of at most a few kilobytes, a
// second or two under the sanitizers (bench/inflate_sweep.cpp runs tens of
// thousands). Each must give stb_image's answer; the sample must reach both
// inflates and both answers (pixels and messages).
TEST(PngInflate, DamagedCopiesGiveStbsPixelsOrMessage) {
    std::vector<stream_case> bases = compressed_cases(2);
    for (const crafted& c : crafted_streams()) bases.push_back({c.name, c.shape, {}, c.stream});
    seeded r(2026);
    int zlib_answers = 0, stb_answers = 0, decoded = 0, refused = 0;
    const int copies = 2400;
    for (int k = 0; k < copies; ++k) {
        const stream_case& base = bases[r.below(static_cast<uint32_t>(bases.size()))];
        const auto kind = static_cast<damage>(k % static_cast<int>(damage::count));
        const bytes stream = damaged(base.stream, kind, r);
        SCOPED_TRACE(base.name + ", " + name_of(kind) + ", copy " + std::to_string(k));
        (zlib_takes(stream, first_guess(base.shape)) ? zlib_answers : stb_answers)++;
        const outcome o = expect_same(png_file(base.shape, stream, random_cuts(stream.size(), r), base.extra));
        (o.decoded ? decoded : refused)++;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(zlib_answers, copies / 5);
    EXPECT_GT(stb_answers, copies / 5);
    EXPECT_GT(decoded, copies / 5);
    EXPECT_GT(refused, copies / 5);
}

// ---- pictures --------------------------------------------------------------

// Real PNGs as another encoder wrote them, whole and damaged in a few ways
// (each of them some 2 megapixels: a handful of copies).
TEST(PngInflate, RealPicturesGiveStbsPixelsWholeAndDamaged) {
    if (!fixture::exists(pictures[0])) GTEST_SKIP() << "mate-backgrounds is not installed";
    seeded r(5);
    for (const char* path : pictures) {
        SCOPED_TRACE(path);
        const bytes file = fixture::read_bytes(path);
        ASSERT_FALSE(file.empty());
        EXPECT_TRUE(expect_same(file).decoded);
        for (int k = 0; k < 3; ++k) {
            bytes copy = file;
            if (k == 0) copy.resize(file.size() / 2 + r.below(1000));
            if (k == 1) copy[100 + r.below(static_cast<uint32_t>(file.size() - 200))] ^= 0x10;
            if (k == 2) copy.erase(copy.end() - 16, copy.end() - 12);  // the trailer's last bytes
            expect_same(copy);
        }
    }
}

// A photograph, compressed by zlib in dynamic blocks, split in data chunks
// of the usual 8 KiB.
TEST(PngInflate, APhotographGivesStbsPixels) {
    const char* const photo = "/usr/share/backgrounds/mate/nature/Dune.jpg";
    if (!fixture::exists(photo)) GTEST_SKIP() << "mate-backgrounds is not installed";
    const bytes jpeg = fixture::read_bytes(photo);
    int w = 0, h = 0;
    const char* reason = nullptr;
    unsigned char* rgba = codec_decode_rgba(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &reason);
    ASSERT_NE(rgba, nullptr) << reason;
    const int rows = h < 600 ? h : 600;  // the top rows: enough for every block kind, a second under ASan
    bytes raw;
    for (int y = 0; y < rows; ++y) {
        raw.push_back(static_cast<unsigned char>(y % 5));
        raw.insert(raw.end(), rgba + static_cast<size_t>(y) * w * 4, rgba + static_cast<size_t>(y + 1) * w * 4);
    }
    std::free(rgba);
    const bytes stream = zlib_compress(raw, {6, 15, 8, Z_DEFAULT_STRATEGY});
    std::vector<size_t> cuts;
    for (size_t at = 8192; at < stream.size(); at += 8192) cuts.push_back(at);
    const layout l = {w, rows, 8, 6, 0};
    EXPECT_TRUE(zlib_takes(stream, first_guess(l)));
    EXPECT_TRUE(expect_same(png_file(l, stream, cuts)).decoded);
}

// ---- memory ----------------------------------------------------------------

// Whichever allocation fails, both decodes fail alike ("outofmem") or give
// the same pixels: zlib's inflate takes no allocation of the decoder's, and
// stb_image's runs on the block the decoder allocated first. After the
// inflate the library's reader takes one block, the RGBA image, where
// stb_image's unfiltering takes one or two (a grey image's widening needs
// another): there the reference may fail where the decode does not, which
// then gives the image's pixels.
TEST(PngInflate, AFailedAllocationEndsAsItDoesWithStbsInflate) {
    const bytes raw = small_scanlines();
    bytes longer = raw;
    longer.resize(raw.size() * 40, 9);  // grows stb_image's block several times
    const std::vector<std::pair<const char*, bytes>> files = {
        {"zlib's answer", png_file(small_grey, zlib_wrap(deflate_dynamic(tokens_of(raw)), raw), {})},
        {"stb's answer",
         png_file(small_grey, zlib_wrap(deflate_fixed(in_place_of_the_first_run(raw_symbols(257, 30))), raw), {})},
        {"stb's growing block", png_file(small_grey, zlib_compress(longer, {9, 15, 8, Z_DEFAULT_STRATEGY}), {})},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        for (int n = 0; n < 40; ++n) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(n));
            codec_fail_allocations_after(n);
            const outcome reference = stb_decode(file);
            codec_fail_allocations_after(n);
            const outcome got = decode(file);
            codec_fail_allocations_after(-1);
            if (got.decoded && !reference.decoded) {
                EXPECT_TRUE(got == stb_decode(file)) << "a decode that needed fewer blocks gave other pixels";
            } else {
                EXPECT_EQ(got.decoded, reference.decoded);
                EXPECT_EQ(got.reason, reference.reason);
                EXPECT_TRUE(got.pixels == reference.pixels);
            }
            if (reference.decoded) break;
            EXPECT_EQ(reference.reason, "outofmem");
        }
    }
}

}  // namespace
