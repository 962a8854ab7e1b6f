// SPDX-License-Identifier: MIT
// Format recognition, output-format choice and the decoder's reason text,
// tested on the internal functions directly.
#include "image_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "fixture.h"

namespace {

using namespace pixtune::detail;
using bytes = std::vector<unsigned char>;

struct detect_case {
    bytes content;
    image_format expected;
};

TEST(DetectFormat, LooksOnlyAtTheSignatureBytes) {
    const detect_case cases[] = {
        {{}, FMT_NONE},
        {{0xFF}, FMT_NONE},
        {{0xFF, 0xD8}, FMT_JPEG},
        {{0xFF, 0xD9}, FMT_NONE},
        {{0xFF, 0x42, 0x4D}, FMT_NONE},  // 0xFF decides alone
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, FMT_NONE},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, FMT_PNG},
        {{0x89, 0x50, 0x4E, 0x47, 0, 0, 0, 0}, FMT_PNG},
        {{0x89, 0x50, 0x4E, 0x48, 0x0D, 0x0A, 0x1A, 0x0A}, FMT_NONE},
        {{0x42, 0x4D}, FMT_BMP},
        {{0x42, 0x4D, 0xFF, 0xFF}, FMT_BMP},
        {{0x42, 0x4E}, FMT_NONE},
        {{'G', 'I', 'F', '8', '9', 'a', 0, 0}, FMT_NONE},
        {{'8', 'B', 'P', 'S', 0, 1, 0, 0}, FMT_NONE},
        {{'P', '6', '\n', '1', ' ', '1', '\n'}, FMT_NONE},
        {{'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'}, FMT_NONE},
        {{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0}, FMT_NONE},  // TGA
    };
    for (const detect_case& c : cases) {
        EXPECT_EQ(detect_format(c.content.data(), c.content.size()), c.expected)
            << testing::PrintToString(c.content);
    }
    // The count bounds the reading: a PNG signature counted as 7 bytes is not one.
    const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(detect_format(png, 7), FMT_NONE);
    EXPECT_EQ(detect_format(png, 1), FMT_NONE);
}

TEST(FormatFromPath, TakesTheExtensionAfterTheLastDot) {
    const struct {
        const char* path;
        image_format expected;
    } cases[] = {
        {"x.jpg", FMT_JPEG},     {"x.JPG", FMT_JPEG},      {"x.Jpeg", FMT_JPEG},   {"x.jPeG", FMT_JPEG},
        {"x.png", FMT_PNG},      {"x.PNG", FMT_PNG},       {"x.bmp", FMT_BMP},     {"x.BmP", FMT_BMP},
        {"x.png.bmp", FMT_BMP},  {"x.bmp.png", FMT_PNG},   {"x.tif", FMT_NONE},    {"x.jpe", FMT_NONE},
        {"x.jpgg", FMT_NONE},    {"x.pn", FMT_NONE},       {"x.", FMT_NONE},       {"x", FMT_NONE},
        {"out.d/result", FMT_NONE}, {"dir/.png", FMT_PNG}, {".jpg", FMT_JPEG},     {"", FMT_NONE},
        {"x.j\xD0g", FMT_NONE},  {"x.JP\x07", FMT_NONE},  // 0x20 folding applies to letters only here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_from_path(c.path, FMT_NONE), c.expected) << c.path;
        if (c.expected == FMT_NONE) {
            EXPECT_EQ(format_from_path(c.path, FMT_BMP), FMT_BMP) << c.path;
        }
    }
}

TEST(PrintableReason, ReplacesControlBytesAndNeverGivesNull) {
    char out[64];
    EXPECT_STREQ(printable_reason(nullptr, out, sizeof out), "unknown error");
    EXPECT_STREQ(printable_reason("", out, sizeof out), "unknown error");
    EXPECT_STREQ(printable_reason("bad png sig", out, sizeof out), "bad png sig");
    EXPECT_STREQ(printable_reason("\n\x1b[A PNG chunk not known", out, sizeof out), "??[A PNG chunk not known");
    EXPECT_STREQ(printable_reason("a\x7f\x1f\x20z\x80", out, sizeof out), "a?? z\x80");
    char tiny[4];
    EXPECT_STREQ(printable_reason("outofmem", tiny, sizeof tiny), "out");
}

TEST(ReadFile, GivesTheWholeFileOrNothing) {
    fixture::temp_dir dir;
    const std::string path = dir.path("f");
    const bytes content = {1, 2, 3, 0, 255};
    fixture::write_bytes(path, content);
    int64_t size = -7;
    heap_block block = read_file(path.c_str(), &size);
    ASSERT_TRUE(block);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(bytes(block.get(), block.get() + 5), content);

    for (const std::string& bad : {dir.path("missing"), dir.root(), std::string("/dev/null")}) {
        size = -7;
        EXPECT_FALSE(read_file(bad.c_str(), &size)) << bad;
        EXPECT_EQ(size, -7) << "size touched on failure: " << bad;
    }
    fixture::write_bytes(path, {});
    EXPECT_FALSE(read_file(path.c_str(), &size));
}

// A grey 16-bit PNG is widened to four 16-bit channels before it is reduced
// to 8 bits, and stb_image sizes that block in 32 bits: from 2^29 pixels on
// the size wraps around and the block is written far past its end (a 1 MB
// file does it). Such a file is refused from its header; one pixel fewer is
// left to the decoder, which here stops at the missing data.
TEST(DecodeImage, Grey16BitPngTooLargeToWidenIsRefusedFromItsHeader) {
    using namespace samples;
    const bytes tiny_rows = png_rows(1, 4, [](int, int) { return static_cast<unsigned char>(0); });
    const struct {
        uint32_t width, height;
        int colour_type;
        const char* reason;
    } cases[] = {
        {23171, 23171, 0, "too large"},       // 536 895 241 pixels, past 2^29
        {16384, 32768, 0, "too large"},       // exactly 2^29
        {256999, 2089, 0, nullptr},           // one short of it
        {23171, 23171, 6, "too large"},       // refused by the decoder itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " type " +
                     std::to_string(c.colour_type));
        const bytes file = png_file(c.width, c.height, 16, c.colour_type, 0, tiny_rows);
        int32_t width = 0, height = 0;
        char reason[256];
        const heap_block got = decode_image(file.data(), static_cast<int64_t>(file.size()), &width, &height, reason,
                                            sizeof reason);
        ASSERT_EQ(got, nullptr);
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason);
        } else {
            EXPECT_STRNE(reason, "too large");
        }
    }
}

}  // namespace
