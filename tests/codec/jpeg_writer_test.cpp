// SPDX-License-Identifier: MIT
// The JPEG writer against its reference, stb_image_write's own writer
// (stb_write_jpg), byte for byte, on every kernel set this machine runs:
// every small size, every quality, the pixels that drive the coefficients to
// their extremes, real photographs and an image of the benchmark's size.
// A float operation out of the reference's order changes a coefficient in
// only a few blocks of a few images, mostly of real photographs, so those
// are here in full rather than as a token.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jpeg_oracle.h"
#include "kernel_sets.h"
#include "sanitizers.h"

namespace {

using namespace jpeg_oracle;
using pixtune::detail::kernel_set;

using fixture::forced;
using fixture::machine_sets;
using fixture::named_set;
using fixture::sanitized;

using fixture::make;
using fixture::noise;
using fixture::rgba;

image flat(int width, int height) {
    return make(width, height, [](int, int) { return rgba{200, 120, 40, 7}; });
}

image gradient(int width, int height) {
    return make(width, height, [](int x, int y) {
        return rgba{static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 5),
                    static_cast<unsigned char>((x + y) * 3), static_cast<unsigned char>(255 - x)};
    });
}

struct sample {
    std::string name;
    image img;
};

// The sets a comparison runs. The portable set is the reference itself:
// large samples leave it out, and on a machine without vector kernels have
// nothing to compare.
enum class with_portable { yes, no };

std::vector<named_set> compared_sets(with_portable portable) {
    std::vector<named_set> chosen;
    for (const named_set& s : machine_sets())
        if (s.set != kernel_set::portable || portable == with_portable::yes) chosen.push_back(s);
    return chosen;
}

// Compares every sample at every quality on every set; one failure line per
// differing encode.
void expect_reference_bytes(const std::vector<sample>& samples, const std::vector<int>& qualities,
                            with_portable portable = with_portable::yes) {
    const std::vector<named_set> chosen = compared_sets(portable);
    for (const sample& s : samples) {
        for (int quality : qualities) {
            const bytes expected = reference(s.img, quality);
            ASSERT_FALSE(expected.empty()) << s.name;
            for (const named_set& n : chosen) {
                forced f(n.set);
                EXPECT_TRUE(written(s.img, quality) == expected)
                    << s.name << " at quality " << quality << " with the " << n.name << " kernels";
            }
        }
    }
}

#define SKIP_WITHOUT_VECTOR_KERNELS()                                                           \
    if (compared_sets(with_portable::no).empty())                                               \
    GTEST_SKIP() << "no vector kernels on this machine: its writer is the reference itself"

// 90 takes the 4:2:0 scan, 91 and up 4:4:4; 92 is the library's default.
const std::vector<int> both_scans = {92, 90};

// Every size from 1x1 to 33x3 and its transpose: each edge case of a block
// or a 16x16 unit cut by the image's edge, where the last column and row are
// repeated; then sizes around the multiples of 8 and 16.
TEST(JpegWriter, EverySmallSizeGivesTheReferenceBytes) {
    std::vector<sample> samples;
    auto add = [&samples](int w, int h) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        samples.push_back({"noise " + size, noise(w, h, static_cast<unsigned>(w * 131 + h))});
        samples.push_back({"flat " + size, flat(w, h)});
        samples.push_back({"gradient " + size, gradient(w, h)});
    };
    for (int w = 1; w <= 33; ++w) {
        for (int h = 1; h <= 3; ++h) {
            add(w, h);
            if (w > 3) add(h, w);
        }
    }
    for (int w : {7, 8, 9, 15, 16, 17, 31, 32, 33}) {
        for (int h : {8, 16, 23, 40}) add(w, h);
    }
    expect_reference_bytes(samples, both_scans);
}

// Every quality, and those stb_image_write takes outside 1..100 (0 means
// 90; the sampling is chosen before the quality is clamped, so 101 and up
// are 4:4:4 at 100 and below 1 is 4:2:0 at 1).
TEST(JpegWriter, EveryQualityGivesTheReferenceBytes) {
    std::vector<int> qualities = {-7, 0, 101, 250};
    for (int q = 1; q <= 100; ++q) qualities.push_back(q);
    expect_reference_bytes({{"noise 37x21", noise(37, 21, 5u)}, {"gradient 45x30", gradient(45, 30)}}, qualities);
}

// The pixels that push coefficients to their largest: full-swing
// checkerboards (the highest frequencies in luma and in each chroma
// component), stripes, whole blocks alternating black and white (the
// largest DC steps), a lone spike; at the qualities of the finest and the
// coarsest steps.
TEST(JpegWriter, ExtremePixelsGiveTheReferenceBytes) {
    const rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
    const rgba blue{0, 0, 255, 255}, yellow{255, 255, 0, 255};
    const rgba red{255, 0, 0, 255}, cyan{0, 255, 255, 255};
    auto two = [](rgba a, rgba b, const std::function<bool(int, int)>& first) {
        return [a, b, first](int x, int y) { return first(x, y) ? a : b; };
    };
    auto checker = [](int x, int y) { return (x + y) % 2 == 0; };
    const std::vector<sample> samples = {
        {"black and white checkerboard", make(48, 40, two(black, white, checker))},
        {"blue and yellow checkerboard", make(48, 40, two(blue, yellow, checker))},
        {"red and cyan checkerboard", make(48, 40, two(red, cyan, checker))},
        {"columns", make(40, 24, two(black, white, [](int x, int) { return x % 2 == 0; }))},
        {"rows", make(24, 40, two(black, white, [](int, int y) { return y % 2 == 0; }))},
        {"blocks", make(64, 32, two(black, white, [](int x, int y) { return (x / 8 + y / 8) % 2 == 0; }))},
        {"units", make(64, 48, two(blue, yellow, [](int x, int y) { return (x / 16 + y / 16) % 2 == 0; }))},
        {"spike", make(16, 16, two(white, black, [](int x, int y) { return x == 5 && y == 3; }))},
        {"white", make(9, 9, [](int, int) { return rgba{255, 255, 255, 255}; })},
        {"black", make(9, 9, [](int, int) { return rgba{0, 0, 0, 0}; })},
    };
    expect_reference_bytes(samples, {100, 99, 92, 91, 90, 75, 50, 10, 1});
}

// Noise at the finest steps, where the coefficients are largest next to
// their steps: an operation out of order moves one across a rounding
// boundary here more often than anywhere else but in photographs.
TEST(JpegWriter, NoiseAtTheFinestStepsGivesTheReferenceBytes) {
    SKIP_WITHOUT_VECTOR_KERNELS();
    expect_reference_bytes({{"noise 256x256", noise(256, 256, 0x9E3779B9u)}}, {100, 99}, with_portable::no);
}

// Real photographs, mate-backgrounds' nature set, whole. A float operation
// out of the reference's order shows in only a few of them, at a few
// qualities; the qualities here are those at which the sweep
// (tests/codec/jpeg_sweep.cpp, every photograph at every quality) saw each
// fault planted in the transform: 100 (the finest steps, where the DCT's
// products re-associated show) on every photograph; for the 4:2:0 scan the
// photographs and qualities where a chroma average summed in another order
// shows; and 92, the library's default, on those.
//
// The sanitizer builds look for memory errors and undefined behaviour, not
// for the order of float operations, which the same flags make the same
// there: they take two of the photographs, each encode costing them three
// times as much.
TEST(JpegWriter, PhotographsGiveTheReferenceBytes) {
    SKIP_WITHOUT_VECTOR_KERNELS();
    const std::vector<std::string> paths = photo_paths();
    std::vector<int> chosen = {4, 5};  // Garden, GreenMeadow
    if (!sanitized)
        for (int k = 0; k < static_cast<int>(paths.size()); ++k)
            if (k != 4 && k != 5) chosen.push_back(k);
    std::vector<sample> whole(paths.size());
    for (int k : chosen) {
        whole[k] = {paths[k], decode_file(paths[k])};
        if (whole[k].img.width == 0) GTEST_SKIP() << "no " << paths[k] << " (Debian: mate-backgrounds)";
    }
    const struct {
        int photo;
        int quality;
    } subsampled[] = {{4, 72}, {6, 73}, {2, 81}, {5, 80}};  // Garden, LadyBird, Dune, GreenMeadow
    for (int k : chosen) {
        expect_reference_bytes({whole[k]}, {100}, with_portable::no);
        for (const auto& c : subsampled)
            if (c.photo == k) expect_reference_bytes({whole[k]}, {c.quality, 92}, with_portable::no);
        const int w = 301, h = 203;  // neither a multiple of 8
        const image& img = whole[k].img;
        expect_reference_bytes({{paths[k] + " cropped", crop(img, (img.width - w) / 2, (img.height - h) / 3, w, h)}},
                               {97, 85, 50, 5}, with_portable::no);
    }
}

// The benchmark's size, 4000x3000, from the middle of a photograph scaled
// up (nearest pixel): 3000 rows end in half a 16-row unit.
TEST(JpegWriter, TheBenchmarkSizeGivesTheReferenceBytes) {
    SKIP_WITHOUT_VECTOR_KERNELS();
    const image photo = decode_file(photo_paths()[9]);  // TwoWings, as the benchmark's
    if (photo.width == 0) GTEST_SKIP() << "no photograph " << photo_paths()[9] << " (Debian: mate-backgrounds)";
    const int crop_w = photo.height * 4 / 3, crop_h = photo.height;
    const int x0 = (photo.width - crop_w) / 2;
    const image big =
        make(4000, 3000, [&](int x, int y) { return photo.at(x0 + x * crop_w / 4000, y * crop_h / 3000); });
    expect_reference_bytes({{"4000x3000", big}}, both_scans, with_portable::no);
}

// The bytes go to the write function in large pieces: a small file in one
// call, a large one in pieces of at least 12 KiB but the last.
struct pieces {
    std::vector<size_t> sizes;
    static void count(void* context, void*, int size) {
        static_cast<pieces*>(context)->sizes.push_back(static_cast<size_t>(size));
    }
};

TEST(JpegWriter, HandsTheFileOverInLargePieces) {
    for (const named_set& n : compared_sets(with_portable::no)) {  // the reference writes a byte at a time
        forced f(n.set);
        const image small = gradient(40, 30);
        pieces one;
        ASSERT_EQ(codec_write_jpg(pieces::count, &one, small.width, small.height, small.pixels.data(), 92), 1);
        EXPECT_EQ(one.sizes.size(), 1u) << n.name;
        const image large = noise(640, 480, 3u);
        pieces many;
        ASSERT_EQ(codec_write_jpg(pieces::count, &many, large.width, large.height, large.pixels.data(), 92), 1);
        ASSERT_GT(many.sizes.size(), 1u);
        for (size_t k = 0; k + 1 < many.sizes.size(); ++k) EXPECT_GE(many.sizes[k], size_t{12} << 10) << n.name;
    }
}

// The writer allocates nothing: with every allocation of the codecs failing
// it still writes the reference's bytes (the reference allocates nothing
// either).
TEST(JpegWriter, AllocatesNothing) {
    const image img = noise(70, 50, 11u);
    for (int quality : both_scans) {
        const bytes expected = reference(img, quality);
        for (const named_set& n : machine_sets()) {
            forced f(n.set);
            codec_fail_allocations_after(0);
            const bytes got = written(img, quality);
            codec_fail_allocations_after(-1);
            EXPECT_TRUE(got == expected) << n.name << " at quality " << quality;
        }
    }
}

// What the reference refuses, the writer refuses: no pixels, a side of 0.
TEST(JpegWriter, RefusesWhatTheReferenceRefuses) {
    const image img = gradient(4, 4);
    for (const named_set& n : machine_sets()) {
        forced f(n.set);
        bytes out;
        EXPECT_EQ(codec_write_jpg(append, &out, 0, 4, img.pixels.data(), 92), 0) << n.name;
        EXPECT_EQ(codec_write_jpg(append, &out, 4, 0, img.pixels.data(), 92), 0) << n.name;
        EXPECT_EQ(codec_write_jpg(append, &out, 4, 4, nullptr, 92), 0) << n.name;
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
