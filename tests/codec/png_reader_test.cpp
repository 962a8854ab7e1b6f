// SPDX-License-Identifier: MIT
// The PNG decoder's scanlines go through the library's reader (rebuilt and
// widened to RGBA row by row, src/codec/png_reader.cpp): every file must
// give the pixels, or the message, of stb_image's own decode
// (stb_decode_rgba), on every kernel set; and each set's unfiltering must
// give the bytes of the byte-by-byte form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/png_unfilter.h"
#include "fixture.h"
#include "kernel_sets.h"
#include "png_expect.h"

namespace {

using namespace png_streams;
namespace detail = pixtune::detail;

// Every colour type and depth the decoder reads, and those beyond the
// format that stb_image reads too (RGB at 1 and 2 bits, grey and alpha
// below 8, RGBA at 1 and 2) or refuses from the data ("invalid width": RGB
// and RGBA at 4 bits).
std::vector<std::pair<int, int>> every_colour_depth() {
    std::vector<std::pair<int, int>> all = colour_depths();
    for (std::pair<int, int> extra : {std::pair<int, int>{2, 1}, {2, 2}, {2, 4}, {4, 1}, {4, 2}, {4, 4}, {6, 1},
                                      {6, 2}, {6, 4}})
        all.push_back(extra);
    return all;
}

// A pass's (or the whole image's) size.
struct pass_size {
    int width, height;
};

std::vector<pass_size> passes_of(const layout& l) {
    if (!l.interlace) return {{l.width, l.height}};
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::vector<pass_size> passes;
    for (int p = 0; p < 7; ++p) {
        const int w = (l.width - x0[p] + dx[p] - 1) / dx[p], h = (l.height - y0[p] + dy[p] - 1) / dy[p];
        if (w > 0 && h > 0) passes.push_back({w, h});
    }
    return passes;
}

int row_bytes(const layout& l, int width) { return (width * l.depth * channels_of(l.colour) + 7) / 8; }

// How the rows' bytes are made: noise, or two values only (so that the
// transparent colour turns up often under filter 0).
enum class content { noise, two_values };

// The scanlines, each row's filter `filter` (or, at -1, any of the five).
bytes scanlines_with(const layout& l, int filter, content c, seeded& r) {
    bytes raw;
    for (const pass_size& p : passes_of(l)) {
        const int n = row_bytes(l, p.width);
        for (int y = 0; y < p.height; ++y) {
            raw.push_back(static_cast<unsigned char>(filter < 0 ? r.below(5) : static_cast<uint32_t>(filter)));
            for (int i = 0; i < n; ++i)
                raw.push_back(static_cast<unsigned char>(c == content::noise ? r.next() : (r.next() & 1) ? 0x00 : 0xFF));
        }
    }
    return raw;
}

// The chunks before the data: a palette (full, or of 9 entries, so that
// indices beyond it turn up) with or without tRNS; or a transparent colour
// for grey and RGB.
std::vector<samples::png_chunk_data> chunks_for(const layout& l, int variant) {
    if (l.colour == 3) {
        if (variant == 2) {
            bytes palette;
            for (int n = 0; n < 9 * 3; ++n) palette.push_back(static_cast<unsigned char>(n * 29 + 1));
            return {{"PLTE", palette}, {"tRNS", {7, 0, 200}}};
        }
        return palette_chunks(l, variant == 1);
    }
    if (variant == 0 || (l.colour != 0 && l.colour != 2)) return {};
    // The samples' two values, as 16-bit tRNS fields: all ones at the
    // sample's depth, or zero; stb_image scales the low byte below 8 bits.
    const unsigned ones = l.depth == 16 ? 0xFFFF : (1u << l.depth) - 1;
    const unsigned key = variant == 1 ? ones : 0;
    bytes trns;
    for (int k = 0; k < channels_of(l.colour); ++k) {
        trns.push_back(static_cast<unsigned char>(key >> 8));
        trns.push_back(static_cast<unsigned char>(key & 0xFF));
    }
    return {{"tRNS", trns}};
}

bytes file_of(const layout& l, const bytes& raw, const std::vector<samples::png_chunk_data>& chunks) {
    return png_file(l, zlib_compress(raw, {1, 15, 8, Z_DEFAULT_STRATEGY}), {}, chunks);
}

TEST(PngReader, EveryLayoutFilterAndSizeGivesStbsPixelsOnEverySet) {
    static const int heights[] = {1, 2, 3, 5, 8, 9, 16, 17};
    for (const fixture::named_set& set : fixture::machine_sets()) {
        SCOPED_TRACE(set.name);
        const fixture::forced scope(set.set);
        seeded r(11);
        for (const auto& [colour, depth] : every_colour_depth()) {
            for (int interlace = 0; interlace < 2; ++interlace) {
                int decoded = 0;
                for (int w = 1; w <= 17; ++w) {
                    for (int h : heights) {
                        const layout l = {w, h, depth, colour, interlace};
                        SCOPED_TRACE(std::to_string(colour) + "/" + std::to_string(depth) + " " + std::to_string(w) +
                                     "x" + std::to_string(h) + (interlace ? " interlaced" : ""));
                        // Each filter on every row, then any filter on each row.
                        const int filter = (w + h) % 6 - 1;
                        const content c = (w % 3 == 0) ? content::two_values : content::noise;
                        const int variant = static_cast<int>(r.below(3));
                        decoded += expect_same(file_of(l, scanlines_with(l, filter, c, r), chunks_for(l, variant)))
                                       .decoded;
                    }
                }
                // The refused layouts refuse every size; the others decode.
                const bool refused = depth == 4 && (colour == 2 || colour == 6);
                EXPECT_EQ(decoded, refused ? 0 : 17 * 8) << colour << "/" << depth;
            }
        }
    }
}

// A transparent colour that turns up, on each layout that can have one:
// alpha 0 exactly there. Checked against stb_image and, so that a fault
// shared with it cannot hide, against the count of matching samples.
TEST(PngReader, ATransparentColourClearsAlphaWhereItIs) {
    for (const auto& [colour, depth] : every_colour_depth()) {
        if (colour != 0 && colour != 2) continue;
        if (colour == 2 && depth == 4) continue;  // refused
        SCOPED_TRACE(std::to_string(colour) + "/" + std::to_string(depth));
        seeded r(3);
        const layout l = {33, 17, depth, colour, 0};
        const bytes raw = scanlines_with(l, 0, content::two_values, r);
        const outcome got = expect_same(file_of(l, raw, chunks_for(l, 2 - (depth < 8 ? 1 : 0))));
        ASSERT_TRUE(got.decoded);
        int clear = 0;
        for (size_t k = 3; k < got.pixels.size(); k += 4) clear += got.pixels[k] == 0;
        // Grey keys below 8 bits are compared as stb_image scales them: at
        // 1 bit the key 1 becomes 255, at 2 and 4 bits 0x55 and 0x11 times
        // the low byte, which an all-ones sample also gives. RGB below 8 bits
        // keeps its raw samples against a scaled key: never equal.
        if (colour == 2 && depth < 8) {
            EXPECT_EQ(clear, 0);
        } else {
            EXPECT_GT(clear, 0);
            EXPECT_LT(clear, 33 * 17);
        }
    }
}

// Files whose scanlines are wrong: a filter type above 4 in any row, data
// short of the image (or of one interlaced pass), data beyond it. The
// message is stb_image's, on every set.
TEST(PngReader, WrongScanlinesGiveStbsMessage) {
    for (const fixture::named_set& set : fixture::machine_sets()) {
        SCOPED_TRACE(set.name);
        const fixture::forced scope(set.set);
        seeded r(17);
        int refused = 0, samples_made = 0;
        for (const auto& [colour, depth] : every_colour_depth()) {
            for (int interlace = 0; interlace < 2; ++interlace) {
                for (int k = 0; k < 12; ++k) {
                    const layout l = {1 + static_cast<int>(r.below(17)), 1 + static_cast<int>(r.below(17)), depth,
                                      colour, interlace};
                    SCOPED_TRACE(std::to_string(colour) + "/" + std::to_string(depth) + " " +
                                 std::to_string(l.width) + "x" + std::to_string(l.height) + " sample " +
                                 std::to_string(k));
                    bytes raw = scanlines_with(l, -1, content::noise, r);
                    // Where each row starts, to find its filter byte.
                    std::vector<size_t> rows;
                    size_t at = 0;
                    for (const pass_size& p : passes_of(l))
                        for (int y = 0; y < p.height; ++y, at += static_cast<size_t>(row_bytes(l, p.width)) + 1)
                            rows.push_back(at);
                    switch (k % 4) {
                        case 0: raw[rows[r.below(static_cast<uint32_t>(rows.size()))]] = static_cast<unsigned char>(5 + r.below(251)); break;
                        case 1: raw.resize(raw.size() - 1 - r.below(static_cast<uint32_t>(raw.size()))); break;
                        case 2:
                            // A bad filter and, later, data too short.
                            raw[rows[0]] = 0xFF;
                            raw.resize(raw.size() - 1);
                            break;
                        default:
                            for (uint32_t n = 1 + r.below(9); n > 0; --n) raw.push_back(static_cast<unsigned char>(r.next()));
                            break;
                    }
                    const outcome o = expect_same(file_of(l, raw, chunks_for(l, static_cast<int>(r.below(3)))));
                    refused += !o.decoded;
                    ++samples_made;
                }
            }
        }
        // Every sample is refused but those with data beyond the image.
        EXPECT_GE(refused, samples_made * 3 / 4);
    }
}

// The reader's own messages, one file each, against stb_image's.
TEST(PngReader, EachMessageIsStbs) {
    const layout grey = {5, 4, 8, 0, 0};
    seeded r(23);
    bytes raw = scanlines_with(grey, 1, content::noise, r);
    bytes bad_filter = raw;
    bad_filter[2 * 6] = 5;
    EXPECT_EQ(expect_same(file_of(grey, bad_filter, {})).reason, "invalid filter");
    bytes short_data = raw;
    short_data.pop_back();
    EXPECT_EQ(expect_same(file_of(grey, short_data, {})).reason, "not enough pixels");
    const layout rgb4 = {3, 2, 4, 2, 0};
    EXPECT_EQ(expect_same(file_of(rgb4, scanlines_with(rgb4, 0, content::noise, r), {})).reason, "invalid width");
    // Interlaced: the first pass whole and its filter wrong, a later pass short.
    const layout laced = {9, 9, 8, 6, 1};
    bytes passes = scanlines_with(laced, 2, content::noise, r);
    passes.resize(passes.size() - 3);
    EXPECT_EQ(expect_same(file_of(laced, passes, {})).reason, "not enough pixels");
    passes[0] = 9;
    EXPECT_EQ(expect_same(file_of(laced, passes, {})).reason, "invalid filter");
}

// Files damaged anywhere in their data, on every set: the decode gives
// stb_image's pixels or message.
TEST(PngReader, DamagedFilesGiveStbsOutcomeOnEverySet) {
    for (const fixture::named_set& set : fixture::machine_sets()) {
        SCOPED_TRACE(set.name);
        const fixture::forced scope(set.set);
        seeded r(29);
        for (const auto& [colour, depth] : every_colour_depth()) {
            for (int k = 0; k < 20; ++k) {
                const layout l = {1 + static_cast<int>(r.below(17)), 1 + static_cast<int>(r.below(17)), depth, colour,
                                  static_cast<int>(r.below(2))};
                const bytes stream = zlib_compress(scanlines_with(l, -1, content::noise, r), {1, 15, 8, Z_DEFAULT_STRATEGY});
                const damage d = static_cast<damage>(r.below(static_cast<uint32_t>(damage::count)));
                SCOPED_TRACE(std::string(name_of(d)) + " " + std::to_string(colour) + "/" + std::to_string(depth));
                expect_same(png_file(l, damaged(stream, d, r), random_cuts(stream.size(), r),
                                     chunks_for(l, static_cast<int>(r.below(3)))));
            }
        }
    }
}

// Real PNGs as another encoder wrote them, and a photograph as the library
// writes it (RGBA, a filter chosen per row), on every set.
TEST(PngReader, RealPicturesGiveStbsPixelsOnEverySet) {
    if (!fixture::exists(pictures[0])) GTEST_SKIP() << "mate-backgrounds is not installed";
    std::vector<bytes> files;
    for (const char* path : pictures) files.push_back(fixture::read_bytes(path));
    const bytes jpeg = fixture::read_bytes("/usr/share/backgrounds/mate/nature/Dune.jpg");
    int w = 0, h = 0;
    const char* reason = nullptr;
    unsigned char* rgba = codec_decode_rgba(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &reason);
    ASSERT_NE(rgba, nullptr) << reason;
    bytes written;
    ASSERT_NE(codec_write_png(
                  [](void* context, void* data, int size) {
                      auto* out = static_cast<bytes*>(context);
                      out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
                  },
                  &written, w, h < 400 ? h : 400, rgba),
              0);
    std::free(rgba);
    files.push_back(written);
    for (const fixture::named_set& set : fixture::machine_sets()) {
        SCOPED_TRACE(set.name);
        const fixture::forced scope(set.set);
        for (const bytes& file : files) {
            ASSERT_FALSE(file.empty());
            EXPECT_TRUE(expect_same(file).decoded);
        }
    }
}

// Each set's unfiltering against the byte-by-byte form, on rows of every
// pixel size and many lengths, first rows and others, into another buffer,
// in place, and into the same block a few bytes before the row (as the
// reader rebuilds RGBA rows over their data).
TEST(PngReader, EachSetsUnfilteringGivesTheByteForm) {
    seeded r(31);
    for (const fixture::named_set& set : fixture::machine_sets()) {
        SCOPED_TRACE(set.name);
        const fixture::forced scope(set.set);
        const detail::kernel_table* table = detail::vector_kernels();
        for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
            for (uint32_t pixels : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 16u, 31u, 33u, 64u, 100u}) {
                const uint32_t n = pixels * bpp;
                for (int f = 0; f < 5; ++f) {
                    for (int first = 0; first < 2; ++first) {
                        // -1: another buffer; else out lies `lag` bytes before raw.
                        for (int lag : {-1, 0, 1, 5, 33}) {
                            bytes raw(n), prior(n), expected(n);
                            for (unsigned char& b : raw) b = static_cast<unsigned char>(r.next());
                            for (unsigned char& b : prior) b = static_cast<unsigned char>(r.next());
                            const unsigned char* above = first ? nullptr : prior.data();
                            detail::png_unfilter::row_bytes(f, raw.data(), expected.data(), above, bpp, 0, n);
                            bytes block(n + 40, 0xEE);
                            const size_t at = lag < 0 ? 0 : static_cast<size_t>(lag);
                            if (lag >= 0) std::copy(raw.begin(), raw.end(), block.begin() + static_cast<long>(at));
                            const unsigned char* from = lag < 0 ? raw.data() : block.data() + at;
                            unsigned char* out = block.data();
                            if (table)
                                table->png_unfilter_row(f, from, out, above, n, bpp);
                            else
                                detail::png_unfilter::row(f, from, out, above, n, bpp);
                            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()))
                                << "bpp " << bpp << ", " << pixels << " pixels, filter " << f
                                << (first ? ", first row" : "") << ", lag " << lag;
                        }
                    }
                }
            }
        }
    }
}

// Paeth's ties and extremes, every (a, b, c) of a few levels that reach
// them, in a row of 4-byte pixels against stb_image's form of the
// predictor, written out here.
TEST(PngReader, PaethPicksAsStbDoesAtEveryTie) {
    auto stb_paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        if (pa <= pb && pa <= pc) return a;
        if (pb <= pc) return b;
        return c;
    };
    const int levels[] = {0, 1, 2, 127, 128, 129, 254, 255};
    for (const fixture::named_set& set : fixture::machine_sets()) {
        SCOPED_TRACE(set.name);
        const fixture::forced scope(set.set);
        const detail::kernel_table* table = detail::vector_kernels();
        for (int a : levels)
            for (int b : levels)
                for (int c : levels)
                    for (int x : {0, 77}) {
                        // Two pixels: the first rebuilt as a (filter "none" above gives c),
                        // the second's byte predicted from a, b, c.
                        const bytes prior = {static_cast<unsigned char>(c), 0, 0, 0, static_cast<unsigned char>(b), 0, 0, 0};
                        const bytes raw = {static_cast<unsigned char>(a - stb_paeth(0, c, 0)), 0, 0, 0,
                                           static_cast<unsigned char>(x), 0, 0, 0};
                        bytes out(8);
                        if (table)
                            table->png_unfilter_row(4, raw.data(), out.data(), prior.data(), 8, 4);
                        else
                            detail::png_unfilter::row(4, raw.data(), out.data(), prior.data(), 8, 4);
                        ASSERT_EQ(out[0], a);
                        ASSERT_EQ(out[4], static_cast<unsigned char>(x + stb_paeth(a, b, c))) << a << " " << b << " " << c;
                    }
    }
}

}  // namespace
