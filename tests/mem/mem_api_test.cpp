// SPDX-License-Identifier: MIT
// The memory API (include/pixtune_mem.h) through its shared library alone:
// an image decoded, adjusted and encoded in memory keeps what it carried
// and has the bytes the tool writes for the same file; every failure has
// its code and its whole message, and a refused step changes no pixel;
// the steps on RGB pixels give the bytes of the same steps on RGBA; a
// decoded JPEG gives its own quality, which PIXTUNE_MEM_QUALITY_KEEP writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/sample_files.h"
#include "cli_fixture.h"
#include "pixtune_mem.h"

namespace {

using namespace samples;

// Zeroing the whole struct first leaves the curve fields empty and unused ints at 0. The ints land
// in the order given, so step("levels", {5, 250}, 1.2f) gives ints[0] = 5, ints[1] = 250 and
// number = 1.2. The list must fit the struct's ints array. The name is kept as a pointer, so pass
// a literal or something that outlives the step.
pixtune_mem_step step(const char* name, std::vector<int> ints = {}, float number = 0.0f) {
    pixtune_mem_step s{};
    s.name = name;
    for (size_t k = 0; k < ints.size(); ++k) s.ints[k] = ints[k];
    s.number = number;
    return s;
}

// Copies by the string's length, not up to a NUL, so text with NUL bytes inside comes through
// whole if the string was built with an explicit length.
bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Matches the encoder's note callback. The context must be the address of a vector of strings; the
// text is copied into it, so it need not outlive the call.
void keep_note(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

// An image that is freed when the test is done with it.
struct image_holder {
    // Starts null and is filled through its address by the calls that make an image. Do not copy a
    // holder that owns an image: both destructors would free the same pointer.
    pixtune_mem_image* image = nullptr;
    ~image_holder() { pixtune_mem_image_free(image); }
};

// Encodes into a block the library allocates and the caller must give back. A failed encode is
// recorded without stopping the test; with block and count still at their starting values, the
// result is empty and the comparison that follows fails too.
bytes encoded(const pixtune_mem_image* image, const pixtune_mem_encode_options& o) {
    unsigned char* block = nullptr;
    size_t count = 0;
    pixtune_mem_error err;
    EXPECT_EQ(pixtune_mem_encode_to_buffer(image, &o, &block, &count, &err), 1) << err.message;
    // The copy has to come before the free, since the returned vector must not refer to the
    // library's block.
    bytes b(block, block + count);
    pixtune_mem_free(block);
    return b;
}

const std::string profile_name = "Adobe RGB (1998) test";

// Builds one JPEG with an orientation, a thumbnail and a colour profile, and holds it both as
// bytes in memory and as phone.jpg on disk. The memory calls and the command line tool therefore
// start from the same input. GoogleTest makes a new fixture object for each test, so no test sees
// another's files.
class MemApi : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture::write_image(dir.path("plain.jpg"), fixture::noise(24, 16, 11)));
        ASSERT_TRUE(fixture::write_image(dir.path("thumb.jpg"), fixture::noise(4, 4, 12)));
        // A JPEG segment holds its length in 16 bits, and an ICC part spends 14 bytes on its
        // identifier and numbering, which leaves at most 65519 bytes of profile. 70000 bytes
        // therefore need a second part, and the tests cover joining them again.
        profile = icc_profile(profile_name, 70000);  // two APP2 parts
        // The 6 is the EXIF orientation, a quarter turn, which the tests below read back. The
        // thumbnail is itself a JPEG read from disk, so thumb.jpg must be written before this
        // line.
        exif = exif_tiff(6, true, fixture::read_bytes(dir.path("thumb.jpg")));
        phone = phone_jpeg(fixture::read_bytes(dir.path("plain.jpg")), exif, icc_segments(profile));
        fixture::write_bytes(dir.path("phone.jpg"), phone);
    }

    fixture::temp_dir dir;
    bytes profile, exif, phone;
};

// Decode, a chain, encode: the bytes of `pixtune chain` on the same file
// with the same options, in each output format, and the notes it gives.
TEST_F(MemApi, DecodeApplyEncodeGivesTheToolsBytesAndKeepsTheMetadata) {
    // Holds one set of settings twice: flags, quality, compact and strip for the memory calls,
    // options for the command line. The two halves must say the same thing, or the byte comparison
    // fails for a reason that has nothing to do with the library.
    struct form {
        const char* out;
        int format;
        unsigned flags;
        std::vector<std::string> options;
        int quality, compact, strip;
    };
    // A quality of 0 goes with a command line that names no quality, so those rows compare the
    // defaults of both routes. The last row drops the metadata at decode and also asks the encoder
    // to strip.
    const std::vector<form> forms = {
        {"out.jpg", PIXTUNE_MEM_JPEG, 0, {}, 0, 0, 0},
        {"out.jpg", PIXTUNE_MEM_JPEG, PIXTUNE_MEM_AUTO_ORIENT, {"--auto-orient", "--quality", "80"}, 80, 0, 0},
        {"out.png", PIXTUNE_MEM_PNG, 0, {}, 0, 0, 0},
        {"out.png", PIXTUNE_MEM_PNG, PIXTUNE_MEM_AUTO_ORIENT, {"--auto-orient", "--compact"}, 0, 1, 0},
        {"out.bmp", PIXTUNE_MEM_BMP, 0, {}, 0, 0, 0},
        {"out.jpg", PIXTUNE_MEM_JPEG, PIXTUNE_MEM_NO_METADATA, {"--strip"}, 0, 0, 1},
    };
    // These are the same adjustments as the words put on the command line below; change both
    // together.
    const pixtune_mem_step steps[] = {step("brightness", {10}), step("levels", {5, 250}, 1.2f), step("sepia")};
    for (const form& f : forms) {
        SCOPED_TRACE(std::string(f.out) + " flags " + std::to_string(f.flags));
        // The options go between the subcommand and the input path, followed by the output path
        // and then each adjustment's name with its values.
        std::vector<std::string> args{"chain"};
        args.insert(args.end(), f.options.begin(), f.options.end());
        // A braced list in a range-for needs one element type, which is why the plain words are
        // wrapped in std::string beside the paths.
        for (const std::string& w : {dir.path("phone.jpg"), dir.path(f.out), std::string("brightness"),
                                     std::string("10"), std::string("levels"), std::string("5"), std::string("250"),
                                     std::string("1.2"), std::string("sepia")})
            args.push_back(w);
        std::string tool_err;
        // Several forms share an output name, so the tool's file must be compared within the same
        // pass, before a later form overwrites it.
        ASSERT_EQ(fixture::run_cli(args, &tool_err), 0) << tool_err;

        image_holder in;
        pixtune_mem_error err;
        ASSERT_EQ(pixtune_mem_decode(phone.data(), phone.size(), f.flags, &in.image, &err), 1) << err.message;
        // The record was not initialised, so these two checks also show that a successful call
        // fills it in, with an OK code and an empty message.
        EXPECT_EQ(err.code, PIXTUNE_MEM_OK);
        EXPECT_STREQ(err.message, "");
        EXPECT_EQ(pixtune_mem_image_format(in.image), PIXTUNE_MEM_JPEG);
        const bool turned = f.flags & PIXTUNE_MEM_AUTO_ORIENT;
        // The picture is 24 x 16. Orientation 6 is a quarter turn, so applying it swaps the sides
        // and the width becomes 16; without the flag the stored 24 stays.
        EXPECT_EQ(pixtune_mem_image_width(in.image), turned ? 16 : 24);
        // The conditional binds looser than ||, so the whole test before the question mark picks 1
        // or 6. Once the pixels are turned the orientation must read 1, or a viewer would turn
        // them again; with the metadata dropped there is no 6 left to report.
        EXPECT_EQ(pixtune_mem_image_orientation(in.image), turned || (f.flags & PIXTUNE_MEM_NO_METADATA) ? 1 : 6);
        ASSERT_EQ(pixtune_mem_apply(in.image, steps, 3, &err), 1) << err.message;

        std::vector<std::string> notes;
        pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
        o.format = f.format;
        o.quality = f.quality;
        o.compact = f.compact;
        o.strip = f.strip;
        o.note = keep_note;
        o.note_context = &notes;
        // Compares whole files, so metadata and encoder settings count as much as pixels. A plain
        // true/false check keeps a mismatch from printing both files.
        EXPECT_TRUE(encoded(in.image, o) == fixture::read_bytes(dir.path(f.out)));
        // Rebuilds what the tool prints to its error stream: a line per note, in order, prefixed
        // with the program's name and the input's path. When the encoder gives no note, the tool
        // must have printed nothing.
        std::string said;
        for (const std::string& n : notes) said += "pixtune: " + dir.path("phone.jpg") + ": " + n + "\n";
        EXPECT_EQ(said, tool_err);

        // What the image carries: the EXIF without its thumbnail link, the
        // profile whole.
        const unsigned char* part = nullptr;
        size_t count = 0;
        const pixtune_mem_metadata* md = pixtune_mem_image_metadata(in.image);
        // With the metadata dropped at decode there is no part to find: the call returns 0 and the
        // pointer is null. The checks below need a record, so this form ends here.
        if (f.flags & PIXTUNE_MEM_NO_METADATA) {
            EXPECT_EQ(pixtune_mem_metadata_get(md, PIXTUNE_MEM_EXIF, &part, &count), 0);
            EXPECT_EQ(part, nullptr);
            continue;
        }
        ASSERT_EQ(pixtune_mem_metadata_get(md, PIXTUNE_MEM_ICC, &part, &count), 1);
        // The whole 70000 bytes must match, which shows that the two segments were joined in the
        // right order.
        EXPECT_TRUE(bytes(part, part + count) == profile);
        ASSERT_EQ(pixtune_mem_metadata_get(md, PIXTUNE_MEM_EXIF, &part, &count), 1);
        // The bytes may differ from what was put in, because the thumbnail link is gone, so the
        // size is what gets compared. It must be unchanged.
        EXPECT_EQ(count, exif.size());
        ASSERT_EQ(pixtune_mem_metadata_get(md, PIXTUNE_MEM_XMP, &part, &count), 1);
    }
}

// The same through the one-call file route and through write_file: the
// tool's bytes for the one file.
TEST_F(MemApi, RunFileAndWriteFileGiveTheToolsBytes) {
    // Produces the reference file that both memory routes below are compared with.
    ASSERT_EQ(fixture::run_cli({"chain", "--auto-orient", dir.path("phone.jpg"), dir.path("tool.png"), "hue", "40",
                                "invert"}),
              0);
    const pixtune_mem_step steps[] = {step("hue", {40}), step("invert")};
    pixtune_mem_run_options ro = PIXTUNE_MEM_RUN_OPTIONS_INIT;
    // The counterpart of --auto-orient for the one-call route; the step-by-step route below passes
    // it as a decode flag instead.
    ro.auto_orient = 1;
    pixtune_mem_error err;
    ASSERT_EQ(pixtune_mem_run_file("chain", dir.path("phone.jpg").c_str(), dir.path("run.png").c_str(), steps, 2,
                                   &ro, &err),
              1)
        << err.message;
    EXPECT_TRUE(fixture::read_bytes(dir.path("run.png")) == fixture::read_bytes(dir.path("tool.png")));

    image_holder in;
    ASSERT_EQ(pixtune_mem_read_file(dir.path("phone.jpg").c_str(), PIXTUNE_MEM_AUTO_ORIENT, &in.image, &err), 1);
    ASSERT_EQ(pixtune_mem_apply(in.image, steps, 2, &err), 1);
    // With null options and an image that came from a JPEG, it is the path's ending that asks for
    // a PNG.
    ASSERT_EQ(pixtune_mem_write_file(in.image, dir.path("mem.png").c_str(), nullptr, &err), 1) << err.message;
    EXPECT_TRUE(fixture::read_bytes(dir.path("mem.png")) == fixture::read_bytes(dir.path("tool.png")));

    // One step named as its adjustment runs as the export does.
    ASSERT_EQ(fixture::run_cli({"white-balance", "--strip", dir.path("phone.jpg"), dir.path("tool.bmp"), "12"}), 0);
    const pixtune_mem_step one = step("white_balance", {12});
    // Starting again from the initial options drops auto_orient from the run above. The tool was
    // called here without --auto-orient, so a leftover 1 would turn the picture and break the
    // comparison.
    ro = PIXTUNE_MEM_RUN_OPTIONS_INIT;
    ro.strip = 1;
    ASSERT_EQ(pixtune_mem_run_file("white_balance", dir.path("phone.jpg").c_str(), dir.path("run.bmp").c_str(), &one,
                                   1, &ro, &err),
              1);
    EXPECT_TRUE(fixture::read_bytes(dir.path("run.bmp")) == fixture::read_bytes(dir.path("tool.bmp")));
}

// Every kind of failure, its code and its whole message.
TEST_F(MemApi, EveryFailureHasItsCodeAndItsMessage) {
    const std::string missing = dir.path("missing.png");
    const std::string corrupt = dir.path("corrupt.png");
    // A valid signature followed by zeros: the first chunk reads as length 0 with a type of four
    // zero bytes, which is not IHDR. That gives the decoder's reason expected below.
    bytes cut = png_signature;
    append(cut, bytes(20, 0));
    fixture::write_bytes(corrupt, cut);
    const std::string text_file = dir.path("text.png");
    // The name ends in .png but the content decides, so the expected answer is an unsupported
    // format and not a corrupt PNG.
    fixture::write_bytes(text_file, text_bytes("not an image"));
    const std::string phone_path = dir.path("phone.jpg");
    // The parent directories do not exist, so the output file cannot be created.
    const std::string unwritable = dir.path("no/such/dir/out.png");
    image_holder img;
    ASSERT_EQ(pixtune_mem_decode(phone.data(), phone.size(), 0, &img.image, nullptr), 1);
    // Shared by the calls that must fail to make an image. The loop checks after every case that
    // it is still null, so there is nothing to free.
    pixtune_mem_image* out = nullptr;
    const int curve_xs[] = {0, 255};
    pixtune_mem_step bad_curve = step("curves");
    // One point is below the minimum of two. The arrays hold two values, so the count alone is
    // wrong. The step keeps pointers to the array, which must outlive it.
    bad_curve.curve_count = 1;
    bad_curve.curve_xs = curve_xs;
    bad_curve.curve_ys = curve_xs;
    // One past the upper limit of 100.
    const pixtune_mem_step bright = step("brightness", {101});
    // The valid step comes first, so the message has to name step 2, which shows that steps are
    // counted from 1.
    const pixtune_mem_step unknown[] = {step("invert"), step("sharpen")};
    const pixtune_mem_step fine = step("invert");
    // A writer callback that returns 0 reports failure and stops the encode.
    const auto refuse = [](void*, const void*, size_t) { return 0; };

    // Each call runs twice, with and without an error record, so it must fail the same way again.
    // The lambdas capture the locals above by reference, which is sound because the table is used
    // before they go out of scope.
    struct failure {
        const char* what;
        std::function<int(pixtune_mem_error*)> call;
        int code;
        std::string message;
    };
    const std::vector<failure> failures = {
        {"NULL bytes", [&](pixtune_mem_error* e) { return pixtune_mem_decode(nullptr, 4, 0, &out, e); },
         PIXTUNE_MEM_ERR_ARGUMENT, "decode: NULL bytes"},
        {"unknown flag", [&](pixtune_mem_error* e) { return pixtune_mem_decode(phone.data(), phone.size(), 8, &out, e); },
         PIXTUNE_MEM_ERR_ARGUMENT, "decode: unknown flags 0x8"},
        {"impossible size", [&](pixtune_mem_error* e) { return pixtune_mem_image_new(0, 5, &out, e); },
         PIXTUNE_MEM_ERR_ARGUMENT, "image_new: impossible size 0x5"},
        {"too many pixels", [&](pixtune_mem_error* e) { return pixtune_mem_image_new(65536, 8192, &out, e); },
         PIXTUNE_MEM_ERR_ARGUMENT, "image_new: impossible size 65536x8192"},
        {"unknown step", [&](pixtune_mem_error* e) { return pixtune_mem_apply(img.image, unknown, 2, e); },
         PIXTUNE_MEM_ERR_ARGUMENT, "chain: step 2: unknown adjustment 'sharpen'"},
        {"channels", [&](pixtune_mem_error* e) {
             // Eight bytes would hold a single pixel of either allowed layout, so the channel
             // count is the one thing wrong here.
             unsigned char px[8] = {};
             return pixtune_mem_apply_pixels(px, 1, 1, 2, &fine, 1, e);
         }, PIXTUNE_MEM_ERR_ARGUMENT, "apply: channels must be 3 (RGB) or 4 (RGBA), got 2"},
        {"no format", [&](pixtune_mem_error* e) {
             // An image made in memory has no source format to fall back on, and null options name
             // none. The writer case below also passes null options, but its image came from a
             // JPEG, so it gets as far as the writer.
             image_holder blank;
             pixtune_mem_image_new(2, 2, &blank.image, nullptr);
             unsigned char* b = nullptr;
             size_t n = 0;
             return pixtune_mem_encode_to_buffer(blank.image, nullptr, &b, &n, e);
         }, PIXTUNE_MEM_ERR_ARGUMENT, "encode: no output format"},
        {"quality", [&](pixtune_mem_error* e) {
             pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
             o.quality = 101;
             return pixtune_mem_write_file(img.image, dir.path("q.jpg").c_str(), &o, e);
         }, PIXTUNE_MEM_ERR_ARGUMENT, "write: quality 101 out of range 1..100"},
        {"NULL paths", [&](pixtune_mem_error* e) {
             return pixtune_mem_run_file("chain", nullptr, "x.png", &fine, 1, nullptr, e);
         }, PIXTUNE_MEM_ERR_ARGUMENT, "chain: NULL input/output"},
        {"cannot read", [&](pixtune_mem_error* e) { return pixtune_mem_read_file(missing.c_str(), 0, &out, e); },
         PIXTUNE_MEM_ERR_READ, "read: cannot read " + missing},
        {"run: cannot read", [&](pixtune_mem_error* e) {
             // The step's value of 101 is out of range too, yet the missing file is what gets
             // reported: a single adjustment reads its input before the value is checked.
             return pixtune_mem_run_file("brightness", missing.c_str(), "x.png", &bright, 1, nullptr, e);
         }, PIXTUNE_MEM_ERR_READ, "brightness: cannot read " + missing},
        {"not an image", [&](pixtune_mem_error* e) { return pixtune_mem_decode("GIF89a", 6, 0, &out, e); },
         PIXTUNE_MEM_ERR_DECODE, "decode: unsupported image format"},
        {"file not an image", [&](pixtune_mem_error* e) { return pixtune_mem_read_file(text_file.c_str(), 0, &out, e); },
         PIXTUNE_MEM_ERR_DECODE, "read: unsupported image format: " + text_file},
        {"corrupt", [&](pixtune_mem_error* e) { return pixtune_mem_decode(cut.data(), cut.size(), 0, &out, e); },
         PIXTUNE_MEM_ERR_DECODE, "decode: cannot decode (first not IHDR)"},
        {"chain: corrupt", [&](pixtune_mem_error* e) {
             // The relative output name is not written, because the run fails before it gets that
             // far. The same holds for the other x.png cases.
             return pixtune_mem_run_file("chain", corrupt.c_str(), "x.png", &fine, 1, nullptr, e);
         }, PIXTUNE_MEM_ERR_DECODE, "chain: cannot decode " + corrupt + " (first not IHDR)"},
        {"refused", [&](pixtune_mem_error* e) { return pixtune_mem_apply(img.image, &bright, 1, e); },
         PIXTUNE_MEM_ERR_PARAMETER, "brightness: value 101 out of range -100..+100"},
        {"curve shape", [&](pixtune_mem_error* e) { return pixtune_mem_check_steps(&bad_curve, 1, e); },
         PIXTUNE_MEM_ERR_PARAMETER, "curves: need 2..64 control points, got 1"},
        // A chain checks its steps before reading; one adjustment reads first.
        {"chain checks first", [&](pixtune_mem_error* e) {
             // Same missing file and same bad step as the single adjustment above, but named as a
             // chain: now the step's error comes first.
             return pixtune_mem_run_file("chain", missing.c_str(), "x.png", &bright, 1, nullptr, e);
         }, PIXTUNE_MEM_ERR_PARAMETER, "brightness: value 101 out of range -100..+100"},
        {"curves before reading", [&](pixtune_mem_error* e) {
             // Here the name is null, and the message takes its prefix from the step. The bad
             // point count is reported although the file is missing too.
             return pixtune_mem_run_file(nullptr, missing.c_str(), "x.png", &bad_curve, 1, nullptr, e);
         }, PIXTUNE_MEM_ERR_PARAMETER, "curves: need 2..64 control points, got 1"},
        {"writer refuses", [&](pixtune_mem_error* e) { return pixtune_mem_encode(img.image, nullptr, refuse, nullptr, e); },
         PIXTUNE_MEM_ERR_WRITE, "encode: cannot write"},
        {"cannot write", [&](pixtune_mem_error* e) { return pixtune_mem_write_file(img.image, unwritable.c_str(), nullptr, e); },
         PIXTUNE_MEM_ERR_WRITE, "write: cannot write " + unwritable},
        {"run: cannot write", [&](pixtune_mem_error* e) {
             // The input can be read and the step is valid, which leaves writing as the part that
             // fails.
             return pixtune_mem_run_file("chain", phone_path.c_str(), unwritable.c_str(), &fine, 1, nullptr, e);
         }, PIXTUNE_MEM_ERR_WRITE, "chain: cannot write " + unwritable},
        {"JPEG too wide", [&](pixtune_mem_error* e) {
             image_holder wide;
             // JPEG stores each side in 16 bits, so 65535 is the widest it can describe and 65536
             // is one too many. A height of 1 keeps the image small.
             pixtune_mem_image_new(65536, 1, &wide.image, nullptr);
             pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
             o.format = PIXTUNE_MEM_JPEG;
             // This writer accepts everything, so the failure has to come from the width and not
             // from the callback.
             const auto take = [](void*, const void*, size_t) { return 1; };
             return pixtune_mem_encode(wide.image, &o, take, nullptr, e);
         }, PIXTUNE_MEM_ERR_WRITE, "encode: cannot write"},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        pixtune_mem_error err;
        // Filling the record with x shows that a failing call writes both the code and a
        // terminated message; anything left unset would appear as stray characters in the
        // comparison.
        std::memset(&err, 'x', sizeof err);
        EXPECT_EQ(f.call(&err), 0);
        EXPECT_EQ(err.code, f.code);
        EXPECT_EQ(std::string(err.message), f.message);
        EXPECT_EQ(f.call(nullptr), 0);  // no record: the same failure, nothing kept
        EXPECT_EQ(out, nullptr);
    }
}

// A refused step anywhere in the list changes no pixel, of an image or of
// a plain buffer.
TEST_F(MemApi, ARefusedStepLeavesThePixelsUntouched) {
    // Two valid steps stand before the bad one. Had the list been run as it was checked, the
    // pixels would already be inverted and toned when the radius of 0 is refused.
    const pixtune_mem_step steps[] = {step("invert"), step("sepia"), step("vignette", {50, 0})};
    image_holder img;
    ASSERT_EQ(pixtune_mem_decode(phone.data(), phone.size(), 0, &img.image, nullptr), 1);
    // Four bytes a pixel: 24 x 16 x 4 = 1536.
    const size_t size = size_t(pixtune_mem_image_width(img.image)) * size_t(pixtune_mem_image_height(img.image)) * 4;
    // This must be a copy, since the image's own buffer is the one the steps would change.
    const bytes before(pixtune_mem_image_pixels(img.image), pixtune_mem_image_pixels(img.image) + size);
    pixtune_mem_error err;
    EXPECT_EQ(pixtune_mem_apply(img.image, steps, 3, &err), 0);
    EXPECT_STREQ(err.message, "vignette: radius 0 out of range 1..100");
    EXPECT_TRUE(bytes(pixtune_mem_image_pixels(img.image), pixtune_mem_image_pixels(img.image) + size) == before);
    for (int channels : {3, 4}) {
        // For three channels this takes the first 1536 / 4 * 3 = 1152 bytes of the RGBA data. They
        // are not the same picture in RGB, which does not matter, because the test asks whether
        // the bytes stay as they were.
        bytes buffer(before.begin(), before.begin() + size / 4 * size_t(channels));
        const bytes kept = buffer;
        EXPECT_EQ(pixtune_mem_apply_pixels(buffer.data(), pixtune_mem_image_width(img.image),
                                           pixtune_mem_image_height(img.image), channels, steps, 3, &err),
                  0);
        EXPECT_EQ(err.code, PIXTUNE_MEM_ERR_PARAMETER);
        EXPECT_TRUE(buffer == kept);
    }
}

// Three bytes a pixel come out as the same pixels with alpha 255 do, for
// steps of every reach (a channel's, a pixel's, the whole image's); a
// wrapped image is the caller's own buffer, changed in place.
TEST_F(MemApi, RgbPixelsComeOutAsRgbaAndWrappedPixelsAreTheCallers) {
    const fixture::image noise = fixture::noise(37, 23, 7);
    const std::vector<std::vector<pixtune_mem_step>> lists = {
        {step("brightness", {-20}), step("gamma", {}, 1.7f)},
        {step("saturation", {40}), step("hue", {100})},
        {step("auto-levels"), step("vignette", {60, 40}), step("invert")},
    };
    for (const auto& steps : lists) {
        bytes rgba = noise.pixels;
        // Three-channel pixels have no alpha and are expected to act as opaque ones, so the
        // noise's own alpha is replaced before the two runs are compared.
        for (size_t k = 3; k < rgba.size(); k += 4) rgba[k] = 255;
        // The RGB copy has to be made before the steps run, because the wrapped image changes rgba
        // in place.
        bytes rgb;
        for (size_t k = 0; k < rgba.size(); ++k) {
            if (k % 4 != 3) rgb.push_back(rgba[k]);
        }
        // Declared after rgba, so the image is freed first, while the buffer it points into still
        // exists.
        image_holder wrapped;
        ASSERT_EQ(pixtune_mem_image_wrap(37, 23, rgba.data(), &wrapped.image, nullptr), 1);
        EXPECT_EQ(pixtune_mem_image_pixels(wrapped.image), rgba.data());
        pixtune_mem_error err;
        ASSERT_EQ(pixtune_mem_apply(wrapped.image, steps.data(), steps.size(), &err), 1) << err.message;
        ASSERT_EQ(pixtune_mem_apply_pixels(rgb.data(), 37, 23, 3, steps.data(), steps.size(), &err), 1);
        // Built from the caller's vector and not from the image, so it also shows that the steps'
        // results landed in that buffer.
        bytes narrowed;
        for (size_t k = 0; k < rgba.size(); ++k) {
            if (k % 4 != 3) narrowed.push_back(rgba[k]);
        }
        EXPECT_TRUE(rgb == narrowed) << steps[0].name;
    }
}

// The metadata a host sets is framed as a decode frames it: EXIF with or
// without JPEG's identifier, an RGB profile; what does not frame is refused
// with the decode's note and the record stays as it was.
TEST_F(MemApi, MetadataIsSetAsADecodeTakesIt) {
    pixtune_mem_metadata* md = pixtune_mem_metadata_new();
    ASSERT_NE(md, nullptr);
    pixtune_mem_error err;
    // The explicit length of 6 keeps the two NULs of the identifier; without it the string would
    // end after Exif.
    bytes prefixed = text_bytes(std::string("Exif\0\0", 6));
    append(prefixed, exif);
    for (const bytes& given : {exif, prefixed}) {
        ASSERT_EQ(pixtune_mem_metadata_set(md, PIXTUNE_MEM_EXIF, given.data(), given.size(), &err), 1);
        const unsigned char* part = nullptr;
        size_t count = 0;
        ASSERT_EQ(pixtune_mem_metadata_get(md, PIXTUNE_MEM_EXIF, &part, &count), 1);
        // Both inputs end up at the same size, so the 6-byte identifier is taken off before the
        // part is stored.
        EXPECT_EQ(count, exif.size());
    }
    ASSERT_EQ(pixtune_mem_metadata_set(md, PIXTUNE_MEM_ICC, profile.data(), profile.size(), &err), 1);
    // A profile for CMYK pixels, to be refused below.
    const bytes cmyk = icc_profile_of("CMYK", "XYZ ", 0x02100000, {});
    struct refusal {
        int part;
        bytes given;
        std::string message;
    };
    const std::vector<refusal> refusals = {
        {PIXTUNE_MEM_EXIF, exif_tiff(6, true, {}, exif_fault::first_directory_out_of_range),
         "metadata: malformed EXIF dropped"},
        {PIXTUNE_MEM_ICC, cmyk, "metadata: the colour profile is for other than RGB or grey pixels: written without it"},
        {PIXTUNE_MEM_XMP, text_bytes("<x:xmpmeta><xmp:Thumbnails>"),
         "metadata: malformed XMP dropped: a thumbnail in it does not end"},
        {9, exif, "metadata: unknown part 9"},
    };
    for (const refusal& r : refusals) {
        EXPECT_EQ(pixtune_mem_metadata_set(md, r.part, r.given.data(), r.given.size(), &err), 0);
        EXPECT_EQ(err.code, PIXTUNE_MEM_ERR_ARGUMENT);
        EXPECT_EQ(std::string(err.message), r.message);
    }
    const unsigned char* part = nullptr;
    size_t count = 0;
    // The refused CMYK profile must not have replaced or removed the good one set earlier.
    ASSERT_EQ(pixtune_mem_metadata_get(md, PIXTUNE_MEM_ICC, &part, &count), 1);
    EXPECT_TRUE(bytes(part, part + count) == profile);

    // Given to an image made in memory, it is written with it, and the
    // image's orientation is the record's.
    image_holder img;
    ASSERT_EQ(pixtune_mem_image_new(8, 8, &img.image, &err), 1);
    ASSERT_EQ(pixtune_mem_image_set_metadata(img.image, md, &err), 1);
    // Freed while the image is still in use, so the checks after this line show that the image
    // does not depend on the caller's record.
    pixtune_mem_metadata_free(md);
    EXPECT_EQ(pixtune_mem_image_orientation(img.image), 6);
    pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
    // The image was made in memory and has no format of its own, so one must be named.
    o.format = PIXTUNE_MEM_JPEG;
    const bytes jpeg = encoded(img.image, o);
    image_holder back;
    // Decoding the written file again shows that the orientation and the split profile survive a
    // full round trip, not just the hand-over to the image.
    ASSERT_EQ(pixtune_mem_decode(jpeg.data(), jpeg.size(), 0, &back.image, &err), 1);
    EXPECT_EQ(pixtune_mem_image_orientation(back.image), 6);
    ASSERT_EQ(pixtune_mem_metadata_get(pixtune_mem_image_metadata(back.image), PIXTUNE_MEM_ICC, &part, &count), 1);
    EXPECT_TRUE(bytes(part, part + count) == profile);
    // Removed, it is gone.
    ASSERT_EQ(pixtune_mem_image_set_metadata(back.image, nullptr, &err), 1);
    EXPECT_EQ(pixtune_mem_metadata_get(pixtune_mem_image_metadata(back.image), PIXTUNE_MEM_ICC, &part, &count), 0);
}

// The table is the library's: seventeen adjustments in the header's order,
// each found by either of its names, their parameters where the steps take
// them.
TEST(MemRegistry, TheTableIsTheLibrarys) {
    ASSERT_EQ(pixtune_mem_adjustment_count(), 17u);
    // Valid indices run from 0 to 16; one past the end gives null.
    EXPECT_EQ(pixtune_mem_adjustment_at(17), nullptr);
    EXPECT_STREQ(pixtune_mem_adjustment_at(0)->name, "brightness");
    const pixtune_mem_adjustment* wb = pixtune_mem_find_adjustment("white-balance");
    ASSERT_NE(wb, nullptr);
    // Compares pointers: both spellings lead to the same table entry, not to two equal ones.
    EXPECT_EQ(wb, pixtune_mem_find_adjustment("white_balance"));
    EXPECT_EQ(wb->family, PIXTUNE_MEM_COLOUR);
    EXPECT_EQ(pixtune_mem_find_adjustment("sharpen"), nullptr);
    EXPECT_EQ(pixtune_mem_find_adjustment(nullptr), nullptr);
    const pixtune_mem_adjustment* levels = pixtune_mem_find_adjustment("levels");
    // Two whole numbers and then gamma, matching how the levels steps above fill ints and number.
    ASSERT_EQ(levels->param_count, 3u);
    EXPECT_STREQ(levels->params[2].name, "gamma");
    EXPECT_EQ(levels->params[2].kind, PIXTUNE_MEM_PARAM_NUMBER);
    EXPECT_EQ(pixtune_mem_find_adjustment("curves")->params[3].kind, PIXTUNE_MEM_PARAM_CURVE_MODE);
    EXPECT_EQ(pixtune_mem_find_adjustment("invert")->param_count, 0u);
    // The macro is compiled into the test from the header while the function answers from the
    // library, so a mismatched pair shows up here.
    EXPECT_STREQ(pixtune_mem_version(), PIXTUNE_MEM_VERSION_STRING);
}

// ---- a decoded JPEG's own quality -------------------------------------------

bytes encoded(const pixtune_mem_image* image, int format, int quality, std::vector<std::string>* notes = nullptr) {
    pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
    o.format = format;
    o.quality = quality;
    // Stripping keeps metadata out of the output, so files made from different images differ by
    // pixels and coding alone.
    o.strip = 1;
    o.note = notes ? keep_note : nullptr;
    o.note_context = notes;
    // The options argument selects the other overload, which does the encoding and frees the
    // block.
    return encoded(image, o);
}

// The result goes out through a pointer because GoogleTest's fatal assertions need a function
// returning void. A failure here leaves this function only; the calling test carries on.
void decode(const bytes& b, pixtune_mem_image** out, unsigned flags = 0) {
    pixtune_mem_error err;
    ASSERT_EQ(pixtune_mem_decode(b.data(), b.size(), flags, out, &err), 1) << err.message;
}

// The first DQT table entry of a file, moved by one: tables of no quality.
bytes with_custom_table(bytes jpeg) {
    for (size_t k = 0; k + 5 < jpeg.size(); ++k) {
        if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDB) {
            // After the marker come two length bytes and one byte for precision and table number,
            // so the entries start at k + 5. The further 10 picks the eleventh entry. Adding one
            // there is enough to match no quality's tables while staying closest to the
            // original's.
            jpeg[k + 5 + 10] = static_cast<unsigned char>(jpeg[k + 5 + 10] + 1);
            return jpeg;
        }
    }
    // Records the failure and hands the file back unchanged, so the caller still gets something to
    // decode.
    ADD_FAILURE() << "no DQT";
    return jpeg;
}

// Encodes one small made-up picture at every quality from 1 to 100 and once as PNG, before each
// test. The tests then use those files as inputs whose quality is known exactly.
class MemQuality : public testing::Test {
protected:
    void SetUp() override {
        image_holder made;
        pixtune_mem_error err;
        ASSERT_EQ(pixtune_mem_image_new(24, 16, &made.image, &err), 1);
        unsigned char* p = pixtune_mem_image_pixels(made.image);
        // Multiplying by 37 alone would repeat every 256 bytes, so the shifted term adds one more
        // for every 32 bytes. For k = 32 the sum is 1184 + 1 = 1185, stored as 161. Alpha takes
        // part in the pattern as well.
        for (int k = 0; k < 24 * 16 * 4; ++k) p[k] = static_cast<unsigned char>(k * 37 + (k >> 5));
        for (int q = 1; q <= 100; ++q) jpeg[q] = encoded(made.image, PIXTUNE_MEM_JPEG, q);
        png = encoded(made.image, PIXTUNE_MEM_PNG, 0);
    }
    // The index is the quality itself, hence 101 entries; entry 0 stays empty.
    bytes jpeg[101];
    bytes png;
};

// Each quality the library writes is what the decoded image says, exactly;
// an image that is no JPEG says 0.
TEST_F(MemQuality, ADecodedJpegGivesTheQualityItWasWrittenAt) {
    for (int q = 1; q <= 100; ++q) {
        image_holder decoded;
        // The metadata is dropped on purpose: the quality must still be known without it.
        decode(jpeg[q], &decoded.image, PIXTUNE_MEM_NO_METADATA);
        // Starts at a value that is neither yes nor no, so a call that left it alone would fail
        // the check.
        int exact = -1;
        EXPECT_EQ(pixtune_mem_image_quality(decoded.image, &exact), q);
        EXPECT_EQ(exact, 1) << q;
    }
    image_holder from_png, custom;
    decode(png, &from_png.image);
    int exact = -1;
    EXPECT_EQ(pixtune_mem_image_quality(from_png.image, &exact), 0);
    EXPECT_EQ(exact, 0);
    decode(with_custom_table(jpeg[70]), &custom.image);
    // One changed entry still leaves 70 as the nearest quality, but it no longer counts as exact.
    EXPECT_EQ(pixtune_mem_image_quality(custom.image, &exact), 70);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(pixtune_mem_image_quality(nullptr, nullptr), 0);
}

// KEEP writes a JPEG at the image's own quality (the bytes of that quality
// asked for), the nearest with a note for tables of no quality, 92 with a
// note for an image without one; a PNG the same bytes, no note.
TEST_F(MemQuality, KeepWritesAtTheImagesOwnQuality) {
    struct {
        bytes input;
        int quality;
        std::vector<std::string> notes;
    } const cases[] = {
        {jpeg[95], 95, {}},
        {jpeg[37], 37, {}},
        {with_custom_table(jpeg[70]), 70,
         {"quality: the input's quantisation tables match no quality exactly; written at 70, the nearest (an "
          "estimate)"}},
        {png, 92, {"quality: no JPEG quality to keep (the input is not a JPEG); written at 92"}},
    };
    for (const auto& c : cases) {
        image_holder decoded;
        decode(c.input, &decoded.image);
        std::vector<std::string> notes;
        // The notes are collected from the KEEP call alone; the second encode asks for the number
        // outright and must give identical bytes.
        EXPECT_EQ(encoded(decoded.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
                  encoded(decoded.image, PIXTUNE_MEM_JPEG, c.quality));
        EXPECT_EQ(notes, c.notes);
        // Emptied so that the check after the PNG encode sees that encode's notes alone.
        notes.clear();
        EXPECT_EQ(encoded(decoded.image, PIXTUNE_MEM_PNG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
                  encoded(decoded.image, PIXTUNE_MEM_PNG, 0));
        EXPECT_TRUE(notes.empty());
    }
    // An image that was never decoded is treated like one from a PNG: written at 92, with the same
    // note.
    image_holder made;
    pixtune_mem_error err;
    ASSERT_EQ(pixtune_mem_image_new(2, 2, &made.image, &err), 1);
    std::vector<std::string> notes;
    EXPECT_EQ(encoded(made.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
              encoded(made.image, PIXTUNE_MEM_JPEG, 92));
    EXPECT_EQ(notes,
              std::vector<std::string>{"quality: no JPEG quality to keep (the input is not a JPEG); written at 92"});
}

// A host that keeps the pixels apart from the decoded image hands its
// quality on; out of range is refused.
TEST_F(MemQuality, SetQualityGivesAnImageOneToKeep) {
    image_holder made;
    pixtune_mem_error err;
    ASSERT_EQ(pixtune_mem_image_new(8, 8, &made.image, &err), 1);
    ASSERT_EQ(pixtune_mem_image_set_quality(made.image, 64, 1, &err), 1) << err.message;
    int exact = 0;
    EXPECT_EQ(pixtune_mem_image_quality(made.image, &exact), 64);
    EXPECT_EQ(exact, 1);
    std::vector<std::string> notes;
    EXPECT_EQ(encoded(made.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes),
              encoded(made.image, PIXTUNE_MEM_JPEG, 64));
    EXPECT_TRUE(notes.empty());
    // Same number, now marked as an estimate. The list was empty up to here, so the single note
    // comes from the encode below.
    ASSERT_EQ(pixtune_mem_image_set_quality(made.image, 64, 0, &err), 1);
    encoded(made.image, PIXTUNE_MEM_JPEG, PIXTUNE_MEM_QUALITY_KEEP, &notes);
    EXPECT_EQ(notes.size(), 1u);
    // The limits here are 0..100 where an encode asks for 1..100: 0 is what the getter reports for
    // an image without a quality.
    for (int bad : {-1, 101}) {
        EXPECT_EQ(pixtune_mem_image_set_quality(made.image, bad, 1, &err), 0);
        EXPECT_EQ(err.code, PIXTUNE_MEM_ERR_ARGUMENT);
        EXPECT_EQ(std::string(err.message), "set_quality: quality " + std::to_string(bad) + " out of range 0..100");
    }
    EXPECT_EQ(pixtune_mem_image_set_quality(nullptr, 50, 1, &err), 0);
    EXPECT_EQ(std::string(err.message), "set_quality: NULL image");
}

// In one call on a file, as the tool runs it: one step and a chain; -2 is
// still refused.
TEST_F(MemQuality, RunFileKeepsTheInputsQuality) {
    fixture::temp_dir dir;
    fixture::write_bytes(dir.path("in.jpg"), jpeg[81]);
    // This local hides the step() helper for the rest of the test, so the struct is zeroed and
    // named by hand.
    pixtune_mem_step step{};
    step.name = "invert";
    pixtune_mem_run_options o = PIXTUNE_MEM_RUN_OPTIONS_INIT;
    pixtune_mem_error err;
    const std::string in = dir.path("in.jpg"), kept = dir.path("keep.jpg"), asked = dir.path("81.jpg");
    // The same one-step list is run as the adjustment itself and as a chain. The output files are
    // rewritten on the second pass, after the first pass has compared them.
    for (const char* name : {"invert", "chain"}) {
        o.quality = PIXTUNE_MEM_QUALITY_KEEP;
        ASSERT_EQ(pixtune_mem_run_file(name, in.c_str(), kept.c_str(), &step, 1, &o, &err), 1) << err.message;
        o.quality = 81;
        ASSERT_EQ(pixtune_mem_run_file(name, in.c_str(), asked.c_str(), &step, 1, &o, &err), 1);
        EXPECT_EQ(fixture::read_bytes(kept), fixture::read_bytes(asked)) << name;
    }
    // KEEP is a single special value, not a sign that negative numbers are let through.
    o.quality = -2;
    const std::string refused = dir.path("x.jpg");
    EXPECT_EQ(pixtune_mem_run_file("chain", in.c_str(), refused.c_str(), &step, 1, &o, &err), 0);
    EXPECT_EQ(std::string(err.message), "chain: quality -2 out of range 1..100");
    pixtune_mem_encode_options e = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
    e.quality = -2;
    image_holder decoded;
    decode(jpeg[81], &decoded.image);
    // The same refusal by way of a decoded image, where the message starts with the name of the
    // writing call and not of the run.
    EXPECT_EQ(pixtune_mem_write_file(decoded.image, refused.c_str(), &e, &err), 0);
    EXPECT_EQ(std::string(err.message), "write: quality -2 out of range 1..100");
}

}  // namespace
