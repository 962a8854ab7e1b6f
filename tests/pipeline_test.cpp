// SPDX-License-Identifier: MIT
// The sequence every adjustment runs through, seen from the outside: each
// failure with its message and no output, the output formats, alpha, and
// writes that fail without losing the previous file. What must hold for every
// adjustment alike (NULL paths, a missing input, a refused parameter) is
// checked for each of them in every_adjustment_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "pixtune.h"

namespace {

using bytes = std::vector<unsigned char>;

// Over the 5 x 3 grid red reaches 160, green 200 and blue 30, so no cast wraps. Alpha falls by
// column as 255, 195, 135, 75, 15, which lets a test notice alpha that was lost or set to opaque.
fixture::image small_colour_image() {
    return fixture::make(5, 3, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(40 * x), static_cast<unsigned char>(100 + 50 * y),
                             static_cast<unsigned char>(7 * x + y), static_cast<unsigned char>(255 - 60 * x)};
    });
}

// ---- failures before the adjustment: message and no output ---------------

struct input_case {
    // Also becomes the test's name, so it has to be unique and hold just letters, digits and
    // underscores.
    const char* label;
    bytes content;           // written to the input path, unless make_dir
    bool make_dir;           // the input path is a directory
    // with_path() replaces the first capital "IN", so the words before the placeholder must not
    // contain that pair.
    const char* message;     // with IN for the input path
};

void print_bytes(const bytes& content, std::ostream* os) {
    *os << '{';
    // Empty for the first byte and a space from then on: FF, D8 prints as {FF D8} and an empty
    // vector as {}.
    const char* separator = "";
    for (unsigned char byte : content) {
        // Two hex digits and the terminator fit easily, since a byte is at most FF.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        *os << separator << hex;
        separator = " ";
    }
    *os << '}';
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// input_case. Without it a failing case would be shown as a raw dump of the struct.
void PrintTo(const input_case& c, std::ostream* os) {
    *os << c.label << ": ";
    // A directory case has empty content too, so printing the bytes would make it look the same as
    // the empty file.
    if (c.make_dir)
        *os << "a directory";
    else
        print_bytes(c.content, os);
    *os << " -> \"" << c.message << '"';
}

class InputFailure : public testing::TestWithParam<input_case> {};

// Swaps the placeholder for the real path, which is known only once the temporary directory
// exists. The text is searched once, before the replacement, so a path that itself contains "IN"
// does no harm. Text without the placeholder comes back unchanged.
std::string with_path(std::string text, const std::string& in) {
    const size_t at = text.find("IN");
    if (at != std::string::npos) text.replace(at, 2, in);
    return text;
}

// The input is named plain "input", with no extension, so the outcome rests on the file's content
// alone.
TEST_P(InputFailure, GivesItsMessageAndWritesNothing) {
    const input_case& c = GetParam();
    fixture::temp_dir dir;
    const std::string in = dir.path("input"), out = dir.path("out.png");
    if (c.make_dir)
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    else
        fixture::write_bytes(in, c.content);
    EXPECT_EQ(pixtune_brightness(in.c_str(), out.c_str(), 10), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), with_path(c.message, in));
    // Listing the whole directory covers more than the missing out.png: a temporary file left
    // behind would fail here as well.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"input"});
}

// The cases sit on either side of each decision. Seven bytes of the PNG signature are an
// unsupported format, while all eight get as far as the decoder. Eight bytes that begin like a PNG
// but go on with zeros also reach it; changing the G to an X does not. The text in parentheses is
// the decoder's own reason, so these cases depend on its wording.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, InputFailure,
    testing::Values(
        input_case{"empty", {}, false, "brightness: cannot read IN"},
        input_case{"directory", {}, true, "brightness: cannot read IN"},
        input_case{"one_byte", {0xFF}, false, "brightness: unsupported image format: IN"},
        input_case{"ff_d8_alone", {0xFF, 0xD8}, false, "brightness: cannot decode IN (expected marker)"},
        input_case{"ff_not_d8", {0xFF, 0xD9, 0, 0}, false, "brightness: unsupported image format: IN"},
        input_case{"png_signature_7_bytes", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, false,
                   "brightness: unsupported image format: IN"},
        input_case{"png_signature_8_bytes", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, false,
                   "brightness: cannot decode IN (first not IHDR)"},
        input_case{"png_start_other_bytes", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, false,
                   "brightness: cannot decode IN (unknown image type)"},
        input_case{"png_wrong_letters", {0x89, 'P', 'N', 'X', 0x0D, 0x0A, 0x1A, 0x0A}, false,
                   "brightness: unsupported image format: IN"},
        input_case{"bm_alone", {'B', 'M'}, false, "brightness: cannot decode IN (unknown image type)"},
        input_case{"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, false,
                   "brightness: unsupported image format: IN"}),
    [](const testing::TestParamInfo<input_case>& test) { return std::string(test.param.label); });

// "invert: cannot read " takes 20 bytes, so the full message would be 620 bytes long. The cut
// leaves room for the first 491 bytes of the path.
TEST(Pipeline, LongMessagesAreCutAt511Bytes) {
    const std::string in = "/nonexistent/" + std::string(600 - 13, 'a');
    // Guards the 13 above, the length of "/nonexistent/".
    ASSERT_EQ(in.size(), 600u);
    // The relative output name is harmless, as the call fails while reading and creates nothing in
    // the working directory.
    EXPECT_EQ(pixtune_invert(in.c_str(), "out.png"), 0);
    const std::string message = pixtune_last_error();
    EXPECT_EQ(message.size(), 511u);
    EXPECT_EQ(message, ("invert: cannot read " + in).substr(0, 511));
}

TEST(Pipeline, MissingOutputDirectoryCannotBeWritten) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("no/such/dir/out.png");
    ASSERT_TRUE(fixture::write_image(in, small_colour_image()));
    const bytes before = fixture::read_bytes(in);
    EXPECT_EQ(pixtune_invert(in.c_str(), out.c_str()), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot write " + out);
    EXPECT_EQ(fixture::read_bytes(in), before);
    // The missing directories must not have been created on the way to the failure either.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

// Nobody opens the other end of this FIFO, so an ordinary open for reading would wait for a writer
// indefinitely.
TEST(Pipeline, AFifoAsInputIsRefusedAtOnce) {
    fixture::temp_dir dir;
    const std::string in = dir.path("fifo"), out = dir.path("out.png");
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    // SIGALRM is left at its default action, which ends the whole test process and not just this
    // test.
    alarm(20);  // a blocking open would hang here; the alarm ends the test instead
    EXPECT_EQ(pixtune_invert(in.c_str(), out.c_str()), 0);
    // Cancels the alarm; left pending, it would kill whichever test is running 20 seconds later.
    alarm(0);
    EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot read " + in);
    EXPECT_FALSE(fixture::exists(out));
}

// The file starts with a valid PNG, so a reader that ignored the size could still decode it. The
// expected "cannot read", in place of "cannot decode", shows that the refusal comes before
// decoding.
TEST(Pipeline, InputsOf2GiBOrMoreAreRefusedUnread) {
    fixture::temp_dir dir;
    const std::string in = dir.path("huge.png"), out = dir.path("out.png");
    // A sparse file: a real PNG at the start, then a hole up to 2^31 bytes.
    ASSERT_TRUE(fixture::write_image(in, small_colour_image()));
    // 2^31 is 2147483648, one more than a 32-bit int can hold, hence the 64-bit constant.
    // Extending with truncate() takes up hardly any disk space where the file system supports
    // holes.
    ASSERT_EQ(truncate(in.c_str(), INT64_C(1) << 31), 0);
    EXPECT_EQ(pixtune_invert(in.c_str(), out.c_str()), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot read " + in);
    EXPECT_FALSE(fixture::exists(out));
}

// ---- what the decoder says ----------------------------------------------

uint32_t crc32_of(const unsigned char* p, size_t n) {
    // The CRC-32 that PNG uses: start from all ones, take the bits lowest first with the reflected
    // polynomial, and complement at the end. The four letters IEND alone give 0xAE426082.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

void put32(bytes& b, uint32_t v) {
    // Highest byte first, as PNG stores its integers: 13 becomes 0, 0, 0, 13. The shift has to be
    // signed, because the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data together.
void add_chunk(bytes& png, const char type[4], const bytes& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    // Kept as an offset and not as a pointer, because the inserts below may move the vector's
    // storage.
    const size_t start = png.size();
    // Takes exactly four characters, so the terminator of a string literal stays out of the file.
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32_of(png.data() + start, png.size() - start));
}

// Both chunks have correct lengths and checksums, so the strange chunk type is what the decoder
// stumbles over and quotes in its reason.
TEST(Pipeline, ControlBytesFromTheFileNeverReachTheMessage) {
    bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // A 1 x 1 image with 8 bits per channel and colour type 6, which is RGBA.
    add_chunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    // The type is the four bytes 0A, 1B, '[' and 'A'; the hex escape stops at '[' because that is
    // no hex digit. Bit 5 of the first byte is clear, which marks the chunk as critical, so a
    // decoder may not simply skip it.
    add_chunk(png, "\n\x1b[A", {});
    fixture::temp_dir dir;
    const std::string in = dir.path("evil.png"), out = dir.path("out.png");
    fixture::write_bytes(in, png);
    EXPECT_EQ(pixtune_invert(in.c_str(), out.c_str()), 0);
    // Each of the two control bytes turns into one question mark, and the printable "[A" stays.
    EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot decode " + in + " (??[A PNG chunk not known)");
    EXPECT_FALSE(fixture::exists(out));
}

TEST(Pipeline, AnImageWithoutPixelsIsRefused) {
    // A 32-bit BMP header declaring 0 x 1 pixels.
    bytes bmp = {'B', 'M'};
    // Appends the low n bytes of v, lowest first, as BMP stores them: put_le(58, 4) gives 3A 00 00
    // 00.
    auto put_le = [&bmp](uint32_t v, int n) {
        for (int k = 0; k < n; ++k) bmp.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    // File size: 14 bytes of file header, 40 of info header and 4 of pixel data.
    put_le(58, 4);
    put_le(0, 4);
    // Offset of the pixel data, right after the two headers (14 + 40).
    put_le(54, 4);
    put_le(40, 4);  // info header
    put_le(0, 4);   // width
    put_le(1, 4);   // height
    // One colour plane, followed by 32 bits per pixel.
    put_le(1, 2);
    put_le(32, 2);
    // The remaining six info header fields, zero throughout; the first of them means uncompressed.
    // They bring the header to its declared 40 bytes.
    for (int k = 0; k < 6; ++k) put_le(0, 4);
    // Four bytes of pixel data, so that the file is as long as its header says.
    put_le(0, 4);
    fixture::temp_dir dir;
    const std::string in = dir.path("empty.bmp"), out = dir.path("out.png");
    fixture::write_bytes(in, bmp);
    EXPECT_EQ(pixtune_invert(in.c_str(), out.c_str()), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot decode " + in + " (0-pixel image)");
    EXPECT_FALSE(fixture::exists(out));
}

// Fills many freed heap blocks with one byte, so that memory the decoder
// takes without clearing would carry it.
void poison_heap(unsigned char pattern) {
    std::vector<void*> blocks;
    // Gives 120 blocks, from 512 to 119155 bytes. That is below the 128 KiB from which glibc by
    // default maps blocks separately and hands them back to the system when freed.
    for (size_t size = 512; size < 120000; size += 997) {
        void* p = std::malloc(size);
        std::memset(p, pattern, size);
        blocks.push_back(p);
    }
    // Freed only after all have been filled. Freeing each one inside the loop would let malloc
    // hand out the same memory again and leave far less of the heap marked.
    for (void* p : blocks) std::free(p);
}

TEST(Pipeline, AJpegWithoutScanDataCarriesNoHeapContents) {
    fixture::temp_dir dir;
    const std::string full = dir.path("full.jpg"), cut = dir.path("cut.jpg");
    ASSERT_TRUE(fixture::write_image(full, fixture::make(48, 40, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 5), static_cast<unsigned char>(y * 6), 90, 255};
    })));
    // Keep the headers, drop everything from the start of scan on, and end
    // the file there: the decoder accepts it without writing its planes.
    bytes jpeg = fixture::read_bytes(full);
    // Zero can stand for "not found", because the search starts at offset 2, behind the two-byte
    // start marker.
    size_t sos = 0;
    // Written as k + 1 < size so that jpeg[k + 1] stays in range and a very short file cannot make
    // an unsigned subtraction wrap.
    for (size_t k = 2; k + 1 < jpeg.size(); ++k) {
        if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDA) {
            sos = k;
            break;
        }
    }
    ASSERT_GT(sos, 0u);
    jpeg.resize(sos);
    // FF D9 is the end-of-image marker.
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    fixture::write_bytes(cut, jpeg);

    std::vector<bytes> outputs;
    // One run would not be enough: planes filled evenly with leftover bytes could still give a
    // picture of a single colour. Heap contents that reached the pixels would differ between the
    // two patterns, and so would the files compared at the end.
    for (const unsigned char pattern : {static_cast<unsigned char>(0xA7), static_cast<unsigned char>(0x3C)}) {
        // The byte is promoted to int, so the names are out167.png and out60.png.
        const std::string out = dir.path("out" + std::to_string(pattern) + ".png");
        poison_heap(pattern);
        ASSERT_EQ(pixtune_invert(cut.c_str(), out.c_str()), 1) << pixtune_last_error();
        const fixture::image img = fixture::read_image(out);
        ASSERT_EQ(img.width, 48);
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) ASSERT_EQ(img.at(x, y), img.at(0, 0)) << x << "," << y;
        }
        outputs.push_back(fixture::read_bytes(out));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// ---- output format and alpha ----------------------------------------------

struct format_case {
    const char* input;   // fixture file name: its extension picks the input format
    const char* output;  // output name, relative to the temp directory
    // Its length also sets how many bytes are compared.
    bytes magic;         // the written file's first bytes
};

void PrintTo(const format_case& c, std::ostream* os) {
    *os << c.input << " -> " << c.output << ", begins ";
    print_bytes(c.magic, os);
}

// A path as words a test name can hold, one for each run of letters and
// digits and one for each other character ("sub/.png" is "sub_slash_dot_png"),
// so that two different paths never give one name.
std::string path_words(const std::string& path) {
    // word collects the current run of letters and digits; any other character first flushes it
    // and then adds its own word. "x.png.bmp" becomes "x_dot_png_dot_bmp".
    std::string name, word;
    auto add = [&name](const std::string& w) { name += (name.empty() ? "" : "_") + w; };
    for (char ch : path) {
        // isalnum() is undefined for negative values, which a plain char can have for bytes above
        // 7F.
        const auto u = static_cast<unsigned char>(ch);
        if (std::isalnum(u)) {
            word += ch;
            continue;
        }
        if (!word.empty()) add(word);
        word.clear();
        char other[8];
        // Characters other than a dot or slash are named by their hex code, so a space gives
        // "x20".
        std::snprintf(other, sizeof other, "x%02X", u);
        add(ch == '.' ? "dot" : ch == '/' ? "slash" : other);
    }
    // The last run has no character after it to flush it. For a path such as "x." nothing is left
    // here, and the name ends in "dot".
    if (!word.empty()) add(word);
    return name;
}

class OutputFormat : public testing::TestWithParam<format_case> {};

// The start-of-image marker and the FF that opens the next marker; the byte after that varies
// between JPEG files.
const bytes jpeg_magic = {0xFF, 0xD8, 0xFF};
const bytes png_magic = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const bytes bmp_magic = {'B', 'M'};

TEST_P(OutputFormat, FollowsTheExtensionElseTheInput) {
    const format_case& c = GetParam();
    fixture::temp_dir dir;
    // A directory with a dot in its name, for the case whose file name has none: the "d" must not
    // be taken for an extension.
    ASSERT_EQ(mkdir(dir.path("out.d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
    const std::string in = dir.path(c.input), out = dir.path(c.output);
    ASSERT_TRUE(fixture::write_image(in, small_colour_image()));
    ASSERT_EQ(pixtune_brightness(in.c_str(), out.c_str(), 0), 1) << pixtune_last_error();
    const bytes written = fixture::read_bytes(out);
    // Has to stop the test when the file is too short, or the range below would run past its end.
    ASSERT_GE(written.size(), c.magic.size());
    EXPECT_EQ(bytes(written.begin(), written.begin() + static_cast<long>(c.magic.size())), c.magic);
    EXPECT_EQ(fixture::read_image(out).width, 5);
}

// Upper and lower case count alike, and only the last extension matters, so "x.png.bmp" is a BMP.
// An unknown, empty or missing extension falls back to the input's format, which is why "x.tif"
// appears with two inputs and two results. A file named just ".png" does count as having an
// extension.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, OutputFormat,
    testing::Values(format_case{"in.png", "x.JPG", jpeg_magic}, format_case{"in.png", "x.Jpeg", jpeg_magic},
                    format_case{"in.png", "x.jpeg", jpeg_magic}, format_case{"in.bmp", "x.PnG", png_magic},
                    format_case{"in.png", "x.png.bmp", bmp_magic}, format_case{"in.png", "x.tif", png_magic},
                    format_case{"in.bmp", "x.tif", bmp_magic}, format_case{"in.jpg", "x.jpe", jpeg_magic},
                    format_case{"in.png", "x.", png_magic}, format_case{"in.bmp", "noext", bmp_magic},
                    format_case{"in.png", "out.d/result", png_magic}, format_case{"in.bmp", "sub/.png", png_magic},
                    format_case{"in.png", "sub/.jpg", jpeg_magic}),
    // The input's format, then the output's path: "bmp_to_sub_slash_dot_png".
    [](const testing::TestParamInfo<format_case>& test) {
        const std::string input = test.param.input;
        // "in.bmp" gives "bmp". The input has to be part of the name, since the same output path
        // occurs with different inputs.
        return input.substr(input.rfind('.') + 1) + "_to_" + path_words(test.param.output);
    });

// A brightness change of 0 leaves the pixels as they are, so the PNG and BMP results can be
// compared with the input exactly.
TEST(Pipeline, AlphaSurvivesPngAndBmpAndIsDroppedByJpeg) {
    const fixture::image input = small_colour_image();
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    ASSERT_TRUE(fixture::write_image(in, input));
    for (const char* name : {"out.png", "out.bmp"}) {
        const std::string out = dir.path(name);
        ASSERT_EQ(pixtune_brightness(in.c_str(), out.c_str(), 0), 1);
        EXPECT_EQ(fixture::read_image(out), input) << name;
    }
    const std::string jpg = dir.path("out.jpg");
    ASSERT_EQ(pixtune_brightness(in.c_str(), jpg.c_str(), 0), 1);
    const fixture::image lossy = fixture::read_image(jpg);
    ASSERT_EQ(lossy.width, 5);
    // Pixels are stored as R, G, B, A, so offsets 3, 7, 11 and so on are the alpha bytes.
    for (size_t k = 3; k < lossy.pixels.size(); k += 4) EXPECT_EQ(lossy.pixels[k], 255);

    // A JPEG input written as PNG is opaque RGBA.
    const std::string back = dir.path("back.png");
    ASSERT_EQ(pixtune_invert(jpg.c_str(), back.c_str()), 1);
    const bytes png = fixture::read_bytes(back);
    ASSERT_GT(png.size(), 26u);
    // The signature takes 8 bytes and the chunk's length and type 8 more. Width and height fill
    // bytes 16 to 23, which puts the bit depth at 24 and the colour type at 25.
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type RGBA
    const fixture::image opaque = fixture::read_image(back);
    for (size_t k = 3; k < opaque.pixels.size(); k += 4) EXPECT_EQ(opaque.pixels[k], 255);
}

// ---- writing in place and failing writes ----------------------------------

TEST(Pipeline, InputAndOutputMayBeTheSameFile) {
    fixture::temp_dir dir;
    const std::string path = dir.path("photo.png");
    ASSERT_TRUE(fixture::write_image(path, fixture::row({{10, 200, 255, 7}})));
    ASSERT_EQ(pixtune_invert(path.c_str(), path.c_str()), 1);
    // Each colour is subtracted from 255 (10 gives 245, 200 gives 55), while alpha stays 7.
    EXPECT_EQ(fixture::read_image(path).at(0, 0), (fixture::rgba{245, 55, 0, 7}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"photo.png"});
}

TEST(Pipeline, ReplacingAFileKeepsItsPermissionsAndANewFileFollowsTheUmask) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), old_out = dir.path("old.png"), new_out = dir.path("new.png");
    ASSERT_TRUE(fixture::write_image(in, small_colour_image()));
    ASSERT_TRUE(fixture::write_image(old_out, small_colour_image()));
    // 0604 is a mode the umask below would not yield: a new file gets 0666 without 027, which is
    // 0640. Applying the umask to 0604 would give 0600, so that mistake would show too.
    ASSERT_EQ(chmod(old_out.c_str(), 0604), 0);
    // The umask belongs to the whole process. Both calls run and the old value is restored before
    // any assertion can leave the test.
    const mode_t saved = umask(027);
    const int replaced = pixtune_invert(in.c_str(), old_out.c_str());
    const int created = pixtune_invert(in.c_str(), new_out.c_str());
    umask(saved);
    ASSERT_EQ(replaced, 1);
    ASSERT_EQ(created, 1);
    struct stat st {};
    ASSERT_EQ(stat(old_out.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so one of those appearing
    // would fail the test.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(stat(new_out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Pipeline, ReplacingAnotherUsersFileKeepsItsOwnerWhereAllowed) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("theirs.png");
    ASSERT_TRUE(fixture::write_image(in, small_colour_image()));
    ASSERT_TRUE(fixture::write_image(out, small_colour_image()));
    // Any id other than root's would do; the file must not end up owned by the user running the
    // test.
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(pixtune_invert(in.c_str(), out.c_str()), 1);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Pipeline, ASymbolicLinkIsWrittenThrough) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), target = dir.path("target.png"), link = dir.path("link.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 4}})));
    ASSERT_TRUE(fixture::write_image(target, fixture::row({{9, 9, 9, 9}})));
    // A relative target is resolved from the link's own directory, not from the working directory.
    ASSERT_EQ(symlink("target.png", link.c_str()), 0);
    ASSERT_EQ(pixtune_invert(in.c_str(), link.c_str()), 1);
    struct stat st {};
    // lstat() looks at the link itself. With stat() the check could not tell whether the link had
    // been replaced by a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fixture::read_image(target).at(0, 0), (fixture::rgba{254, 253, 252, 4}));
}

// On Linux, /dev/full opens normally but fails every write with "no space left", so the failure
// comes after a successful decode.
TEST(Pipeline, AFullDeviceIsAFailedWrite) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    ASSERT_TRUE(fixture::write_image(in, small_colour_image()));
    for (const char* format : {"png", "bmp", "jpg"}) {
        // The extension is taken from the path: /dev/full has none, so add a
        // directory with a dotted name before it through a link.
        const std::string link = dir.path(std::string("full.") + format);
        // The link's own name, such as full.png, carries the extension that picks the encoder,
        // while writing ends up at the device.
        ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
        EXPECT_EQ(pixtune_invert(in.c_str(), link.c_str()), 0) << format;
        // The message names the path the caller gave, not the device behind the link.
        EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot write " + link);
    }
    // Without an extension the input's format applies, so this is a PNG write.
    EXPECT_EQ(pixtune_invert(in.c_str(), "/dev/full"), 0);
    EXPECT_STREQ(pixtune_last_error(), "invert: cannot write /dev/full");
}

// Runs invert in a child process that is not root (root ignores file and
// directory permissions), returning its result.
int invert_as_ordinary_user(const std::string& in, const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group has to go first: once the user id is given up, the process may no longer
        // change its group. Status 3 keeps a failed switch apart from the results 0 and 1.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // _exit() skips the exit handlers and the buffered output inherited from the test program,
        // which would otherwise run or appear twice. The error message stays in the child; just
        // the result gets out.
        _exit(pixtune_invert(in.c_str(), out.c_str()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 means the child was ended by a signal, which matches neither expected result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Pipeline, PermissionsDecideAsForAPlainWrite) {
    fixture::temp_dir dir;
    // Lets the other user create and rename files here, so that the first refusal below can come
    // only from the mode of the output file.
    ASSERT_EQ(chmod(dir.root().c_str(), 0777), 0);
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 4}})));
    ASSERT_TRUE(fixture::write_image(out, fixture::row({{9, 9, 9, 9}})));
    ASSERT_EQ(chmod(in.c_str(), 0644), 0);
    const std::vector<unsigned char> before = fixture::read_bytes(out);

    // A read-only file is not replaced, although the directory would allow it.
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    EXPECT_EQ(invert_as_ordinary_user(in, out), 0);
    EXPECT_EQ(fixture::read_bytes(out), before);

    // A writable file in a directory that takes no new files is written in place.
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.root().c_str(), 0555), 0);
    // An EXPECT and not an ASSERT, so that a failure still goes on to the next line and the
    // directory becomes writable again for its owner.
    EXPECT_EQ(invert_as_ordinary_user(in, out), 1);
    ASSERT_EQ(chmod(dir.root().c_str(), 0755), 0);
    EXPECT_EQ(fixture::read_image(out).at(0, 0), (fixture::rgba{254, 253, 252, 4}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

// In a child process with a file-size limit, so that the write fails midway.
// Returns the adjustment's result and message through the exit status and a pipe.
struct limited_result {
    // Stays -1 if the pipe cannot be made or the child is ended by a signal, so neither is
    // mistaken for a refused write.
    int result = -1;
    std::string message;
};

limited_result invert_with_size_limit(const std::string& in, const std::string& out, rlim_t limit) {
    int fds[2];
    limited_result r;
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The default action of SIGXFSZ would kill the child at the limit. With the signal
        // ignored, write() fails with an error that the library can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {limit, limit};
        // Set in the child alone, so the test itself can go on writing larger files. The limit
        // concerns files, and the message still passes through the pipe.
        setrlimit(RLIMIT_FSIZE, &rl);
        const int ok = pixtune_invert(in.c_str(), out.c_str());
        const char* text = pixtune_last_error();
        if (write(fds[1], text, std::strlen(text)) < 0) _exit(3);
        _exit(ok);
    }
    // The parent's copy of the write end must be closed, or read() would never see the end of the
    // data and the loop would hang.
    close(fds[1]);
    char buffer[1024];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) r.message.append(buffer, static_cast<size_t>(n));
    // The pipe is drained before the wait; the other way round, a child blocked on a full pipe
    // would never exit.
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.result = WEXITSTATUS(status);
    return r;
}

TEST(Pipeline, AWriteThatFailsMidwayLeavesThePreviousFileIntact) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    // Noise compresses badly, so the PNG is far larger than the limit.
    unsigned seed = 12345;
    // seed is captured by reference, so each pixel continues the sequence whatever its position.
    // The arithmetic is unsigned, where overflow wraps by definition. The lowest 8 bits go unused,
    // as they repeat quickly in this kind of generator.
    ASSERT_TRUE(fixture::write_image(in, fixture::make(64, 64, [&seed](int, int) {
        seed = seed * 1103515245u + 12345u;
        return fixture::rgba{static_cast<unsigned char>(seed >> 8), static_cast<unsigned char>(seed >> 16),
                             static_cast<unsigned char>(seed >> 24), 255};
    })));
    const bytes original = fixture::read_bytes(in);
    // Confirms that the noise did its job: the file is nearly twice the 4096 bytes the child may
    // write.
    ASSERT_GT(original.size(), 8000u);

    for (const char* name : {"in.png", "other.bmp", "other.jpg"}) {
        const std::string out = dir.path(name);
        // For in.png the output is the input itself, so a careless write would destroy the only
        // copy. The other two are filled with the same PNG bytes despite their extensions, since
        // they are merely compared afterwards.
        if (out != in) fixture::write_bytes(out, original);
        const limited_result r = invert_with_size_limit(in, out, 4096);
        EXPECT_EQ(r.result, 0) << name;
        EXPECT_EQ(r.message, "invert: cannot write " + out);
        EXPECT_EQ(fixture::read_bytes(out), original) << name;
    }
    // No temporary file stays behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "other.bmp", "other.jpg"}));
}

}  // namespace
