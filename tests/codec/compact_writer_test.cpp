// SPDX-License-Identifier: MIT
// The compact writers: every file decodes to exactly the default file's
// pixels and is no larger, on a table of images (opaque, with alpha, grey,
// 1x1, odd sizes, noise, a photograph) at qualities on both sides of the
// 4:2:0 boundary; a JPEG's scans, the writer's own choice and a table of
// scripts that take every path of the progressive coder, decode to the
// default file's pixels with stb_image, with the library's reader and with
// libjpeg (Pillow, djpeg); an opaque image's PNG is RGB and its BMP 24
// bits; and the optimal Huffman tables are complete codes of at most 16
// bits that leave the all-ones code free, as cheap as Huffman's own where
// no code needs shortening.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <string>
#include <vector>

#include "codec/compact_writer.h"
#include "jpeg_oracle.h"

namespace {

using jpeg_oracle::append;
using jpeg_oracle::bytes;
using jpeg_oracle::decode_bytes;
using jpeg_oracle::image;
using pixtune::detail::jpeg_huffman_table;
using pixtune::detail::jpeg_optimal_table;

struct sample {
    std::string name;
    image img;
    bool opaque;
};

image opaque_of(image img) {
    for (size_t k = 3; k < img.pixels.size(); k += 4) img.pixels[k] = 255;
    return img;
}

std::vector<sample> samples() {
    using fixture::make;
    using fixture::rgba;
    const auto gradient = [](int x, int y) {
        return rgba{static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 5),
                    static_cast<unsigned char>((x + y) * 3), static_cast<unsigned char>(255 - x)};
    };
    std::vector<sample> s = {
        {"opaque gradient 40x24", opaque_of(make(40, 24, gradient)), true},
        {"gradient with alpha 40x24", make(40, 24, gradient), false},
        {"grey 37x29", make(37, 29, [](int x, int y) {
             const auto v = static_cast<unsigned char>(x * 6 + y * 2);
             return rgba{v, v, v, 255};
         }), true},
        {"1x1 opaque", make(1, 1, [](int, int) { return rgba{12, 200, 99, 255}; }), true},
        {"1x1 transparent", make(1, 1, [](int, int) { return rgba{12, 200, 99, 0}; }), false},
        {"one transparent pixel 17x9", make(17, 9, [](int x, int y) {
             return rgba{static_cast<unsigned char>(x * 15), static_cast<unsigned char>(y * 28), 77,
                         static_cast<unsigned char>(x == 16 && y == 8 ? 254 : 255)};
         }), false},
        {"noise 33x31", opaque_of(fixture::noise(33, 31, 7)), true},
        {"noise with alpha 19x45", fixture::noise(19, 45, 8), false},
    };
    const image photo = jpeg_oracle::decode_file(jpeg_oracle::photo_paths()[9]);  // TwoWings
    if (photo.width > 0)
        s.push_back({"photograph cropped 301x203", jpeg_oracle::crop(photo, 700, 500, 301, 203), true});
    return s;
}

using writer = int (*)(codec_write_fn*, void*, int, int, const unsigned char*);

bytes encoded(writer write, const image& img) {
    bytes out;
    if (!write(append, &out, img.width, img.height, img.pixels.data())) out.clear();
    return out;
}

TEST(CompactWriters, JpegDecodesToTheDefaultPixelsInNoMoreBytes) {
    for (const sample& s : samples()) {
        for (int quality : {92, 100, 91, 90, 75, 50, 5}) {
            const bytes normal = jpeg_oracle::written(s.img, quality);
            bytes compact;
            ASSERT_TRUE(pixtune::detail::write_compact_jpg(append, &compact, s.img.width, s.img.height,
                                                           s.img.pixels.data(), quality))
                << s.name;
            const image expected = decode_bytes(normal);
            ASSERT_GT(expected.width, 0) << s.name;
            EXPECT_TRUE(decode_bytes(compact) == expected) << s.name << " at quality " << quality;
            EXPECT_LE(compact.size(), normal.size()) << s.name << " at quality " << quality;
        }
    }
}

// The JPEG's frame marker: 0xC0 sequential, 0xC2 progressive.
int frame_marker(const bytes& f) {
    for (size_t pos = 2; pos + 4 <= f.size() && f[pos] == 0xFF;) {
        if (f[pos + 1] >= 0xC0 && f[pos + 1] <= 0xC2) return f[pos + 1];
        pos += 2 + (size_t{f[pos + 2]} << 8 | f[pos + 3]);
    }
    return 0;
}

// For each NAME.jpg in the directory beside NAME.default.jpg: "NAME
// differ" when libjpeg, through Pillow or djpeg, reads other pixels from
// the two, then "checked N".
const char* const libjpeg_check = R"(
import glob, os, shutil, subprocess, sys
from PIL import Image
djpeg = shutil.which("djpeg")
n = 0
for compact in sorted(glob.glob(os.path.join(sys.argv[1], "*.jpg"))):
    if compact.endswith(".default.jpg"):
        continue
    default = compact[:-4] + ".default.jpg"
    a, b = Image.open(default), Image.open(compact)
    same = a.size == b.size and a.tobytes() == b.tobytes()
    if djpeg:
        out = [subprocess.run([djpeg, "-pnm", f], capture_output=True, check=True).stdout for f in (default, compact)]
        same = same and out[0] == out[1]
    if not same:
        print(os.path.basename(compact), "differ")
    n += 1
print("checked", n)
)";

std::string libjpeg_verdict(const std::string& dir) {
    const std::string command = "/usr/bin/python3 -c '" + std::string(libjpeg_check) + "' " + dir + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

TEST(CompactWriters, JpegScansDecodeToTheDefaultPixelsWithEveryDecoder) {
    using pixtune::detail::jpeg_scan;
    using scans = std::vector<jpeg_scan>;
    const scans chosen;  // the writer's own choice
    const scans sequential = {{-1, 0, 63, 0, 0}};
    // Bands at 2 and 1 bits left, refined in an order unlike the first
    // scans', the DC coefficients' last bit sent between the refinements.
    const scans refined = {{-1, 0, 0, 0, 1}, {0, 1, 5, 0, 2},  {2, 1, 63, 0, 1},  {1, 1, 63, 0, 1},
                           {0, 6, 63, 0, 2}, {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0},  {2, 1, 63, 1, 0},
                           {1, 1, 63, 1, 0}, {0, 1, 63, 1, 0}};
    // Spectral selection alone, bands of one coefficient among them.
    const scans bands = {{-1, 0, 0, 0, 0}, {0, 1, 1, 0, 0}, {0, 2, 63, 0, 0}, {1, 1, 63, 0, 0},
                         {2, 1, 9, 0, 0},  {2, 10, 63, 0, 0}};
    // Three bits left everywhere, the DC coefficients' too.
    const scans deep = {{-1, 0, 0, 0, 3}, {0, 1, 63, 0, 3}, {1, 1, 8, 0, 0},   {1, 9, 63, 0, 2},
                        {2, 1, 2, 0, 1},  {2, 3, 63, 0, 1}, {-1, 0, 0, 3, 2},  {0, 1, 63, 3, 2},
                        {1, 9, 63, 2, 1}, {0, 1, 63, 2, 1}, {-1, 0, 0, 2, 1},  {1, 9, 63, 1, 0},
                        {2, 1, 63, 1, 0}, {0, 1, 63, 1, 0}, {-1, 0, 0, 1, 0}};
    const struct {
        const char* name;
        const scans& s;
    } scripts[] = {{"chosen", chosen}, {"sequential", sequential}, {"refined", refined}, {"bands", bands},
                   {"deep", deep}};

    std::vector<sample> images = samples();
    // Blocks alike, each with one large coefficient and nothing else: in
    // a refinement every block waits with one correction bit, more than a
    // run may hold back.
    const double pi = std::acos(-1.0);
    images.push_back({"cosine stripes 256x256", fixture::make(256, 256, [pi](int x, int) {
                          const auto v = static_cast<unsigned char>(128.0 + 100.0 * std::cos((2 * (x % 8) + 1) * pi / 16));
                          return fixture::rgba{v, v, v, 255};
                      }), true});
    // More empty blocks in a row than one end-of-band run may cover.
    images.push_back({"flat 1456x1456", fixture::make(1456, 1456, [](int, int) {
                          return fixture::rgba{90, 90, 90, 255};
                      }), true});
    fixture::temp_dir dir;
    int files = 0;
    for (const sample& im : images) {
        for (int quality : {100, 92, 75}) {  // 4:4:4, 4:4:4, 4:2:0
            const bytes normal = jpeg_oracle::written(im.img, quality);
            const image expected = decode_bytes(normal);
            ASSERT_GT(expected.width, 0) << im.name;
            for (const auto& script : scripts) {
                const std::string what = im.name + " at quality " + std::to_string(quality) + ", " + script.name;
                bytes compact;
                ASSERT_TRUE(pixtune::detail::write_jpg_scans(append, &compact, im.img.width, im.img.height,
                                                             im.img.pixels.data(), quality,
                                                             script.s.empty() ? nullptr : script.s.data(),
                                                             static_cast<int>(script.s.size())))
                    << what;
                if (!script.s.empty()) {
                    EXPECT_EQ(frame_marker(compact), script.s.size() > 1 ? 0xC2 : 0xC0) << what;
                }
                EXPECT_TRUE(decode_bytes(compact, stb_decode_rgba) == expected) << what;
                EXPECT_TRUE(decode_bytes(compact) == expected) << what;  // the library's reader
                if (script.s.empty()) {
                    EXPECT_LE(compact.size(), normal.size()) << what;
                }
                const std::string name = std::to_string(files++);
                fixture::write_bytes(dir.path(name + ".jpg"), compact);
                fixture::write_bytes(dir.path(name + ".default.jpg"), normal);
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_EQ(libjpeg_verdict(dir.root()), "checked " + std::to_string(files) + "\n");
}

TEST(CompactWriters, JpegIsProgressiveWhereThatIsSmaller) {
    // On a photograph the progressive scans are the smaller; on a single
    // pixel their headers outweigh what they save.
    const image photo = jpeg_oracle::decode_file(jpeg_oracle::photo_paths()[9]);  // TwoWings
    ASSERT_GT(photo.width, 0);
    const image one = fixture::make(1, 1, [](int, int) { return fixture::rgba{12, 200, 99, 255}; });
    const struct {
        const char* name;
        image img;
        int marker;
    } cases[] = {{"photograph cropped 1000x700", jpeg_oracle::crop(photo, 600, 400, 1000, 700), 0xC2},
                 {"1x1", one, 0xC0}};
    for (const auto& c : cases) {
        for (int quality : {92, 85}) {
            bytes compact;
            ASSERT_TRUE(pixtune::detail::write_compact_jpg(append, &compact, c.img.width, c.img.height,
                                                           c.img.pixels.data(), quality));
            EXPECT_EQ(frame_marker(compact), c.marker) << c.name << " at quality " << quality;
        }
    }
}

TEST(CompactWriters, PngIsRgbWhenOpaqueAndDecodesToTheDefaultPixels) {
    for (const sample& s : samples()) {
        const bytes normal = encoded(codec_write_png, s.img);
        const bytes compact = encoded(pixtune::detail::write_compact_png, s.img);
        ASSERT_GT(compact.size(), 33u) << s.name;
        EXPECT_EQ(compact[25], s.opaque ? 2 : 6) << s.name;  // the IHDR's colour type
        EXPECT_TRUE(decode_bytes(compact) == decode_bytes(normal)) << s.name;
        EXPECT_TRUE(decode_bytes(compact) == s.img) << s.name;
        EXPECT_LE(compact.size(), normal.size()) << s.name;
        if (s.opaque && s.img.width > 1) {
            EXPECT_LT(compact.size(), normal.size()) << s.name;
        }
    }
}

TEST(CompactWriters, BmpIs24BitsWhenOpaqueAndDecodesToTheDefaultPixels) {
    for (const sample& s : samples()) {
        const bytes normal = encoded(codec_write_bmp, s.img);
        const bytes compact = encoded(pixtune::detail::write_compact_bmp, s.img);
        ASSERT_GT(compact.size(), 30u) << s.name;
        EXPECT_EQ(compact[28], s.opaque ? 24 : 32) << s.name;  // bits per pixel
        EXPECT_TRUE(decode_bytes(compact) == s.img) << s.name;
        if (s.opaque) {
            EXPECT_LT(compact.size(), normal.size()) << s.name;
        } else {
            EXPECT_TRUE(compact == normal) << s.name;
        }
    }
}

// The cost of Huffman's own code for the frequencies, the reserved symbol
// (frequency 1) among them.
uint64_t huffman_cost(std::vector<uint64_t> frequencies) {
    frequencies.push_back(1);
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (uint64_t f : frequencies)
        if (f) q.push(f);
    uint64_t cost = 0;
    while (q.size() > 1) {
        const uint64_t a = q.top();
        q.pop();
        const uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

TEST(CompactWriters, OptimalTablesAreCompleteCodesOfAtMost16Bits) {
    std::vector<uint64_t> fibonacci(256, 0), powers(256, 0), equal(256, 1000), one(256, 0), skewed(256, 0);
    for (int k = 0, a = 1, b = 1; k < 30; ++k, b = a + b, a = b - a) fibonacci[k * 5] = static_cast<uint64_t>(a);
    for (int k = 0; k < 40; ++k) powers[k] = uint64_t{1} << k;
    one[77] = 12345;
    for (int k = 0; k < 162; ++k) skewed[k] = 1 + (k % 7 == 0 ? 100000 / (k + 1) : k % 3);
    const struct {
        const char* name;
        const std::vector<uint64_t>& frequencies;
        bool within_16_bits;  // Huffman's own code needs no shortening
    } cases[] = {{"fibonacci", fibonacci, false}, {"powers of two", powers, false}, {"equal", equal, true},
                 {"one symbol", one, true},       {"skewed", skewed, true}};
    for (const auto& c : cases) {
        jpeg_huffman_table t;
        jpeg_optimal_table(c.frequencies.data(), &t);
        int used = 0;
        for (uint64_t f : c.frequencies) used += f != 0;
        int counted = 0;
        uint64_t kraft = 0;  // in units of 2^-16
        for (int length = 1; length <= 16; ++length) {
            counted += t.counts[length - 1];
            kraft += uint64_t{t.counts[length - 1]} << (16 - length);
        }
        // Every symbol that occurs has a code, and only those.
        EXPECT_EQ(t.symbol_count, used) << c.name;
        EXPECT_EQ(counted, used) << c.name;
        std::vector<int> seen(256, 0);
        for (int k = 0; k < t.symbol_count; ++k) ++seen[t.symbols[k]];
        for (int s = 0; s < 256; ++s) EXPECT_EQ(seen[s], c.frequencies[s] ? 1 : 0) << c.name << " symbol " << s;
        // A prefix code with the all-ones code left out, and no room for
        // more: the missing part is the reserved code's.
        ASSERT_LT(kraft, uint64_t{1} << 16) << c.name;
        const uint64_t missing = (uint64_t{1} << 16) - kraft;
        EXPECT_EQ(missing & (missing - 1), 0u) << c.name;
        if (c.within_16_bits) {
            // As cheap as Huffman's own code, the reserved symbol counted.
            uint64_t cost = 0;
            for (int k = 0, length = 1, left = t.counts[0]; k < t.symbol_count; ++k) {
                while (left == 0) left = t.counts[length++];
                cost += c.frequencies[t.symbols[k]] * static_cast<uint64_t>(length);
                --left;
            }
            int reserved_length = 16;
            while ((uint64_t{1} << (16 - reserved_length)) != missing) --reserved_length;
            EXPECT_EQ(cost + static_cast<uint64_t>(reserved_length), huffman_cost(c.frequencies)) << c.name;
        }
    }
}

}  // namespace
