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
// runs it: the input's metadata carried into a PNG and a JPEG, as stored
// and turned upright, each output decoding to the size the orientation
// gives and, for the PNG, to exactly the pixels of the same run without
// metadata and to the decoded input inverted and turned by the target's own
// code. What each output carries is read back by the target's own framing:
// a profile for RGB pixels, no Photoshop thumbnail, every Orientation entry
// 1 once turned upright, and the input's first one otherwise. A PNG or a
// JPEG decodes to the same pixels or reason through the library's decoders
// (zlib's inflate and the scanline reader, the JPEG reader) as through
// stb_image alone. Before all that, the input's bytes as an image's pixels
// and as data to compress: the PNG writer must give stb's own bytes. Any departure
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

#include "input_limits.h"
#include "../tests/support/adjustments.h"  // the tests' list; src/ has an adjustments.h of its own
#include "adjustments.h"
#include "chain.h"
#include "image_file.h"
#include "metadata.h"
#include "pixtune.h"
#include "stb_codec.h"

namespace {

using namespace pixtune::detail;

using namespace fuzz_input;

constexpr uint64_t max_adjusted_pixels = uint64_t{1} << 16;

std::string g_dir, g_in;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "pixtune_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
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
// decoded; fails on anything but a complete, decodable output. *file gets
// the output's bytes.
heap_block carried_output(const std::string& out, bool keep, bool upright, int32_t* w, int32_t* h,
                          std::vector<unsigned char>* file) {
    host_options host;
    host.keep_metadata = keep;
    host.auto_orient = upright;
    const chain_step step{wrap_invert, {}};
    if (run_steps("invert", g_in.c_str(), out.c_str(), &step, 1, &host) != 1)
        fail("a decodable input failed with its metadata", pixtune_last_error());
    int64_t size = 0;
    heap_block written = read_file(out.c_str(), &size);
    if (!written) fail("no output", out);
    file->assign(written.get(), written.get() + size);
    char reason[256];
    heap_block back = decode_image(written.get(), size, w, h, reason, sizeof reason);
    if (!back) fail("an output with metadata does not decode", reason);
    remove_if_there(out);
    check_directory("the metadata copier");
    return back;
}

// ---- what an output carries, read back by code of the target's own ----------

uint32_t read16(const unsigned char* p, bool big) { return big ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0]; }
uint32_t read32(const unsigned char* p, bool big) {
    return big ? be32(p) : le32(p);
}

struct carried_parts {
    std::vector<unsigned char> exif, icc, photoshop;
    bool icc_whole = true;
};

// The parts of an output the copier wrote (so well framed): a PNG's eXIf
// and inflated iCCP, a JPEG's EXIF, profile parts and Photoshop resources.
carried_parts parts_of(const std::vector<unsigned char>& f) {
    carried_parts parts;
    const size_t n = f.size();
    if (n > 8 && f[0] == 0x89) {
        for (size_t at = 8; at + 12 <= n;) {
            const uint32_t length = be32(&f[at]);
            if (length > n - at - 12) fail("an output chunk runs past the end", "");
            const unsigned char* type = &f[at + 4];
            const unsigned char* data = type + 4;
            if (std::memcmp(type, "eXIf", 4) == 0) parts.exif.assign(data, data + length);
            if (std::memcmp(type, "iCCP", 4) == 0) {
                const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(data, 0, length));
                if (!nul || nul + 2 > data + length) fail("an output iCCP does not frame", "");
                std::vector<unsigned char> profile(size_t{1} << 25);
                const int got = codec_inflate_zlib(nul + 2, static_cast<int>(data + length - nul - 2), profile.data(),
                                                   static_cast<int>(profile.size()));
                if (got < 0) fail("an output iCCP does not inflate", "");
                profile.resize(static_cast<size_t>(got));
                parts.icc = profile;
            }
            if (std::memcmp(type, "IDAT", 4) == 0) break;
            at += 12 + size_t{length};
        }
        return parts;
    }
    for (size_t at = 2; at + 4 <= n && f[at] == 0xFF && f[at + 1] != 0xDA;) {
        const size_t length = size_t{f[at + 2]} << 8 | f[at + 3];
        if (length < 2 || length > n - at - 2) fail("an output segment runs past the end", "");
        const unsigned char* payload = &f[at + 4];
        const size_t count = length - 2;
        if (f[at + 1] == 0xE1 && count >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0)
            parts.exif.assign(payload + 6, payload + count);
        if (f[at + 1] == 0xE2 && count >= 14 && std::memcmp(payload, "ICC_PROFILE\0", 12) == 0) {
            if (payload[12] != parts.icc.size() / 65519 + 1) parts.icc_whole = false;
            parts.icc.insert(parts.icc.end(), payload + 14, payload + count);
        }
        if (f[at + 1] == 0xED && count >= 14 && std::memcmp(payload, "Photoshop 3.0\0", 14) == 0)
            parts.photoshop.insert(parts.photoshop.end(), payload + 14, payload + count);
        at += 2 + length;
    }
    return parts;
}

// The values of the Orientation entries of an EXIF's first directory, 0 for
// an entry that is not one SHORT or LONG.
std::vector<uint32_t> orientations_in(const std::vector<unsigned char>& t) {
    std::vector<uint32_t> found;
    if (t.size() < 8) return found;
    const bool big = t[0] == 'M';
    const uint32_t ifd = read32(&t[4], big);
    if (ifd < 8 || ifd + 2 > t.size()) return found;
    const uint32_t entries = read16(&t[ifd], big);
    for (uint32_t k = 0; k < entries && ifd + 2 + 12 * (k + 1) <= t.size(); ++k) {
        const unsigned char* e = &t[ifd + 2 + 12 * k];
        if (read16(e, big) != 0x0112) continue;
        const uint32_t type = read16(e + 2, big);
        const bool number = (type == 3 || type == 4) && read32(e + 4, big) == 1;
        found.push_back(!number ? 0 : type == 3 ? read16(e + 8, big) : read32(e + 8, big));  // 0: no value a viewer takes
    }
    return found;
}

// The RGBA image turned clockwise by a quarter, and mirrored left to right.
std::vector<unsigned char> quarter_turn(const std::vector<unsigned char>& px, int32_t* w, int32_t* h) {
    std::vector<unsigned char> out(px.size());
    for (int32_t y = 0; y < *h; ++y)
        for (int32_t x = 0; x < *w; ++x)
            std::memcpy(&out[(size_t(x) * size_t(*h) + size_t(*h - 1 - y)) * 4], &px[(size_t(y) * size_t(*w) + size_t(x)) * 4], 4);
    std::swap(*w, *h);
    return out;
}
std::vector<unsigned char> mirrored(const std::vector<unsigned char>& px, int32_t w, int32_t h) {
    std::vector<unsigned char> out(px.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            std::memcpy(&out[(size_t(y) * size_t(w) + size_t(w - 1 - x)) * 4], &px[(size_t(y) * size_t(w) + size_t(x)) * 4], 4);
    return out;
}

// The stored pixels as EXIF orientation o shows them: 2, 4, 5 and 7 mirror
// first; then 3 and 4 take two quarter turns, 6 and 7 one, 5 and 8 three.
std::vector<unsigned char> shown_upright(std::vector<unsigned char> px, int orientation, int32_t* w, int32_t* h) {
    static const int turns[9] = {0, 0, 0, 2, 2, 3, 1, 1, 3};
    if (orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7) px = mirrored(px, *w, *h);
    for (int k = 0; k < turns[orientation]; ++k) px = quarter_turn(px, w, h);
    return px;
}

// What the output carries: a profile for RGB pixels, whole; no Photoshop
// thumbnail; every Orientation 1 once the pixels are upright, else the
// input's first.
void check_parts(const std::vector<unsigned char>& file, const metadata& m, bool upright, const char* what) {
    const carried_parts parts = parts_of(file);
    if (!parts.icc_whole) fail("a carried profile's parts are out of order", what);
    if (!parts.icc.empty() && (parts.icc.size() < 132 || std::memcmp(&parts.icc[16], "RGB ", 4) != 0))
        fail("a carried profile is not for RGB pixels", what);
    for (size_t at = 0; at + 12 <= parts.photoshop.size();) {
        if (std::memcmp(&parts.photoshop[at], "8BIM", 4) != 0) break;
        const uint32_t id = read16(&parts.photoshop[at + 4], true);
        if (id == 0x0409 || id == 0x040C) fail("a Photoshop thumbnail was carried", what);
        const size_t name = (size_t{parts.photoshop[at + 6]} + 2) / 2 * 2;
        if (at + 10 + name > parts.photoshop.size()) break;
        const size_t size = be32(&parts.photoshop[at + 6 + name]);
        at += 10 + name + size + size % 2;
    }
    const std::vector<uint32_t> found = orientations_in(parts.exif);
    for (size_t k = 0; k < found.size(); ++k) {
        if (upright && found[k] != 0 && found[k] != 1) fail("an Orientation was not set upright", what + (": " + std::to_string(found[k])));
        if (!upright && k == 0 && found[k] >= 1 && found[k] <= 8 && found[k] != static_cast<uint32_t>(m.orientation))
            fail("the first Orientation is not the one read", what);
    }
}

void check_carried(const uint8_t* data, size_t size, const prediction& p) {
    metadata m;
    collect_metadata(data, size, p.format, &m);
    const size_t pixel_bytes = size_t(p.width) * size_t(p.height) * 4;
    std::vector<unsigned char> inverted(p.pixels, p.pixels + pixel_bytes);
    for (size_t k = 0; k < pixel_bytes; ++k)
        if (k % 4 != 3) inverted[k] = static_cast<unsigned char>(255 - inverted[k]);
    for (const bool upright : {false, true}) {
        int32_t want_w = p.width, want_h = p.height;
        const std::vector<unsigned char> want =
            upright ? shown_upright(inverted, m.orientation, &want_w, &want_h) : inverted;
        int32_t w = 0, h = 0;
        std::vector<unsigned char> file;
        const std::string png = g_dir + "/carried.png", jpg = g_dir + "/carried.jpg";
        heap_block with = carried_output(png, true, upright, &w, &h, &file);
        if (w != want_w || h != want_h) fail("a PNG with metadata has another size", std::to_string(m.orientation));
        if (std::memcmp(with.get(), want.data(), pixel_bytes) != 0)
            fail("a PNG with metadata has other pixels", "orientation " + std::to_string(m.orientation));
        check_parts(file, m, upright, "the PNG");
        heap_block without = carried_output(png, false, upright, &w, &h, &file);
        if (std::memcmp(with.get(), without.get(), pixel_bytes) != 0) fail("metadata changed the pixels", png);
        if (p.width <= 65535 && p.height <= 65535) {
            carried_output(jpg, true, upright, &w, &h, &file);
            if (w != want_w || h != want_h) fail("a JPEG with metadata has another size", std::to_string(m.orientation));
            check_parts(file, m, upright, "the JPEG");
        }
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

// The library's decode against stb_image's alone: a PNG through zlib's
// inflate and the library's scanline reader, a baseline JPEG through the
// library's reader, must give the same pixels, or the same reason.
void check_decoders(const uint8_t* data, size_t size) {
    const bool png = size >= 8 && data[0] == 0x89, jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (!png && !jpeg) return;
    int w = 0, h = 0, stb_w = 0, stb_h = 0;
    const char *reason = nullptr, *stb_reason = nullptr;
    heap_block got(codec_decode_rgba(data, static_cast<int>(size), &w, &h, &reason));
    heap_block expected(stb_decode_rgba(data, static_cast<int>(size), &stb_w, &stb_h, &stb_reason));
    if (!got != !expected) fail("the decoders disagree on decoding", expected ? "stb decodes" : stb_reason);
    if (!got) {
        if (std::strcmp(reason ? reason : "", stb_reason ? stb_reason : "") != 0)
            fail("the decoders give other reasons", std::string(reason ? reason : "") + " / " +
                                                      (stb_reason ? stb_reason : ""));
        return;
    }
    if (w != stb_w || h != stb_h ||
        std::memcmp(got.get(), expected.get(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4) != 0)
        fail("the decoders give other pixels", std::to_string(w) + "x" + std::to_string(h));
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
    if (skipped(data, size)) return -1;  // not added to the corpus
    check_decoders(data, size);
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
