// SPDX-License-Identifier: MIT
// Steps over RGB pixels in memory (src/rgb_steps.h) give the bytes of the
// same steps over the image widened to RGBA with alpha 255: every
// adjustment alone, chains of each reach and of mixed ones, in place and
// not, on images smaller and larger than a block of the pixel route, on
// every kernel set.
#include "rgb_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "adjustments.h"
#include "kernel_sets.h"

namespace {

using namespace pixtune::detail;
using bytes = std::vector<unsigned char>;

const int curve_xs[] = {0, 64, 128, 192, 255}, curve_ys[] = {0, 48, 140, 210, 255};
const int three_xs[] = {0, 128, 255, 0, 100, 255, 0, 50, 255}, three_ys[] = {20, 100, 235, 0, 160, 255, 255, 80, 0};

// Typical parameters of every adjustment, by the library's name; a second
// set for some, where another branch of the pass is taken.
struct typical {
    const char* name;
    op_params params;
};

const typical typicals[] = {
    {"brightness", {{20}}},
    {"brightness", {{-65}}},
    {"contrast", {{-35}}},
    {"contrast", {{60}}},
    {"invert", {}},
    {"gamma", {{}, 1.8f}},
    {"levels", {{16, 235}, 0.8f}},
    {"auto_levels", {}},
    {"curves", {{}, 0.0f, {5, curve_xs, curve_ys, 0}}},
    {"curves", {{}, 0.0f, {3, three_xs, three_ys, 3}}},
    {"vignette", {{60, 50}}},
    {"grayscale", {}},
    {"sepia", {}},
    {"replace", {{200, 120, 40, 0, 0, 255, 200}}},
    {"white_balance", {{-30}}},
    {"colorize", {{255, 128, 0, 40}}},
    {"saturation", {{45}}},
    {"saturation", {{-100}}},
    {"hue", {{200}}},
    {"selective", {{30, 10, 60, 20, -10, 0, 0, 0, 30}}},
    {"color_balance", {{10, 0, -10, 0, 20, 0, -5, 0, 15}}},
};

chain_step step_of(const typical& t) {
    const adjustment_info* info = find_adjustment(t.name);
    EXPECT_NE(info, nullptr) << t.name;
    return {info ? info->op : nullptr, t.params};
}

// Noise with greys, blacks and whites among it, so that every branch of a
// pass (and auto-levels' stretch) has pixels.
bytes rgb_image(uint64_t pixels, uint64_t seed) {
    bytes rgb(pixels * 3);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 7;
    for (uint64_t k = 0; k < pixels; ++k) {
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        const uint64_t v = s * 0x2545F4914F6CDD1Dull;
        unsigned char* p = &rgb[3 * k];
        p[0] = static_cast<unsigned char>(v >> 40);
        p[1] = static_cast<unsigned char>(v >> 48);
        p[2] = static_cast<unsigned char>(v >> 56);
        if ((v & 15) == 0) p[1] = p[2] = p[0];  // a grey
        if ((v & 255) == 1) p[0] = p[1] = p[2] = 0;
        if ((v & 255) == 2) p[0] = p[1] = p[2] = 255;
    }
    // Levels squeezed into 10..240 in the first rows, so that auto-levels
    // stretches rather than finding every channel spanning 0..255.
    for (uint64_t k = 0; k < pixels / 2 * 3; ++k) rgb[k] = static_cast<unsigned char>(10 + rgb[k] * 230 / 255);
    return rgb;
}

// The RGBA route: widened with alpha 255, every step over the whole image,
// narrowed.
bytes rgba_route(const bytes& rgb, int32_t width, int32_t height, const std::vector<chain_step>& steps) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    bytes rgba(pixels * 4);
    for (uint64_t k = 0; k < pixels; ++k) {
        for (int c = 0; c < 3; ++c) rgba[4 * k + c] = rgb[3 * k + c];
        rgba[4 * k + 3] = 255;
    }
    rgba_image image{width, height, rgba.data()};
    for (const chain_step& s : steps) EXPECT_EQ(s.op(&image, s.params), 1);
    bytes out(pixels * 3);
    for (uint64_t k = 0; k < pixels; ++k)
        for (int c = 0; c < 3; ++c) out[3 * k + c] = rgba[4 * k + c];
    return out;
}

// Both ways, in place and not, against the RGBA route.
void expect_rgba_route(const std::vector<chain_step>& steps, int32_t width, int32_t height, uint64_t seed) {
    const bytes rgb = rgb_image(static_cast<uint64_t>(width) * static_cast<uint64_t>(height), seed);
    const bytes expected = rgba_route(rgb, width, height, steps);
    bytes out(rgb.size(), 0xA5);
    ASSERT_TRUE(run_steps_rgb(rgb.data(), out.data(), width, height, steps.data(), steps.size()));
    EXPECT_TRUE(out == expected) << "into another buffer";
    bytes in_place = rgb;
    ASSERT_TRUE(run_steps_rgb(in_place.data(), in_place.data(), width, height, steps.data(), steps.size()));
    EXPECT_TRUE(in_place == expected) << "in place";
}

// Smaller than a block, and larger (several blocks and a partial one, in a
// shape whose rows do not fit the blocks).
const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {37, 23}, {641, 157}};

TEST(RgbSteps, EveryAdjustmentGivesTheRgbaRoutesBytesOnEverySet) {
    std::set<std::string> covered;
    for (const fixture::named_set& set : fixture::machine_sets()) {
        SCOPED_TRACE(set.name);
        const fixture::forced scope(set.set);
        uint64_t seed = 1;
        for (const typical& t : typicals) {
            SCOPED_TRACE(t.name);
            covered.insert(t.name);
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
                expect_rgba_route({step_of(t)}, w, h, ++seed);
            }
        }
    }
    for (const adjustment_info& a : registry) EXPECT_EQ(covered.count(a.name), 1u) << a.name << " is not tried";
}

// Chains of tables alone (composed into one set), of pixel steps among
// tables, and with a step that needs the whole image, in every order.
TEST(RgbSteps, ChainsOfEveryReachGiveTheRgbaRoutesBytes) {
    const std::vector<std::vector<const char*>> chains = {
        {"brightness", "contrast", "curves", "invert", "gamma", "levels", "white_balance", "colorize",
         "color_balance"},
        {"levels", "saturation", "brightness", "hue", "selective", "curves"},
        {"grayscale", "contrast", "sepia", "replace"},
        {"saturation", "auto_levels", "brightness"},
        {"brightness", "vignette", "hue"},
    };
    uint64_t seed = 100;
    for (const auto& names : chains) {
        std::vector<chain_step> steps;
        std::string shown;
        for (const char* name : names) {
            for (const typical& t : typicals)
                if (std::string(t.name) == name) {
                    steps.push_back(step_of(t));
                    break;
                }
            shown += std::string(name) + " ";
        }
        SCOPED_TRACE(shown);
        for (const auto& [w, h] : sizes) expect_rgba_route(steps, w, h, ++seed);
    }
}

// Each adjustment's reach, as the route it takes depends on it: auto-levels
// (the whole image's levels) and vignette (each pixel's place) alone need
// the whole image; the pixel steps are the colour passes that mix the three
// channels; every other one is tables of one channel.
TEST(RgbSteps, EachAdjustmentHasItsReach) {
    const std::set<std::string> image = {"auto_levels", "vignette"};
    const std::set<std::string> pixel = {"grayscale", "sepia", "replace", "saturation", "hue", "selective"};
    for (const adjustment_info& a : registry) {
        const step_reach expected = image.count(a.name)   ? step_reach::image
                                    : pixel.count(a.name) ? step_reach::pixel
                                                          : step_reach::channel;
        EXPECT_EQ(static_cast<int>(reach_of(a.op)), static_cast<int>(expected)) << a.name;
    }
}

}  // namespace
