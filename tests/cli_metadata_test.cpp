// SPDX-License-Identifier: MIT
// A photo comes out whole: the tool carries EXIF, the colour profile, XMP
// and the PNG colour and text chunks from IN to OUT in every form, drops
// the EXIF thumbnail, turns the pixels upright with --auto-orient, writes a
// JPEG at --quality, and with --strip writes exactly the library's bytes.
// Metadata that does not frame is dropped with a one-line note and the
// pixels are still written. The fixtures are made here, by hand; what the
// outputs carry is read with exiftool and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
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
        return samples::phone_jpeg(plain_jpeg, exif, icc_parts);
    }
    bytes phone_jpeg() const { return phone_jpeg(exif_tiff(6, true, thumbnail), icc_segments(profile)); }

    // A PNG with iCCP, eXIf, iTXt XMP and pHYs.
    bytes tagged_png(const bytes& iccp_stream, const bytes& exif) const {
        bytes iccp = text_bytes("test profile");
        iccp.push_back(0);
        iccp.push_back(0);
        append(iccp, iccp_stream);
        const bytes itxt = xmp_itxt(xmp_packet());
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
        {{"invert", in, "x.jpg", "--quality", "0"},
         "pixtune invert: --quality needs a whole number from 1 to 100, or keep: '0'"},
        {{"invert", in, "x.jpg", "--quality=101"},
         "pixtune invert: --quality needs a whole number from 1 to 100, or keep: '101'"},
        {{"invert", in, "x.jpg", "--quality", "9.5"},
         "pixtune invert: --quality needs a whole number from 1 to 100, or keep: '9.5'"},
        {{"invert", in, "x.jpg", "--quality"}, "pixtune invert: --quality needs a value"},
        {{"invert", "--quality", "5", in, "x.jpg", "--quality", "6"}, "pixtune invert: --quality given more than once"},
        {{"chain", in, "x.jpg", "invert", "--quality", "-1"},
         "pixtune chain: --quality needs a whole number from 1 to 100, or keep: '-1'"},
        {{"invert", "-o", dir.path("batch"), "--quality", "200", in},
         "pixtune invert: --quality needs a whole number from 1 to 100, or keep: '200'"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(run(c.args), 2) << c.first_line;
        ASSERT_FALSE(fixture::lines_of(err).empty());
        EXPECT_EQ(fixture::lines_of(err)[0], c.first_line);
        EXPECT_FALSE(fixture::exists(dir.path("x.jpg")));
        EXPECT_FALSE(fixture::exists(dir.path("batch")));
    }
}

// --quality keep: a JPEG result at its JPEG input's own quality, in every
// form and per file in a batch; the nearest with a note for tables of no
// quality; 92 with a note for an input that is no JPEG; no note for a PNG
// result, and none with --quiet.
TEST_F(CliMetadata, QualityKeepWritesAtTheInputsOwnQuality) {
    ASSERT_TRUE(fixture::write_jpeg(dir.path("q63.jpg"), picture, 63));
    ASSERT_TRUE(fixture::write_jpeg(dir.path("q70.jpg"), picture, 70));
    bytes custom = fixture::read_bytes(dir.path("q70.jpg"));
    bool changed = false;
    for (size_t k = 0; k + 20 < custom.size() && !changed; ++k) {
        if (custom[k] == 0xFF && custom[k + 1] == 0xDB) {
            ++custom[k + 5 + 20];  // one entry of the first table: tables of no quality
            changed = true;
        }
    }
    ASSERT_TRUE(changed);
    fixture::write_bytes(dir.path("custom.jpg"), custom);
    const std::string nearest =
        "quality: the input's quantisation tables match no quality exactly; written at 70, the nearest (an estimate)";
    const std::string not_jpeg = "quality: no JPEG quality to keep (the input is not a JPEG); written at 92";
    const struct {
        const char* input;
        int quality;
        std::string note;  // empty: none
    } cases[] = {{"q63.jpg", 63, ""}, {"custom.jpg", 70, nearest}, {"plain.png", 92, not_jpeg}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string in = dir.path(c.input), kept = dir.path("kept.jpg"), asked = dir.path("asked.jpg");
        const std::string said = c.note.empty() ? "" : "pixtune: " + in + ": " + c.note + "\n";
        ASSERT_EQ(run({"sepia", in, asked, "--quality", std::to_string(c.quality)}), 0) << err;
        ASSERT_EQ(run({"sepia", in, kept, "--quality", "keep"}), 0) << err;
        EXPECT_EQ(err, said);
        EXPECT_EQ(fixture::read_bytes(kept), fixture::read_bytes(asked));
        ASSERT_EQ(run({"chain", in, kept, "sepia", "invert", "--quality=keep"}), 0) << err;
        EXPECT_EQ(err, said);
        ASSERT_EQ(run({"chain", in, asked, "sepia", "invert", "--quality", std::to_string(c.quality)}), 0) << err;
        EXPECT_EQ(fixture::read_bytes(kept), fixture::read_bytes(asked));
        ASSERT_EQ(run({"sepia", in, kept, "--quality", "keep", "-q"}), 0) << err;
        EXPECT_EQ(err, "");
        ASSERT_EQ(run({"sepia", in, dir.path("kept.png"), "--quality", "keep"}), 0) << err;
        EXPECT_EQ(err, "");
    }
    // A batch keeps each file's own.
    ASSERT_EQ(run({"sepia", "--quality", "keep", "--format", "jpg", "-o", dir.path("batch"), dir.path("q63.jpg"),
                   dir.path("custom.jpg"), dir.path("plain.png")}),
              0)
        << err;
    const std::vector<std::string> lines = fixture::lines_of(err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pixtune: " + dir.path("custom.jpg") + ": " + nearest), lines.end())
        << err;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pixtune: " + dir.path("plain.png") + ": " + not_jpeg), lines.end())
        << err;
    for (const auto& c : cases) {
        const std::string name = std::string(c.input).substr(0, std::string(c.input).find('.'));
        ASSERT_EQ(run({"sepia", dir.path(c.input), dir.path("asked.jpg"), "--quality", std::to_string(c.quality)}), 0);
        EXPECT_EQ(fixture::read_bytes(dir.path("batch/" + name + ".jpg")), fixture::read_bytes(dir.path("asked.jpg")))
            << c.input;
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

namespace {

// ---- what the result carries fits it ------------------------------------------

// How a colour-managed viewer shows IN and OUT: each rendered to sRGB by
// lcms (Pillow's ImageCms) through its own profile, a file without one
// taken as sRGB, in each of the four intents, each pixel through the whole
// transform (lcms's 8-bit precalculation of a grey transform is off by up
// to 65 levels in the shadows of a steep curve); the largest difference of
// a channel between the two, or the error that stopped a rendering.
const char* const rendered_difference = R"(
import io, sys
from PIL import Image, ImageCms
srgb = ImageCms.createProfile("sRGB")
def shown(path, intent):
    image = Image.open(path)
    icc = image.info.get("icc_profile")
    if image.mode not in ("L", "RGB"):
        image = image.convert("RGB")
    if not icc:
        return list(image.convert("RGB").getdata())
    profile = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    return list(ImageCms.profileToProfile(image, profile, srgb, renderingIntent=intent, outputMode="RGB",
                                          flags=ImageCms.FLAGS["NOTPRECALC"]).getdata())
try:
    print(max(abs(a[c] - b[c]) for intent in range(4)
              for a, b in zip(shown(sys.argv[1], intent), shown(sys.argv[2], intent)) for c in range(3)))
except Exception as e:
    print("error:", e)
)";

std::string shown_difference(const std::string& in, const std::string& out) {
    return output_of({"/usr/bin/python3", "-c", rendered_difference, in, out});
}

// What libpng says of a PNG's chunks as ImageMagick reads it.
std::string libpng_warnings(const std::string& png) {
    std::string err;
    fixture::run_program("/usr/bin/env", {"convert", png, "info:"}, &err);
    return err.find("iCCP") == std::string::npos ? "" : err;
}

// A grey PNG of every level, in a few rows, with the profile in its iCCP.
bytes grey_png(const bytes& profile) {
    bytes iccp = text_bytes(std::string("grey\0\0", 6));
    append(iccp, zlib_stored(profile));
    bytes chunks;
    png_chunk(chunks, "iCCP", iccp);
    const bytes plain = png_file(64, 8, 8, 0, 0, png_rows(8, 64, [](int y, int i) {
                                     return static_cast<unsigned char>(y * 32 + i / 2 + (i % 2) * 100);
                                 }));
    return png_with(plain, chunks);
}

// A profile is carried only when it describes RGB pixels: an RGB one as it
// is, a grey one made RGB (so that a colour-managed viewer shows the grey
// result as it showed the grey input), any other dropped with a note; and
// libpng accepts the PNG's iCCP.
TEST_F(CliMetadata, AProfileIsCarriedOnlyWhenItFitsTheRgbResult) {
    const std::string space_note = "the colour profile is for other than RGB or grey pixels: written without it";
    const std::string grey_note = "the grey colour profile has no tone curve to make it RGB: written without it";
    bytes lab_grey = grey_icc_profile(1.0, true);
    std::memcpy(lab_grey.data() + 20, "Lab ", 4);
    bytes cmyk = icc_profile("cmyk test", 100);
    std::memcpy(cmyk.data() + 16, "CMYK", 4);
    bytes lab = icc_profile("lab test", 100);
    std::memcpy(lab.data() + 16, "Lab ", 4);
    const struct {
        const char* name;
        bytes profile;
        std::string note;  // empty: none, the profile carried
    } cases[] = {
        {"grey-table", grey_icc_profile(0.45, false), ""},
        {"grey-parametric", grey_icc_profile(1.0, true), ""},
        {"grey-no-curve", icc_profile_of("GRAY", "XYZ ", 0x02100000, {{"wtpt", icc_xyz(0xF6D6, 0x10000, 0xD32D)}}),
         grey_note},
        {"grey-with-table", icc_profile_of("GRAY", "XYZ ", 0x02100000,
                                           {{"kTRC", icc_curve({0, 65535})}, {"A2B0", bytes(40, 0)}}),
         grey_note},
        {"grey-lab", lab_grey, grey_note},
        {"cmyk", cmyk, space_note},
        {"lab", lab, space_note},
        {"rgb", profile, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = write(std::string(c.name) + ".png", grey_png(c.profile));
        const std::string png = dir.path("out.png"), jpg = dir.path("out.jpg");
        ASSERT_EQ(run({"brightness", in, png, "0"}), 0) << err;
        EXPECT_EQ(err, c.note.empty() ? "" : "pixtune: " + in + ": " + c.note + "\n");
        ASSERT_EQ(run({"brightness", in, jpg, "0"}), 0) << err;
        EXPECT_EQ(libpng_warnings(png), "");
        const std::string carried = binary_tag(png, "ICC_Profile");
        EXPECT_EQ(binary_tag(jpg, "ICC_Profile"), carried);
        if (!c.note.empty()) {
            EXPECT_EQ(carried, "");
            continue;
        }
        ASSERT_GE(carried.size(), 20u);
        EXPECT_EQ(carried.substr(16, 4), "RGB ");
        if (std::string(c.name) == "rgb") EXPECT_EQ(carried, as_string(profile));
        if (std::string(c.name) != "rgb") EXPECT_LE(shown_difference(in, png), "1\n") << "within lcms's rounding";
        // The same profile from a JPEG's APP2.
        const std::string from_jpeg = write("grey.jpg", jpeg_with(plain_jpeg, icc_segments(c.profile)));
        ASSERT_EQ(run({"brightness", from_jpeg, png, "0"}), 0) << err;
        EXPECT_EQ(binary_tag(png, "ICC_Profile"), carried);
    }
}

std::string xmp_with_orientation(int orientation, bool attribute) {
    const std::string o = std::to_string(orientation);
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'" +
           (attribute ? " tiff:Orientation='" + o + "'/>" : "><tiff:Orientation>" + o + "</tiff:Orientation></rdf:Description>") +
           "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// One orientation everywhere: the first Orientation entry is the one read
// (the pixels turn as ImageMagick turns them for it), and --auto-orient
// writes 1 into every entry and into XMP's tiff:Orientation, and swaps the
// pixel dimensions with width and height; so exiftool, and ImageMagick
// reading the JPEG, find the result upright.
TEST_F(CliMetadata, TheFirstOrientationIsReadAndEveryOneSetUpright) {
    const char* const names[] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                 "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    fixture::image odd = fixture::noise(5, 3, 11);
    for (size_t k = 3; k < odd.pixels.size(); k += 4) odd.pixels[k] = 255;
    ASSERT_TRUE(fixture::write_image(dir.path("odd.png"), odd));
    const bytes plain = fixture::read_bytes(dir.path("odd.png"));
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const int other = o % 8 + 1;
        const bool big = o % 2 == 0;
        bytes chunks = chunk("eXIf", exif_with({o, other, other}, big, 5, 3));
        append(chunks, chunk("iTXt", xmp_itxt(xmp_with_orientation(o, o % 3 == 0))));
        const std::string in = write("o.png", png_with(plain, chunks));
        const std::string reference = dir.path("reference.png");
        ASSERT_EQ(fixture::run_program("/usr/bin/env", {"convert", dir.path("odd.png"), "-orient", names[o],
                                                        "-auto-orient", reference}),
                  0);
        const bool swapped = o >= 5;
        for (const std::string ext : {"png", "jpg"}) {
            const std::string out = dir.path("upright." + ext);
            ASSERT_EQ(run({"brightness", "--auto-orient", in, out, "0"}), 0) << err;
            EXPECT_EQ(err, "");
            if (ext == "png") EXPECT_EQ(fixture::read_image(out), fixture::read_image(reference));
            EXPECT_EQ(output_of({"exiftool", "-a", "-n", "-s3", "-Orientation", "-XMP-tiff:Orientation",
                                 "-ExifImageWidth", "-ExifImageHeight", out}),
                      std::string("1\n1\n1\n1\n1\n") + (swapped ? "3\n5\n" : "5\n3\n"))
                << ext;
            if (ext == "jpg") {
                EXPECT_EQ(output_of({"identify", "-format", "%[orientation]", out}), "TopLeft");
            }
            // Without it the first entry stands, and the pixels are as stored.
            const std::string kept = dir.path("kept." + ext);
            ASSERT_EQ(run({"brightness", in, kept, "0"}), 0) << err;
            EXPECT_EQ(output_of({"exiftool", "-n", "-s3", "-EXIF:Orientation", kept}), std::to_string(o) + "\n");
            if (ext == "jpg") {
                EXPECT_EQ(output_of({"identify", "-format", "%[orientation]", kept}), names[o]);
            }
        }
    }
}

// An EXIF too large for a JPEG segment (a PNG's eXIf of 70 KB) goes, but
// its orientation stays, in an EXIF of its own, and the note says so.
TEST_F(CliMetadata, AnExifTooLargeForAJpegKeepsItsOrientation) {
    const std::string in = write("big-exif.png", png_with(plain_png, chunk("eXIf", exif_tiff(6, false, bytes(70000, 7)))));
    const std::string out = dir.path("out.jpg");
    ASSERT_EQ(run({"saturation", in, out, "0"}), 0) << err;
    EXPECT_EQ(err, "pixtune: " + in + ": EXIF too large for a JPEG segment: dropped, all but its orientation\n");
    EXPECT_EQ(tags_of(out, {"Orientation", "Make"}), "6\n-\n");
    EXPECT_EQ(output_of({"identify", "-format", "%[orientation]", out}), "RightTop");
    ASSERT_EQ(run({"saturation", "--auto-orient", in, out, "0"}), 0) << err;
    EXPECT_EQ(err, "pixtune: " + in + ": EXIF too large for a JPEG segment: dropped\n");
    EXPECT_EQ(tags_of(out, {"Orientation"}), "-\n");
}

// No preview of the input: Photoshop's thumbnail resources leave the
// carried APP13 (the others stay, in order), the XMP thumbnails leave the
// packet, and extended XMP, which a PNG cannot carry, is said to be dropped
// and the main packet no longer points to it. What does not frame is
// dropped with its note.
TEST_F(CliMetadata, NoThumbnailOfTheInputIsCarried) {
    const bytes iptc = {0x1C, 0x02, 0x05, 0x00, 0x04, 'N', 'a', 'm', 'e'};  // IPTC ObjectName
    bytes resources = photoshop_resource(0x0404, iptc);
    bytes preview(28, 0);  // format, sizes and the like, then the JPEG
    preview[3] = 1;
    append(preview, thumbnail);
    append(resources, photoshop_resource(0x0409, preview));
    append(resources, photoshop_resource(0x040C, preview));
    append(resources, photoshop_resource(0x03ED, bytes(16, 1)));
    bytes cut = resources;
    cut[cut.size() - 17] = 0x7F;  // the last resource's size runs past the segment
    const std::string packet =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
        "xmlns:xmpGImg='http://ns.adobe.com/xap/1.0/g/img/' xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
        "xmpNote:HasExtendedXMP='0123456789ABCDEF0123456789ABCDEF'><xmp:Rating>4</xmp:Rating>"
        "<xmp:Thumbnails><rdf:Alt><rdf:li rdf:parseType='Resource'><xmpGImg:format>JPEG</xmpGImg:format>"
        "<xmpGImg:image>AAAA</xmpGImg:image></rdf:li></rdf:Alt></xmp:Thumbnails>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    const auto jpeg = [&](const bytes& irb, const std::string& xmp) {
        bytes segments = jpeg_segment(0xED, std::string("Photoshop 3.0\0", 14), irb);
        append(segments, jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), text_bytes(xmp)));
        append(segments, jpeg_segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35), bytes(60, 'x')));
        return jpeg_with(plain_jpeg, segments);
    };
    const std::string in = write("thumbs.jpg", jpeg(resources, packet));
    const std::string out = dir.path("out.jpg"), png = dir.path("out.png");
    ASSERT_EQ(tags_of(in, {"PhotoshopThumbnail", "ObjectName", "XResolution", "Rating", "ThumbnailsImage"}).substr(0, 2),
              "(B")
        << "the fixture has Photoshop's thumbnail";
    ASSERT_EQ(run({"saturation", in, out, "0"}), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<std::string> tags = {"PhotoshopThumbnail", "ObjectName", "Rating", "ThumbnailsImage",
                                           "HasExtendedXMP"};
    EXPECT_EQ(tags_of(out, tags), "-\nName\n4\n-\n0123456789ABCDEF0123456789ABCDEF\n");
    const std::string irb = binary_tag(out, "Photoshop");
    EXPECT_EQ(output_of({"exiftool", "-a", "-s", "-Photoshop:all", out}).find("Thumbnail"), std::string::npos);
    ASSERT_EQ(run({"saturation", in, png, "0"}), 0) << err;
    EXPECT_EQ(err, "pixtune: " + in + ": a PNG cannot carry extended XMP: written without it\n");
    EXPECT_EQ(tags_of(png, {"Rating", "ThumbnailsImage", "HasExtendedXMP"}), "4\n-\n-\n");

    const std::string bad = write("bad.jpg", jpeg(cut, packet.substr(0, packet.find("</xmp:Thumbnails>")) +
                                                         "</rdf:Description></rdf:RDF></x:xmpmeta>"));
    ASSERT_EQ(run({"saturation", bad, out, "0"}), 0) << err;
    EXPECT_EQ(err, "pixtune: " + bad + ": malformed XMP dropped: a thumbnail in it does not end\n"
                   "pixtune: " + bad + ": malformed Photoshop resources (APP13) dropped\n");
    EXPECT_EQ(tags_of(out, {"ObjectName", "Rating"}), "-\n-\n");
}

// --strip carries nothing, so it says nothing about metadata, with
// --auto-orient too (which still reads the orientation).
TEST_F(CliMetadata, StripSaysNothingAboutMetadata) {
    const std::string in = write("notes.jpg", phone_jpeg(exif_tiff(6, true, thumbnail), icc_segments(profile, 2)));
    ASSERT_EQ(run({"saturation", in, dir.path("a.jpg"), "0"}), 0) << err;
    ASSERT_NE(err, "") << "the fixture has something to say";
    for (const std::string ext : {"jpg", "png", "bmp"}) {
        ASSERT_EQ(run({"saturation", "--strip", "--auto-orient", in, dir.path("b." + ext), "0"}), 0) << err;
        EXPECT_EQ(err, "") << ext;
        EXPECT_EQ(fixture::read_image(dir.path("b." + ext)).width, 16) << "turned";
    }
}

// The metadata of one file is bounded in all: past 32 MiB a part is
// dropped with a note, and the rest carried.
TEST_F(CliMetadata, MetadataPastItsCapIsDroppedWithANote) {
    const bytes comment(65000, 'c');
    bytes segments;
    for (int k = 0; k < 520; ++k) append(segments, jpeg_segment(0xFE, "", comment));  // 33.8 MB
    append(segments, jpeg_segment(0xE1, std::string("Exif\0\0", 6), exif_tiff(3, true, thumbnail)));
    const std::string in = write("many.jpg", jpeg_with(plain_jpeg, segments));
    const std::string out = dir.path("out.jpg");
    ASSERT_EQ(run({"saturation", in, out, "0"}), 0) << err;
    EXPECT_EQ(err, "pixtune: " + in + ": metadata past 32 MiB in all: the rest dropped\n");
    const size_t kept = fixture::read_bytes(out).size() - plain_jpeg.size();
    EXPECT_LE(kept, size_t{32} << 20);
    EXPECT_GE(kept, (size_t{32} << 20) - 70000);
    EXPECT_EQ(fixture::read_image(out).width, 24);
}

}  // namespace
