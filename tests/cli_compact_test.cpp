// SPDX-License-Identifier: MIT
// --compact in every form of the tool (one file, chain, batch, OUT '-'):
// each result decodes, with stb_image, with libjpeg and libpng through
// Pillow and (a JPEG) with the tool itself, to exactly the pixels of the
// result without it, in fewer bytes, and carries the same metadata (none
// with --strip).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "cli_fixture.h"

namespace {

using samples::bytes;

// "same" when Pillow (libjpeg, libpng) reads the two files as the same
// RGBA pixels.
const char* const pillow_same = R"(
import sys
from PIL import Image
a, b = (Image.open(p) for p in sys.argv[1:3])
print("same" if a.size == b.size and a.convert("RGBA").tobytes() == b.convert("RGBA").tobytes() else "differ")
)";

// Returns what the script printed: "same\n" or "differ\n". If Python or Pillow fails, the string
// is something else, so a caller comparing with "same\n" fails as it should.
std::string pillow_verdict(const std::string& a, const std::string& b) {
    std::string out;
    // run_program captures standard error, so the script's output is sent there. The shell applies
    // redirections from left to right: 1>&2 must come first, or both streams would end in
    // /dev/null. The script arrives as $0 and the two paths as $1 and $2, so none of them needs
    // quoting inside the command.
    fixture::run_program("/bin/sh", {"-c", "exec /usr/bin/python3 -c \"$0\" \"$1\" \"$2\" 1>&2 2>/dev/null",
                                     pillow_same, a, b},
                         &out);
    return out;
}

// A JPEG's APP1..APP15 and COM segments, or a PNG's chunks but IHDR, IDAT and IEND,
// in order.
std::vector<bytes> metadata_parts(const bytes& f) {
    std::vector<bytes> parts;
    // 0x89 is the first byte of the PNG signature; any other content takes the JPEG branch.
    if (f.size() > 8 && f[0] == 0x89) {
        // Chunks start after the 8-byte signature. Each has 4 bytes of length, 4 of type, the data
        // and 4 of CRC, so the step is 12 + length: the fixture's tEXt chunk with 10 bytes of data
        // takes 22.
        for (size_t pos = 8; pos + 12 <= f.size();) {
            // Widened before the shift: a byte of 0x80 or more shifted left by 24 does not fit a
            // 32-bit int.
            const size_t length = size_t{f[pos]} << 24 | size_t{f[pos + 1]} << 16 | size_t{f[pos + 2]} << 8 | f[pos + 3];
            const std::string type(f.begin() + static_cast<long>(pos) + 4, f.begin() + static_cast<long>(pos) + 8);
            // These three may differ between a default and a compact file, as the colour type sits
            // in IHDR and the compressed pixels in IDAT.
            if (type != "IHDR" && type != "IDAT" && type != "IEND")
                parts.emplace_back(f.begin() + static_cast<long>(pos), f.begin() + static_cast<long>(pos + 12 + length));
            pos += 12 + length;
        }
    } else {
        // Starts after the two-byte SOI and stops at SOS (0xDA), since entropy-coded data follows
        // it rather than more segments with a length.
        for (size_t pos = 2; pos + 4 <= f.size() && f[pos] == 0xFF && f[pos + 1] != 0xDA;) {
            // A JPEG segment's length counts its own two bytes but not the two of the marker,
            // hence 2 + length for the whole segment.
            const size_t length = size_t{f[pos + 2]} << 8 | f[pos + 3];
            if ((f[pos + 1] > 0xE0 && f[pos + 1] <= 0xEF) || f[pos + 1] == 0xFE)  // after the writer's APP0
                parts.emplace_back(f.begin() + static_cast<long>(pos), f.begin() + static_cast<long>(pos + 2 + length));
            pos += 2 + length;
        }
    }
    return parts;
}

// Makes the inputs anew for each test: photo.jpg and photo.png carry metadata and are built from
// the plain pair, while alpha.png has transparency and no added metadata. expect_compact then
// judges one pair of outputs made from them.
class CliCompact : public fixture::cli_test {
protected:
    void SetUp() override {
        // The casts wrap modulo 256: at x = 44 red is 396, stored as 140, and at y = 26 green is
        // 338, stored as 82. Blue falls from 250 to 74 without wrapping.
        const auto gradient = [](int x, int y) {
            return fixture::rgba{static_cast<unsigned char>(x * 9), static_cast<unsigned char>(y * 13),
                                 static_cast<unsigned char>(250 - x * 4), 255};
        };
        ASSERT_TRUE(fixture::write_image(dir.path("plain.jpg"), fixture::make(45, 27, gradient)));
        ASSERT_TRUE(fixture::write_image(dir.path("plain.png"), fixture::make(45, 27, gradient)));
        const bytes exif = samples::exif_tiff(6, false, {});
        // The length 6 is needed because a string built from the bare literal would end at its
        // first NUL. A JPEG needs this prefix before the EXIF data; the PNG's eXIf chunk below
        // takes the same data without it.
        bytes segments = samples::jpeg_segment(0xE1, std::string("Exif\0\0", 6), exif);
        samples::append(segments, samples::icc_segments(samples::icc_profile("compact test", 3000)));
        fixture::write_bytes(dir.path("photo.jpg"),
                             samples::jpeg_with(fixture::read_bytes(dir.path("plain.jpg")), segments));
        bytes chunks;
        samples::png_chunk(chunks, "eXIf", exif);
        // A tEXt chunk is a keyword, one NUL and the text.
        samples::png_chunk(chunks, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
        fixture::write_bytes(dir.path("photo.png"),
                             samples::png_with(fixture::read_bytes(dir.path("plain.png")), chunks));
        // With alpha: a PNG stays RGBA.
        ASSERT_TRUE(fixture::write_image(dir.path("alpha.png"), fixture::make(21, 11, [](int x, int y) {
                                             // Nothing wraps here: x reaches 20 and y 10, so alpha
                                             // runs from 0 to 240 and no pixel is fully opaque.
                                             return fixture::rgba{static_cast<unsigned char>(x * 11), 40,
                                                                  static_cast<unsigned char>(y * 20),
                                                                  static_cast<unsigned char>(x * 12)};
                                         })));
    }

    // The default and the compact result of one form; both are checked.
    // A BMP with alpha is the default file.
    void expect_compact(const std::string& what, const std::string& normal, const std::string& compact,
                        bool strip = false) {
        // The description also steers the check: "alpha.png to .bmp chain" matches and must give
        // identical bytes, while "photo.png to .bmp chain" must shrink. Changing the wording of
        // the tags changes which rule applies.
        const bool same_file = what.find("alpha.png to .bmp") == 0;
        const bytes a = fixture::read_bytes(normal), b = fixture::read_bytes(compact);
        // A failed ASSERT leaves only this helper, so the calling test goes on to its next form.
        // The check also makes reading a[0] below valid.
        ASSERT_FALSE(a.empty()) << what;
        ASSERT_FALSE(b.empty()) << what;
        const fixture::image expected = fixture::read_image(normal);
        // Without this, two results that both failed to decode could pass as equal.
        ASSERT_GT(expected.width, 0) << what;
        EXPECT_TRUE(fixture::read_image(compact) == expected) << what;
        EXPECT_EQ(pillow_verdict(normal, compact), "same\n") << what;
        if (same_file) {
            EXPECT_TRUE(a == b) << what;
        } else {
            EXPECT_LT(b.size(), a.size()) << what;
        }
        EXPECT_TRUE(metadata_parts(a) == metadata_parts(b)) << what;
        // Equal lists would also pass if both files had kept their metadata, so --strip needs this
        // check of its own.
        if (strip) EXPECT_TRUE(metadata_parts(b).empty()) << what;
        if (a[0] == 0xFF) {
            // The tool reads a compact JPEG (progressive, as a rule) as it
            // reads the default one.
            const std::string from_normal = dir.path("from_normal.png"), from_compact = dir.path("from_compact.png");
            // Both go through the same command into a lossless PNG without metadata, so equal
            // files mean that the tool decoded equal pixels.
            ASSERT_EQ(run({"invert", "--strip", normal, from_normal}), 0) << err;
            ASSERT_EQ(run({"invert", "--strip", compact, from_compact}), 0) << err;
            EXPECT_TRUE(fixture::read_bytes(from_normal) == fixture::read_bytes(from_compact)) << what;
        }
    }
};

// Nine pairs of input and output format, each compared six times: one file and chain, both with
// and without --strip, then standard output and batch.
TEST_F(CliCompact, EveryFormGivesTheDefaultPixelsInFewerBytes) {
    const std::string tool = PIXTUNE_CLI;
    for (const char* input : {"photo.jpg", "photo.png", "alpha.png"}) {
        for (const char* ext : {".jpg", ".png", ".bmp"}) {
            const std::string in_path = dir.path(input), tag = std::string(input) + " to " + ext;
            for (const bool strip : {false, true}) {
                std::vector<std::string> extra;
                if (strip) extra.push_back("--strip");
                // These paths are reused in each round. The ASSERTs on the exit code stop the test
                // before a file left by an earlier round could be compared.
                const std::string n = dir.path("n" + std::string(ext)), c = dir.path("c" + std::string(ext));
                // One file.
                std::vector<std::string> args{"saturation", in_path, n, "20"};
                args.insert(args.end(), extra.begin(), extra.end());
                ASSERT_EQ(run(args), 0) << err;
                // --compact stands before the paths here and at the very end in the chain below,
                // so both positions are exercised.
                args = {"saturation", "--compact", in_path, c, "20"};
                args.insert(args.end(), extra.begin(), extra.end());
                ASSERT_EQ(run(args), 0) << err;
                expect_compact(tag + " one file", n, c, strip);
                // A chain.
                args = {"chain", in_path, n, "brightness", "5", "vignette", "30", "80"};
                args.insert(args.end(), extra.begin(), extra.end());
                ASSERT_EQ(run(args), 0) << err;
                // Element 2 is the output path; everything else, --strip included, stays as in the
                // default run.
                args[2] = c;
                args.push_back("--compact");
                ASSERT_EQ(run(args), 0) << err;
                expect_compact(tag + " chain", n, c, strip);
            }
            // Standard output, and batch mode.
            const std::string format = std::string(ext).substr(1);
            const std::string n = dir.path("out" + std::string(ext)), c = dir.path("small" + std::string(ext));
            // The output "-" has no extension to take the format from, so --format names it. The
            // words are passed as $0 to $3 and quoted, so the shell does not split them.
            ASSERT_EQ(fixture::run_program("/bin/sh", {"-c", "\"$0\" invert \"$1\" - --format \"$2\" > \"$3\"", tool,
                                                       in_path, format, n}),
                      0);
            ASSERT_EQ(fixture::run_program("/bin/sh", {"-c", "\"$0\" invert --compact \"$1\" - --format \"$2\" > \"$3\"",
                                                       tool, in_path, format, c}),
                      0);
            expect_compact(tag + " to standard output", n, c);
            const std::string base = std::string(input).substr(0, std::string(input).find('.'));
            // The default run uses two workers and the compact one leaves the number to the tool;
            // the results must still match in pixels and metadata.
            ASSERT_EQ(run({"sepia", "--out-dir", dir.path("d"), "--format", format, "-j", "2", in_path}), 0) << err;
            ASSERT_EQ(run({"sepia", "--out-dir", dir.path("e"), "--format", format, "--compact", in_path}), 0) << err;
            expect_compact(tag + " batch", dir.path("d/" + base + ext), dir.path("e/" + base + ext));
        }
    }
}

TEST_F(CliCompact, AnOpaquePngIsRgbAndOneWithAlphaRgba) {
    ASSERT_EQ(run({"invert", "--compact", dir.path("photo.png"), dir.path("rgb.png")}), 0) << err;
    ASSERT_EQ(run({"invert", "--compact", dir.path("alpha.png"), dir.path("rgba.png")}), 0) << err;
    // Byte 25 is the colour type in IHDR: 8 bytes of signature, 8 of chunk length and type, 4 of
    // width, 4 of height and 1 of bit depth come before it. 2 is RGB and 6 is RGBA.
    EXPECT_EQ(fixture::read_bytes(dir.path("rgb.png"))[25], 2);
    EXPECT_EQ(fixture::read_bytes(dir.path("rgba.png"))[25], 6);
}

}  // namespace
