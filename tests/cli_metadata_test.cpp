// SPDX-License-Identifier: MIT
// A photo comes out whole: the tool carries EXIF, the colour profile, XMP
// and the PNG colour and text chunks from IN to OUT in every form, drops
// the EXIF thumbnail, turns the pixels upright with --auto-orient, writes a
// JPEG at --quality, and with --strip writes exactly the library's bytes.
// Metadata that does not frame is dropped with a one-line note and the
// pixels are still written. The fixtures are made here, by hand; what the
// outputs carry is read with exiftool and ImageMagick.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "cli_fixture.h"
#include "pixtune.h"

namespace {

using namespace samples;

// One PNG chunk on its own, its CRC made wrong when asked.
bytes chunk(const std::string& type, const bytes& data, bool bad_crc = false) {
    bytes c;
    png_chunk(c, type, data);
    if (bad_crc) c.back() ^= 1;
    return c;
}

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

const std::string profile_name = "Adobe RGB (1998) test";

// ---- reading what a file carries ---------------------------------------------

// A program's standard output (its standard error dropped).
std::string output_of(const std::vector<std::string>& command) {
    // run_program captures standard error: the output goes there.
    std::vector<std::string> args{"-c", "exec \"$@\" 1>&2 2>/dev/null", "sh"};
    args.insert(args.end(), command.begin(), command.end());
    std::string out;
    fixture::run_program("/bin/sh", args, &out);
    return out;
}

// exiftool's values of the tags, one line each, "-" for a missing one.
std::string tags_of(const std::string& path, const std::vector<std::string>& tags) {
    std::vector<std::string> command{"exiftool", "-n", "-s3", "-f"};
    for (const std::string& t : tags) command.push_back("-" + t);
    command.push_back(path);
    return output_of(command);
}

std::string binary_tag(const std::string& path, const std::string& tag) {
    return output_of({"exiftool", "-b", "-" + tag, path});
}

std::string as_string(const bytes& b) { return std::string(b.begin(), b.end()); }

// ---- the fixtures -------------------------------------------------------------

class CliMetadata : public testing::Test {
protected:
    void SetUp() override {
        picture = fixture::make(24, 16, [](int x, int y) {
            return fixture::rgba{static_cast<unsigned char>(x * 10), static_cast<unsigned char>(y * 15),
                                 static_cast<unsigned char>(200 - x * 3), 255};
        });
        ASSERT_TRUE(fixture::write_image(dir.path("plain.jpg"), picture));
        ASSERT_TRUE(fixture::write_image(dir.path("plain.png"), picture));
        ASSERT_TRUE(fixture::write_image(dir.path("thumb.jpg"), fixture::make(4, 4, [](int, int) {
                                             return fixture::rgba{9, 9, 9, 255};
                                         })));
        plain_jpeg = fixture::read_bytes(dir.path("plain.jpg"));
        plain_png = fixture::read_bytes(dir.path("plain.png"));
        thumbnail = fixture::read_bytes(dir.path("thumb.jpg"));
        profile = icc_profile(profile_name, 150000);  // three APP2 parts
    }

    // A JPEG as a phone writes it: EXIF (Orientation 6, a thumbnail), a
    // profile in several parts, XMP, IPTC and a comment.
    bytes phone_jpeg(const bytes& exif, const bytes& icc_parts) const {
        bytes segments = jpeg_segment(0xE1, std::string("Exif\0\0", 6), exif);
        append(segments, jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), text_bytes(xmp_packet())));
        append(segments, icc_parts);
        append(segments, jpeg_segment(0xED, std::string("Photoshop 3.0\0", 14),
                                    bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0}));
        append(segments, jpeg_segment(0xFE, "", text_bytes("a comment")));
        return jpeg_with(plain_jpeg, segments);
    }
    bytes phone_jpeg() const { return phone_jpeg(exif_tiff(6, true, thumbnail), icc_segments(profile)); }

    // A PNG with iCCP, eXIf, iTXt XMP and pHYs.
    bytes tagged_png(const bytes& iccp_stream, const bytes& exif) const {
        bytes iccp = text_bytes("test profile");
        iccp.push_back(0);
        iccp.push_back(0);
        append(iccp, iccp_stream);
        bytes itxt = text_bytes(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22));
        append(itxt, text_bytes(xmp_packet()));
        bytes phys;
        put_be32(phys, 2835);
        put_be32(phys, 2835);
        phys.push_back(1);
        bytes chunks = chunk("iCCP", iccp);
        append(chunks, chunk("pHYs", phys));
        append(chunks, chunk("eXIf", exif));
        append(chunks, chunk("iTXt", itxt));
        return png_with(plain_png, chunks);
    }
    bytes tagged_png() const { return tagged_png(zlib_stored(profile), exif_tiff(6, false, thumbnail)); }

    std::string write(const std::string& name, const bytes& content) const {
        const std::string path = dir.path(name);
        fixture::write_bytes(path, content);
        return path;
    }

    int run(const std::vector<std::string>& args) { return fixture::run_cli(args, &err); }

    fixture::temp_dir dir;
    fixture::image picture;
    bytes plain_jpeg, plain_png, thumbnail, profile;
    std::string err;
};

const std::vector<std::string> carried_tags = {"Orientation", "ProfileDescription", "Rating", "ThumbnailLength",
                                               "Make"};
const std::string carried = "6\n" + profile_name + "\n4\n-\nPixtune\n";

// Every form of the tool carries the same metadata, from each kind of
// input to each kind of output; the pixels decode as those of --strip,
// whose bytes are the library's; the EXIF thumbnail is gone.
TEST_F(CliMetadata, EveryFormCarriesTheMetadataAndTheSamePixels) {
    const std::string inputs[] = {write("phone.jpg", phone_jpeg()), write("tagged.png", tagged_png())};
    for (const std::string& in : inputs) {
        ASSERT_EQ(tags_of(in, {"Orientation", "ThumbnailLength"}).substr(0, 2), "6\n") << in;
        ASSERT_NE(tags_of(in, {"ThumbnailLength"}), "-\n") << "the fixture has a thumbnail";
        for (const std::string ext : {"jpg", "png"}) {
            SCOPED_TRACE(in + " -> " + ext);
            const std::string library = dir.path("library." + ext);
            ASSERT_EQ(pixtune_saturation(in.c_str(), library.c_str(), 0), 1);
            const fixture::image pixels = fixture::read_image(library);
            fixture::temp_dir out;
            const std::string one = out.path("one." + ext), strip = out.path("strip." + ext),
                              chain = out.path("chain." + ext), piped = out.path("piped." + ext);
            ASSERT_EQ(run({"saturation", in, one, "0"}), 0) << err;
            EXPECT_EQ(err, "");
            ASSERT_EQ(run({"saturation", "--strip", in, strip, "0"}), 0) << err;
            ASSERT_EQ(run({"chain", in, chain, "saturation", "0", "hue", "0"}), 0) << err;
            ASSERT_EQ(run({"saturation", "0", "-o", out.path("batch"), "--format", ext, "-j", "2", in}), 0) << err;
            ASSERT_EQ(fixture::run_program("/bin/sh", {"-c", "\"$0\" saturation - - 0 --format " + ext +
                                                                 " <\"$1\" >\"$2\"",
                                                       PIXTUNE_CLI, in, piped}),
                      0);
            const std::string batch = out.path("batch/" + in.substr(in.rfind('/') + 1, in.rfind('.') - in.rfind('/') - 1) +
                                               "." + ext);
            EXPECT_EQ(fixture::read_bytes(strip), fixture::read_bytes(library));
            EXPECT_EQ(tags_of(strip, carried_tags), "-\n-\n-\n-\n-\n");
            for (const std::string& result : {one, chain, batch, piped}) {
                EXPECT_EQ(tags_of(result, carried_tags), carried) << result;
                EXPECT_EQ(fixture::read_image(result), pixels) << result;
                EXPECT_EQ(binary_tag(result, "ICC_Profile"), as_string(profile)) << result;
                EXPECT_EQ(binary_tag(result, "XMP"), xmp_packet()) << result;
            }
            EXPECT_EQ(fixture::read_bytes(one), fixture::read_bytes(chain));
        }
    }
}

// From a JPEG to a JPEG the comment and IPTC come too; from a PNG to a PNG
// the pixel size does. ImageMagick reads the same orientation and profile.
TEST_F(CliMetadata, SameFormatSegmentsAndChunksComeToo) {
    const std::string jpeg = write("phone.jpg", phone_jpeg()), png = write("tagged.png", tagged_png());
    const std::string jpeg_out = dir.path("out.jpg"), png_out = dir.path("out.png");
    ASSERT_EQ(run({"saturation", jpeg, jpeg_out, "0"}), 0) << err;
    ASSERT_EQ(run({"saturation", png, png_out, "0"}), 0) << err;
    EXPECT_EQ(tags_of(jpeg_out, {"Comment", "IPTCDigest"}), tags_of(jpeg, {"Comment", "IPTCDigest"}));
    EXPECT_EQ(tags_of(jpeg_out, {"Comment"}), "a comment\n");
    EXPECT_EQ(tags_of(png_out, {"PixelsPerUnitX"}), "2835\n");
    // (ImageMagick 6 reads no orientation from a PNG.)
    EXPECT_NE(output_of({"identify", "-verbose", jpeg_out}).find("Orientation: RightTop"), std::string::npos);
    for (const std::string& out : {jpeg_out, png_out})
        EXPECT_NE(output_of({"identify", "-verbose", out}).find("description: " + profile_name), std::string::npos)
            << out;
}

// --auto-orient gives the upright picture for every orientation, as
// ImageMagick's -auto-orient turns the same pixels, and Orientation 1.
TEST_F(CliMetadata, AutoOrientTurnsEachOfTheEightOrientationsUpright) {
    const char* const names[] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                 "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    const fixture::image odd = fixture::noise(5, 3, 7);
    fixture::image opaque = odd;
    for (size_t k = 3; k < opaque.pixels.size(); k += 4) opaque.pixels[k] = 255;
    ASSERT_TRUE(fixture::write_image(dir.path("odd.png"), opaque));
    const bytes plain = fixture::read_bytes(dir.path("odd.png"));
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string in = write("o.png", png_with(plain, chunk("eXIf", exif_tiff(o, o % 2 == 0, thumbnail))));
        const std::string out = dir.path("upright.png"), reference = dir.path("reference.png");
        ASSERT_EQ(run({"brightness", "--auto-orient", in, out, "0"}), 0) << err;
        ASSERT_EQ(fixture::run_program("/usr/bin/convert", {dir.path("odd.png"), "-orient", names[o], "-auto-orient", reference}),
                  0);
        EXPECT_EQ(fixture::read_image(out), fixture::read_image(reference));
        EXPECT_EQ(tags_of(out, {"Orientation", "ThumbnailLength"}), "1\n-\n");
        // Without it the tag stays and the pixels are as stored.
        ASSERT_EQ(run({"brightness", in, out, "0"}), 0) << err;
        EXPECT_EQ(tags_of(out, {"Orientation"}), std::to_string(o) + "\n");
        EXPECT_EQ(fixture::read_image(out), opaque);
    }
}

// --quality gives stb's bytes for that quality; out of range, or not a
// whole number, is a usage error in every form.
TEST_F(CliMetadata, QualityGivesTheEncodersBytesAndIsCheckedAsAUsageError) {
    const std::string in = dir.path("plain.png");
    for (int q : {1, 50, 100}) {
        SCOPED_TRACE(q);
        const std::string reference = dir.path("reference.jpg"), one = dir.path("one.jpg"), chain = dir.path("chain.jpg");
        ASSERT_TRUE(fixture::write_jpeg(reference, picture, q));
        ASSERT_EQ(run({"brightness", in, one, "0", "--quality", std::to_string(q)}), 0) << err;
        ASSERT_EQ(run({"chain", in, chain, "brightness", "0", "--quality=" + std::to_string(q)}), 0) << err;
        ASSERT_EQ(run({"brightness", "0", "--quality", std::to_string(q), "--format", "jpg", "-o", dir.path("batch"), in}),
                  0)
            << err;
        for (const std::string& out : {one, chain, dir.path("batch/plain.jpg")})
            EXPECT_EQ(fixture::read_bytes(out), fixture::read_bytes(reference)) << out;
    }
    ASSERT_EQ(fixture::run_program("/bin/rm", {"-r", dir.path("batch")}), 0);
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } refused[] = {
        {{"invert", in, "x.jpg", "--quality", "0"}, "pixtune invert: --quality needs a whole number from 1 to 100: '0'"},
        {{"invert", in, "x.jpg", "--quality=101"}, "pixtune invert: --quality needs a whole number from 1 to 100: '101'"},
        {{"invert", in, "x.jpg", "--quality", "9.5"}, "pixtune invert: --quality needs a whole number from 1 to 100: '9.5'"},
        {{"invert", in, "x.jpg", "--quality"}, "pixtune invert: --quality needs a value"},
        {{"invert", "--quality", "5", in, "x.jpg", "--quality", "6"}, "pixtune invert: --quality given more than once"},
        {{"chain", in, "x.jpg", "invert", "--quality", "-1"},
         "pixtune chain: --quality needs a whole number from 1 to 100: '-1'"},
        {{"invert", "-o", dir.path("batch"), "--quality", "200", in},
         "pixtune invert: --quality needs a whole number from 1 to 100: '200'"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(run(c.args), 2) << c.first_line;
        ASSERT_FALSE(fixture::lines_of(err).empty());
        EXPECT_EQ(fixture::lines_of(err)[0], c.first_line);
        EXPECT_FALSE(fixture::exists(dir.path("x.jpg")));
        EXPECT_FALSE(fixture::exists(dir.path("batch")));
    }
}

// Metadata that does not frame is dropped with one note line; the image
// is written all the same, with the pixels of --strip and whatever else
// framed. --quiet silences the note.
TEST_F(CliMetadata, MalformedMetadataIsDroppedWithANoteAndThePixelsAreWritten) {
    bytes bad_crc = png_with(plain_png, chunk("tEXt", text_bytes(std::string("Title\0x", 7)), true));
    bytes bad_zlib = zlib_stored(profile);
    bad_zlib[3] ^= 0xFF;  // the stored block's length no longer matches its complement
    const struct {
        const char* name;
        bytes file;
        const char* ext;
        std::string note;  // empty: none
        std::string tags;  // Orientation, ProfileDescription, Rating, ThumbnailLength
    } cases[] = {
        {"profile-part-missing.jpg", phone_jpeg(exif_tiff(6, true, thumbnail), icc_segments(profile, 2)), "jpg",
         "malformed ICC profile dropped: its parts do not make a whole", "6\n-\n4\n-\n"},
        {"first-directory-out-of-range.jpg",
         phone_jpeg(exif_tiff(6, true, thumbnail, exif_fault::first_directory_out_of_range), icc_segments(profile)),
         "jpg", "malformed EXIF dropped", "-\n" + profile_name + "\n4\n-\n"},
        {"thumbnail-out-of-range.jpg",
         phone_jpeg(exif_tiff(3, false, thumbnail, exif_fault::thumbnail_out_of_range), icc_segments(profile)), "png",
         "", "3\n" + profile_name + "\n4\n-\n"},
        {"bad-crc.png", bad_crc, "png", "PNG metadata chunk with a wrong CRC dropped", "-\n-\n-\n-\n"},
        {"bad-profile-stream.png", tagged_png(bad_zlib, exif_tiff(8, true, thumbnail)), "jpg",
         "malformed ICC profile dropped", "8\n-\n4\n-\n"},
    };
    const std::vector<std::string> four(carried_tags.begin(), carried_tags.begin() + 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = write(c.name, c.file);
        const std::string out = dir.path(std::string("out.") + c.ext), strip = dir.path(std::string("strip.") + c.ext);
        ASSERT_EQ(run({"saturation", in, out, "0"}), 0) << err;
        EXPECT_EQ(err, c.note.empty() ? "" : "pixtune: " + in + ": " + c.note + "\n");
        EXPECT_EQ(tags_of(out, four), c.tags);
        ASSERT_EQ(run({"saturation", "--strip", in, strip, "0"}), 0) << err;
        EXPECT_EQ(fixture::read_image(out), fixture::read_image(strip));
        ASSERT_EQ(run({"saturation", "-q", in, out, "0"}), 0) << err;
        EXPECT_EQ(err, "");
    }
    // A file cut inside a segment does not decode: that alone is said.
    bytes cut = phone_jpeg();
    cut.resize(400);
    const std::string in = write("cut.jpg", cut);
    EXPECT_EQ(run({"invert", in, dir.path("cut-out.jpg")}), 1);
    EXPECT_EQ(fixture::lines_of(err).size(), 1u) << err;
    EXPECT_EQ(err.rfind("pixtune: invert: cannot decode " + in, 0), 0u) << err;
}

// A BMP carries no profile and no orientation: one note says so, in the
// one-file forms and in batch mode alike, unless --quiet or --strip.
TEST_F(CliMetadata, ABmpOutputSaysWhatItCannotCarry) {
    const std::string in = write("phone.jpg", phone_jpeg());
    const std::string both = "pixtune: " + in + ": a BMP cannot carry the colour profile and the orientation: "
                             "written without them\n";
    EXPECT_EQ(run({"invert", in, dir.path("a.bmp")}), 0);
    EXPECT_EQ(err, both);
    EXPECT_EQ(run({"invert", "--auto-orient", in, dir.path("b.bmp")}), 0);
    EXPECT_EQ(err, "pixtune: " + in + ": a BMP cannot carry the colour profile: written without it\n");
    EXPECT_EQ(fixture::read_image(dir.path("b.bmp")).width, 16);
    EXPECT_EQ(run({"invert", "--quiet", in, dir.path("c.bmp")}), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run({"invert", "--strip", in, dir.path("d.bmp")}), 0);
    EXPECT_EQ(err, "");
    const std::string out_dir = dir.path("batch");
    EXPECT_EQ(run({"invert", "-o", out_dir, "--format", "bmp", in, dir.path("plain.png")}), 0);
    EXPECT_EQ(err, both + "pixtune: 2 of 2 files written to " + out_dir + "\n");
    EXPECT_EQ(run({"invert", "-o", out_dir, "--format", "bmp", "-j", "1", in, dir.path("missing.png")}), 1);
    const auto lines = fixture::lines_of(err);
    ASSERT_EQ(lines.size(), 3u) << err;
    EXPECT_EQ(lines[0] + "\n", both);
    EXPECT_EQ(lines[1], "pixtune: " + dir.path("missing.png") + ": invert: cannot read " + dir.path("missing.png") +
                            ": No such file or directory");
}

// Large metadata is carried whole: a profile of four MiB (65 parts) and
// five thousand comments.
TEST_F(CliMetadata, LargeProfilesAndManySegmentsAreCarriedWhole) {
    const bytes big = icc_profile(profile_name, 4u << 20);
    bytes segments = icc_segments(big);
    for (int k = 0; k < 5000; ++k) append(segments, jpeg_segment(0xFE, "", text_bytes("comment " + std::to_string(k))));
    const std::string in = write("big.jpg", jpeg_with(plain_jpeg, segments));
    const std::string jpeg = dir.path("big-out.jpg"), png = dir.path("big-out.png");
    ASSERT_EQ(run({"saturation", in, jpeg, "0"}), 0) << err;
    ASSERT_EQ(run({"saturation", in, png, "0"}), 0) << err;
    EXPECT_EQ(binary_tag(jpeg, "ICC_Profile"), as_string(big));
    EXPECT_EQ(binary_tag(png, "ICC_Profile"), as_string(big));
    const std::string strip = dir.path("big-strip.jpg");
    ASSERT_EQ(run({"saturation", "--strip", in, strip, "0"}), 0) << err;
    EXPECT_EQ(fixture::read_bytes(jpeg).size() - fixture::read_bytes(strip).size(),
              fixture::read_bytes(in).size() - plain_jpeg.size())
        << "every segment, once";
}

}  // namespace
