// SPDX-License-Identifier: MIT
// The fuzz target: arbitrary bytes taken as an input file.
//
// Every input goes through the steps the pipeline takes (recognise, decode)
// in memory, then as a real file through the exported adjustments:
// brightness, contrast and invert always, and one of the others chosen by the
// input, each with the fixed valid parameters of the tests' table of the
// adjustments (tests/support/adjustments.h), writing PNG, BMP and JPEG. After
// every call the outcome must be the one the in-memory decode predicts:
//   - unrecognised: 0 and "<name>: unsupported image format: <in>";
//   - not decoded: 0 and "<name>: cannot decode <in> (<the same reason>)";
//   - decoded: 1, an empty error text and an output of the same size (for
//     invert into a PNG, exactly the inverted pixels with alpha untouched),
//     except a JPEG output more than 65535 pixels wide or high, which gives
//     0 and "<name>: cannot write <out>";
// and nothing but the input may be left in the directory: no output after a
// failure, no temporary file ever. Then the metadata copier, as the tool
// runs it: the input's metadata carried into a PNG and a JPEG (turned
// upright for every other input), each output decoding to the size the
// orientation gives and, for the PNG, to exactly the pixels of the same run
// without metadata. A PNG decodes to the same pixels or reason through
// either inflate (zlib's where its answer is stb_image's, stb_image's
// alone). Before all that, the input's bytes as an image's pixels and as
// data to compress: the PNG writer must give stb's own bytes. Any departure
// aborts, and so does every sanitizer report.
//
// Files can declare far more than they hold (the library sets no limit of
// its own): inputs that declare more than max_decoded_pixels (JPEG sizes
// rounded up to whole blocks of the largest sampling), or a PNG data chunk
// longer than max_chunk_bytes, are skipped, so that the fuzzer spends its
// time on parsing rather than on allocating.
//
// Every input that is not skipped is also taken as pixels and encoded by
// both JPEG writers, the library's and stb_image_write's, which must agree
// byte for byte (check_jpeg_writer).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/adjustments.h"  // the tests' list; src/ has an adjustments.h of its own
#include "adjustments.h"
#include "chain.h"
#include "image_file.h"
#include "metadata.h"
#include "pixtune.h"
#include "stb_codec.h"

namespace {

using namespace pixtune::detail;

constexpr uint64_t max_decoded_pixels = uint64_t{1} << 20;
constexpr uint64_t max_adjusted_pixels = uint64_t{1} << 16;
constexpr uint64_t max_chunk_bytes = uint64_t{1} << 24;

std::string g_dir, g_in;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "pixtune_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

uint64_t round_up(uint64_t v, uint64_t step) { return (v + step - 1) / step * step; }

// The size the file declares, in pixels, as the decoder would read it; 0
// where it cannot be told (the decoder then fails on the header).
uint64_t declared_pixels(const uint8_t* d, size_t n) {
    if (n >= 8 && d[0] == 0x89) {
        // PNG: IHDR must come first, after any CgBI chunks.
        size_t at = 8;
        while (at + 16 <= n) {  // a shorter IHDR reads as width or height 0
            if (std::memcmp(d + at + 4, "CgBI", 4) == 0) {
                at += 12 + static_cast<size_t>(be32(d + at));
                continue;
            }
            if (std::memcmp(d + at + 4, "IHDR", 4) != 0) return 0;
            return uint64_t{be32(d + at + 8)} * be32(d + at + 12);
        }
        return 0;
    }
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') {
        uint8_t h[26] = {0};
        std::memcpy(h, d, n < sizeof h ? n : sizeof h);
        if (le32(h + 14) == 12) {
            const auto width = static_cast<uint64_t>(h[18] | h[19] << 8), height = static_cast<uint64_t>(h[20] | h[21] << 8);
            return width * height;
        }
        const auto height = static_cast<int32_t>(le32(h + 22));
        const uint64_t rows = height < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(height))
                                         : static_cast<uint64_t>(height);
        return uint64_t{le32(h + 18)} * rows;
    }
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) {
        // JPEG: the first frame header, past the segments before it.
        size_t at = 2;
        while (at + 1 < n) {
            if (d[at] != 0xFF) {
                ++at;  // padding between segments
                continue;
            }
            while (at + 1 < n && d[at + 1] == 0xFF) ++at;
            if (at + 1 >= n) break;
            const uint8_t m = d[at + 1];
            if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
                // Planes are kept in whole blocks of up to 32 x 32 pixels.
                uint8_t f[7] = {0};
                std::memcpy(f, d + at + 2, n - (at + 2) < 7 ? n - (at + 2) : 7);
                return round_up(static_cast<uint32_t>(f[3] << 8 | f[4]), 32) *
                       round_up(static_cast<uint32_t>(f[5] << 8 | f[6]), 32);
            }
            if (at + 3 >= n) break;
            at += 2 + static_cast<size_t>(d[at + 2] << 8 | d[at + 3]);
        }
        return 0;
    }
    return 0;
}

// The decoder takes a PNG data chunk's length as it stands and allocates for
// it before reading.
bool long_png_chunk(const uint8_t* d, size_t n) {
    if (n < 8 || d[0] != 0x89) return false;
    for (size_t at = 8; at + 8 <= n;) {
        const uint32_t length = be32(d + at);
        if (length > max_chunk_bytes && std::memcmp(d + at + 4, "IDAT", 4) == 0) return true;
        if (length >= n) break;
        at += 12 + length;
    }
    return false;
}

void remove_if_there(const std::string& path) { unlink(path.c_str()); }

// Nothing but the input may stay in the directory.
void check_directory(const char* after) {
    DIR* dir = opendir(g_dir.c_str());
    if (!dir) fail("cannot list", g_dir);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "in") {
            closedir(dir);
            fail("left behind", name + " after " + after);
        }
    }
    closedir(dir);
}

bool printable(const char* text) {
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

struct prediction {
    image_format format;
    bool decodes;
    int32_t width, height;
    const unsigned char* pixels;
    const char* reason;
};

// Checks one call's outcome against the prediction and leaves the directory
// as it was.
void check_call(const char* name, int result, const std::string& out, const prediction& p) {
    const std::string message = pixtune_last_error();
    if (!printable(message.c_str()) || message.size() > 511) fail("bad message", message);
    const bool jpeg_out = out.size() > 4 && out.compare(out.size() - 4, 4, ".jpg") == 0;
    if (p.decodes && jpeg_out && (p.width > 65535 || p.height > 65535)) {
        if (result != 0 || message != std::string(name) + ": cannot write " + out)
            fail("a JPEG too large for its header was written", message);
    } else if (p.decodes) {
        if (result != 1 || !message.empty()) fail("a decodable input failed", message);
        int64_t size = 0;
        heap_block written = read_file(out.c_str(), &size);
        if (!written) fail("no output", out);
        int32_t w = 0, h = 0;
        char reason[256];
        heap_block back = decode_image(written.get(), size, &w, &h, reason, sizeof reason);
        if (!back || w != p.width || h != p.height) fail("output unreadable or resized", name);
        if (std::strcmp(name, "invert") == 0) {
            const uint64_t bytes = uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * 4;
            for (uint64_t k = 0; k < bytes; ++k) {
                const unsigned char want = k % 4 == 3 ? p.pixels[k] : static_cast<unsigned char>(255 - p.pixels[k]);
                if (back.get()[k] != want) fail("invert gave other pixels", std::to_string(k));
            }
        }
    } else {
        if (result != 0) fail("an undecodable input succeeded", name);
        const std::string want = std::string(name) + ": " +
                                 (p.format == FMT_NONE ? "unsupported image format: " + g_in
                                                       : "cannot decode " + g_in + " (" + p.reason + ")");
        if (message != want) fail("unexpected message", message + " / expected " + want);
    }
    remove_if_there(out);
    check_directory(name);
}

// The calls come from the tests' table of the adjustments, with its typical
// parameters: brightness, contrast and invert on every decodable input, and
// one of the others, in the table's order, chosen by the input.
const fixture::adjustment* g_brightness = nullptr;
const fixture::adjustment* g_contrast = nullptr;
const fixture::adjustment* g_invert = nullptr;
std::vector<const fixture::adjustment*> g_others;

const fixture::adjustment* named(const char* name) {
    const fixture::adjustment* a = fixture::find_adjustment(name);
    if (!a) fail("not in the table of adjustments", name);
    return a;
}

// The file's output as the tool writes it, with or without its metadata,
// decoded; fails on anything but a complete, decodable output.
heap_block carried_output(const std::string& out, bool keep, bool upright, int32_t* w, int32_t* h) {
    host_options host;
    host.keep_metadata = keep;
    host.auto_orient = upright;
    const chain_step step{wrap_invert, {}};
    if (run_steps("invert", g_in.c_str(), out.c_str(), &step, 1, &host) != 1)
        fail("a decodable input failed with its metadata", pixtune_last_error());
    int64_t size = 0;
    heap_block written = read_file(out.c_str(), &size);
    if (!written) fail("no output", out);
    char reason[256];
    heap_block back = decode_image(written.get(), size, w, h, reason, sizeof reason);
    if (!back) fail("an output with metadata does not decode", reason);
    remove_if_there(out);
    check_directory("the metadata copier");
    return back;
}

void check_carried(const uint8_t* data, size_t size, const prediction& p) {
    metadata m;
    collect_metadata(data, size, p.format, &m);
    const bool upright = size % 2 == 0;
    const bool turned = upright && m.orientation >= 5;
    const int32_t want_w = turned ? p.height : p.width, want_h = turned ? p.width : p.height;
    int32_t w = 0, h = 0;
    const std::string png = g_dir + "/carried.png", jpg = g_dir + "/carried.jpg";
    heap_block with = carried_output(png, true, upright, &w, &h);
    if (w != want_w || h != want_h) fail("a PNG with metadata has another size", std::to_string(m.orientation));
    heap_block without = carried_output(png, false, upright, &w, &h);
    if (std::memcmp(with.get(), without.get(), size_t(w) * size_t(h) * 4) != 0)
        fail("metadata changed the pixels", png);
    if (p.width <= 65535 && p.height <= 65535) {
        carried_output(jpg, true, upright, &w, &h);
        if (w != want_w || h != want_h) fail("a JPEG with metadata has another size", std::to_string(m.orientation));
    }
}

// The JPEG writer against stb_image_write's (stb_write_jpg): the input's
// bytes after the first two taken as RGBA pixels, as many whole rows as
// they fill, the first byte choosing the quality (-1..102: stb's handling
// of 0 and of the values outside 1..100 included) and the second the width;
// the two writers' bytes must be the same.
constexpr size_t max_jpeg_fuzz_pixels = size_t{1} << 14;

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

void check_jpeg_writer(const uint8_t* data, size_t size) {
    if (size < 6) return;
    const int quality = data[0] % 104 - 1;
    const size_t pixels = std::min((size - 2) / 4, max_jpeg_fuzz_pixels);
    const int width = 1 + static_cast<int>(data[1] % std::min<size_t>(pixels, 96));
    const int height = static_cast<int>(pixels / static_cast<size_t>(width));
    std::vector<unsigned char> expected, got;
    const int reference = stb_write_jpg(append_bytes, &expected, width, height, data + 2, quality);
    const int written = codec_write_jpg(append_bytes, &got, width, height, data + 2, quality);
    if (reference != written || got != expected)
        fail("the JPEG writer differs from stb_image_write's",
             std::to_string(width) + "x" + std::to_string(height) + " at quality " + std::to_string(quality));
}

void remove_directory() {
    remove_if_there(g_in);
    rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pixtune-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) fail("cannot create a directory under", pattern);
    g_dir = pattern;
    g_in = g_dir + "/in";
    std::atexit(remove_directory);
    g_brightness = named("brightness");
    g_contrast = named("contrast");
    g_invert = named("invert");
    for (const fixture::adjustment& a : fixture::all_adjustments()) {
        if (&a != g_brightness && &a != g_contrast && &a != g_invert) g_others.push_back(&a);
    }
    return 0;
}

// A PNG decodes through zlib's inflate where its answer is stb_image's: the
// same pixels, or the same reason, as the decode with stb_image's inflate
// alone.
void check_inflates(const uint8_t* data, size_t size) {
    if (size < 8 || data[0] != 0x89) return;
    int w = 0, h = 0, stb_w = 0, stb_h = 0;
    const char *reason = nullptr, *stb_reason = nullptr;
    heap_block got(codec_decode_rgba(data, static_cast<int>(size), &w, &h, &reason));
    heap_block expected(stb_decode_rgba(data, static_cast<int>(size), &stb_w, &stb_h, &stb_reason));
    if (!got != !expected) fail("the inflates disagree on decoding", expected ? "stb decodes" : stb_reason);
    if (!got) {
        if (std::strcmp(reason ? reason : "", stb_reason ? stb_reason : "") != 0)
            fail("the inflates give other reasons", std::string(reason ? reason : "") + " / " +
                                                      (stb_reason ? stb_reason : ""));
        return;
    }
    if (w != stb_w || h != stb_h ||
        std::memcmp(got.get(), expected.get(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4) != 0)
        fail("the inflates give other pixels", std::to_string(w) + "x" + std::to_string(h));
}

// The PNG writer against stb's own: the input's bytes taken as the RGBA
// pixels of an image (its first byte picks the width, 1 to 64; the last row
// is padded with zeros), and as a zlib stream's data and a CRC's, must give
// stb's bytes exactly.
void append_to(void* context, void* data, int count) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + count);
}

void check_png_writer(const uint8_t* data, size_t size) {
    if (size < 2 || size > (size_t{1} << 18)) return;
    const int width = 1 + data[0] % 64;
    const size_t row = static_cast<size_t>(width) * 4;
    const int height = static_cast<int>((size - 1 + row - 1) / row);
    std::vector<unsigned char> rgba(row * static_cast<size_t>(height), 0);
    std::memcpy(rgba.data(), data + 1, size - 1);
    std::vector<unsigned char> ours, theirs;
    if (!codec_write_png(append_to, &ours, width, height, rgba.data()) ||
        !stb_write_png(append_to, &theirs, width, height, rgba.data()))
        fail("PNG writer", "an encode failed");
    if (ours != theirs) fail("PNG writer", "not stb's bytes for a " + std::to_string(width) + "x" + std::to_string(height) + " image");
    int our_count = 0, their_count = 0;
    unsigned char* our_stream = codec_deflate_zlib(data, static_cast<int>(size), &our_count);
    unsigned char* their_stream = stb_deflate_zlib(data, static_cast<int>(size), &their_count);
    const bool same = our_stream && their_stream && our_count == their_count &&
                      std::memcmp(our_stream, their_stream, static_cast<size_t>(our_count)) == 0;
    std::free(our_stream);
    std::free(their_stream);
    if (!same) fail("zlib stream", "not stb's bytes for " + std::to_string(size) + " bytes");
    if (codec_crc32(data, static_cast<int>(size)) != stb_crc32(data, static_cast<int>(size)))
        fail("CRC-32", "not stb's value");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_png_writer(data, size);
    if (declared_pixels(data, size) > max_decoded_pixels || long_png_chunk(data, size))
        return -1;  // not added to the corpus
    check_inflates(data, size);
    check_jpeg_writer(data, size);

    // Recognise and decode, as the pipeline does, in memory.
    prediction p{detect_format(data, size), false, 0, 0, nullptr, nullptr};
    char reason[256] = "";
    heap_block pixels;
    if (p.format != FMT_NONE) {
        pixels = decode_image(data, static_cast<int64_t>(size), &p.width, &p.height, reason, sizeof reason);
        if (!pixels && !printable(reason)) fail("unprintable reason", reason);
        if (!pixels && !*reason) fail("empty reason", "");
    }
    p.decodes = pixels != nullptr;
    p.pixels = pixels.get();
    p.reason = reason;
    if (p.decodes && uint64_t{static_cast<uint32_t>(p.width)} * static_cast<uint32_t>(p.height) > max_adjusted_pixels)
        return 0;
    if (size == 0) return 0;  // an empty file only says "cannot read"

    // The same bytes as a file through the exported functions.
    FILE* f = std::fopen(g_in.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail("cannot write", g_in);
    const std::string png = g_dir + "/out.png", bmp = g_dir + "/out.bmp", jpg = g_dir + "/out.jpg";
    const char* in = g_in.c_str();
    check_call(g_brightness->name, g_brightness->run(in, bmp.c_str()), bmp, p);
    if (p.decodes) {
        check_call(g_contrast->name, g_contrast->run(in, jpg.c_str()), jpg, p);
        check_call(g_invert->name, g_invert->run(in, png.c_str()), png, p);
        const fixture::adjustment& other = *g_others[(size + data[size / 2]) % g_others.size()];
        const std::string& out = size % 3 == 0 ? png : size % 3 == 1 ? bmp : jpg;
        check_call(other.name, other.run(in, out.c_str()), out, p);
        check_carried(data, size, p);
    }
    return 0;
}
