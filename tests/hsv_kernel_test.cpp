// SPDX-License-Identifier: MIT
// The vector HSV kernels against the scalar passes, byte for byte: every
// one of the 16,777,216 RGB triples, on every instruction set this processor has, for
// the extremes of each adjustment's parameters and a few values between.
// The portable set, forced through force_kernels, is the reference: it is
// the code every result was defined by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hsv.h"
#include "image.h"
#include "kernels.h"
#include "passes.h"

namespace {

using pixtune::detail::kernel_set;
using pixtune::detail::rgba_image;

const char* set_name(kernel_set set) {
    switch (set) {
        case kernel_set::portable: return "portable";
        case kernel_set::sse2: return "sse2";
        case kernel_set::avx2: return "avx2";
        case kernel_set::neon: return "neon";
    }
    return "?";
}

// The vector sets this build and processor can run.
std::vector<kernel_set> vector_sets() {
    std::vector<kernel_set> sets;
    for (kernel_set set : {kernel_set::sse2, kernel_set::avx2, kernel_set::neon}) {
        if (pixtune::detail::kernels_available(set)) sets.push_back(set);
    }
    return sets;
}

// Forces a set for one scope.
class forced_set {
public:
    explicit forced_set(kernel_set set) { EXPECT_TRUE(pixtune::detail::force_kernels(set)) << set_name(set); }
    ~forced_set() { pixtune::detail::unforce_kernels(); }
    forced_set(const forced_set&) = delete;
    forced_set& operator=(const forced_set&) = delete;
};

// One adjustment with its parameters, as the pass functions take them.
struct pass_case {
    enum kind_type { saturation, hue, selective } kind;
    int value;  // saturation's value, hue's shift
    int center, sat_min, hue_range;
    int adjustments[6];
};

pass_case saturation_case(int value) { return {pass_case::saturation, value, 0, 0, 0, {}}; }
pass_case hue_case(int shift) { return {pass_case::hue, shift, 0, 0, 0, {}}; }
pass_case selective_case(int center, int sat_min, int hue_range, std::initializer_list<int> adj) {
    pass_case c{pass_case::selective, 0, center, sat_min, hue_range, {}};
    int k = 0;
    for (int a : adj) c.adjustments[k++] = a;
    return c;
}

std::string case_name(const pass_case& c) {
    auto number = [](int x) { return x < 0 ? "m" + std::to_string(-x) : std::to_string(x); };
    switch (c.kind) {
        case pass_case::saturation: return "saturation_" + number(c.value);
        case pass_case::hue: return "hue_" + number(c.value);
        case pass_case::selective: {
            std::string name = "selective_" + number(c.center) + "_" + number(c.sat_min) + "_" + number(c.hue_range);
            for (int a : c.adjustments) name += "_" + number(a);
            return name;
        }
    }
    return "?";
}

void PrintTo(const pass_case& c, std::ostream* os) { *os << case_name(c); }

void run_pass(const pass_case& c, unsigned char* pixels, uint64_t n) {
    rgba_image image{static_cast<int32_t>(n), 1, pixels};
    switch (c.kind) {
        case pass_case::saturation: pixtune::detail::saturation_pass(image, c.value); break;
        case pass_case::hue: pixtune::detail::hue_pass(image, c.value); break;
        case pass_case::selective:
            pixtune::detail::selective_pass(image, c.center, c.sat_min, c.hue_range, c.adjustments);
            break;
    }
}

// Every RGB triple once, R slowest, then five more so that the count is not a
// multiple of any vector width and the last, partial group is exercised too.
// Alpha varies with the colour, to show that no kernel touches it.
const std::vector<unsigned char>& every_triple() {
    static const std::vector<unsigned char> pixels = [] {
        const uint32_t count = (1u << 24) + 5;
        std::vector<unsigned char> p(static_cast<size_t>(count) * 4);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t rgb = k < (1u << 24) ? k : k * 2654435761u >> 8;
            p[4 * k + 0] = static_cast<unsigned char>(rgb >> 16);
            p[4 * k + 1] = static_cast<unsigned char>(rgb >> 8);
            p[4 * k + 2] = static_cast<unsigned char>(rgb);
            p[4 * k + 3] = static_cast<unsigned char>(rgb * 7u + (rgb >> 11));
        }
        return p;
    }();
    return pixels;
}

// The first pixel where two results differ, or "" when none does.
std::string first_difference(const std::vector<unsigned char>& input, const std::vector<unsigned char>& expected,
                             const std::vector<unsigned char>& got) {
    if (std::memcmp(expected.data(), got.data(), expected.size()) == 0) return "";
    for (size_t k = 0; k < expected.size(); k += 4) {
        if (std::memcmp(&expected[k], &got[k], 4) != 0) {
            char text[200];
            std::snprintf(text, sizeof text, "pixel %zu: (%d, %d, %d, %d) -> expected (%d, %d, %d, %d), got (%d, %d, %d, %d)",
                          k / 4, input[k], input[k + 1], input[k + 2], input[k + 3], expected[k], expected[k + 1],
                          expected[k + 2], expected[k + 3], got[k], got[k + 1], got[k + 2], got[k + 3]);
            return text;
        }
    }
    return "";
}

class HsvKernelExhaustive : public testing::TestWithParam<pass_case> {};

TEST_P(HsvKernelExhaustive, EveryTripleGivesTheScalarBytes) {
    const std::vector<kernel_set> sets = vector_sets();
    if (sets.empty()) GTEST_SKIP() << "no vector set on this machine";
    const std::vector<unsigned char>& input = every_triple();
    const uint64_t n = input.size() / 4;

    std::vector<unsigned char> expected = input;
    {
        forced_set portable(kernel_set::portable);
        run_pass(GetParam(), expected.data(), n);
    }
    ASSERT_NE(expected, input) << "the case changes nothing: it would show nothing";
    std::vector<unsigned char> got(input.size());
    for (kernel_set set : sets) {
        std::memcpy(got.data(), input.data(), input.size());
        {
            forced_set vector(set);
            run_pass(GetParam(), got.data(), n);
        }
        EXPECT_EQ(first_difference(input, expected, got), "") << set_name(set);
    }
}

// The extremes of each parameter and a few values between; selective's
// cases cover sat_min 0 (no fade), 1, a middle value, 99 and 100 (the fade
// without width), the narrowest and widest ranges, a centre that wraps, and
// shifts small enough that the rounding of half levels shows.
const pass_case normal_cases[] = {
    saturation_case(-99),
    saturation_case(-50),
    saturation_case(1),
    saturation_case(50),
    saturation_case(100),
    hue_case(1),
    hue_case(90),
    hue_case(180),
    hue_case(359),
    selective_case(0, 0, 30, {10, 0, 0, 0, 0, 0}),
    selective_case(20, 50, 10, {0, 0, 0, 0, 50, 50}),
    selective_case(200, 100, 180, {-100, -100, 100, 100, -37, 12}),
    selective_case(120, 1, 1, {100, 100, -100, -100, 55, -5}),
    selective_case(359, 99, 90, {-1, 0, 3, 0, -2, 1}),
    selective_case(300, 37, 45, {1, 0, -1, 0, 7, -3}),
};

std::string param_name(const testing::TestParamInfo<pass_case>& info) { return case_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Cases, HsvKernelExhaustive, testing::ValuesIn(normal_cases), param_name);

// The long sweep, not part of the normal run: every saturation value, every
// hue shift and a grid of selective parameters, some 1,100 cases. It exists
// only when PIXTUNE_HSV_SWEEP=1 is in the environment:
//   PIXTUNE_HSV_SWEEP=1 pixtune_internal_tests --gtest_filter='Sweep/*'
// (GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX split it between processes).
std::vector<pass_case> sweep_cases() {
    std::vector<pass_case> cases;
    const char* wanted = std::getenv("PIXTUNE_HSV_SWEEP");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) return cases;
    for (int value = -99; value <= 100; ++value) {
        if (value != 0) cases.push_back(saturation_case(value));
    }
    for (int shift = 1; shift < 360; ++shift) cases.push_back(hue_case(shift));
    const int adjustment_sets[][6] = {
        {10, 0, -20, 0, 30, 0}, {-100, -100, 100, 100, -1, 1}, {1, 0, 0, 2, -3, 0}, {49, 1, -51, 1, 99, -100}};
    int set = 0;
    for (int center = 0; center < 360; center += 29) {
        for (int sat_min : {0, 1, 13, 50, 77, 99, 100}) {
            for (int hue_range : {1, 7, 30, 90, 179, 180}) {
                const int* a = adjustment_sets[set++ % 4];
                cases.push_back(selective_case(center, sat_min, hue_range, {a[0], a[1], a[2], a[3], a[4], a[5]}));
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sweep, HsvKernelExhaustive, testing::ValuesIn(sweep_cases()), param_name);

// The bare conversions: rgb_to_hsv bit for bit (a -0.0 for a 0.0 would show)
// for every triple, and hsv_to_rgb of every triple's HSV.
TEST(HsvKernelRoundTrip, EveryTripleConvertsAsTheScalarFunctions) {
    const std::vector<kernel_set> sets = vector_sets();
    if (sets.empty()) GTEST_SKIP() << "no vector set on this machine";
    const std::vector<unsigned char>& input = every_triple();
    const size_t n = input.size() / 4;
    std::vector<float> h(n), s(n), v(n), vh(n), vs(n), vv(n);
    std::vector<int> r(n), g(n), b(n), vr(n), vg(n), vb(n);
    for (size_t k = 0; k < n; ++k) {
        pixtune::detail::rgb_to_hsv(input[4 * k], input[4 * k + 1], input[4 * k + 2], &h[k], &s[k], &v[k]);
        pixtune::detail::hsv_to_rgb(&r[k], &g[k], &b[k], h[k], s[k], v[k]);
    }
    for (kernel_set set : sets) {
        const forced_set vector(set);
        const pixtune::detail::kernel_table& kernels = *pixtune::detail::vector_kernels();
        kernels.to_hsv(input.data(), n, vh.data(), vs.data(), vv.data());
        kernels.to_rgb(h.data(), s.data(), v.data(), n, vr.data(), vg.data(), vb.data());
        size_t bad_hsv = 0, bad_rgb = 0, first = n;
        for (size_t k = 0; k < n; ++k) {
            const bool hsv_same = std::memcmp(&h[k], &vh[k], sizeof(float)) == 0 &&
                                  std::memcmp(&s[k], &vs[k], sizeof(float)) == 0 &&
                                  std::memcmp(&v[k], &vv[k], sizeof(float)) == 0;
            const bool rgb_same = r[k] == vr[k] && g[k] == vg[k] && b[k] == vb[k];
            bad_hsv += !hsv_same;
            bad_rgb += !rgb_same;
            if ((!hsv_same || !rgb_same) && first == n) first = k;
        }
        EXPECT_EQ(bad_hsv, 0u) << set_name(set) << ", first at pixel " << first;
        EXPECT_EQ(bad_rgb, 0u) << set_name(set) << ", first at pixel " << first;
    }
}

// Images of every length up to a few vector widths, between guard bytes:
// the partial last group changes its own pixels as the scalar pass does and
// nothing around them.
TEST(HsvKernelLengths, ShortImagesChangeOnlyTheirOwnPixels) {
    const std::vector<kernel_set> sets = vector_sets();
    if (sets.empty()) GTEST_SKIP() << "no vector set on this machine";
    std::mt19937 random(12);
    const pass_case cases[] = {saturation_case(60), hue_case(77), selective_case(0, 0, 180, {40, 0, -40, 0, 20, 0})};
    const size_t guard = 64;
    for (size_t n = 0; n <= 19; ++n) {
        std::vector<unsigned char> input(4 * n + 2 * guard);
        for (unsigned char& byte : input) byte = static_cast<unsigned char>(random());
        for (const pass_case& c : cases) {
            std::vector<unsigned char> expected = input;
            {
                forced_set portable(kernel_set::portable);
                run_pass(c, expected.data() + guard, n);
            }
            for (kernel_set set : sets) {
                std::vector<unsigned char> got = input;
                {
                    forced_set vector(set);
                    run_pass(c, got.data() + guard, n);
                }
                EXPECT_EQ(got, expected) << set_name(set) << ", " << case_name(c) << ", " << n << " pixels";
            }
        }
    }
}

// Hue drops fmod(x, 1) for x = turn + h, which lies in 0 <= x < 2: checked
// here for every float of that range, bit for bit, in eight slices of the
// bit patterns from +0 up to 2.0f (0x40000000) so that each test stays short.
class HsvKernelRemainder : public testing::TestWithParam<uint32_t> {};

TEST_P(HsvKernelRemainder, RemainderOfOneBelowTwoIsOneSubtraction) {
    const uint32_t slice = 0x08000000u;
    const uint32_t begin = GetParam() * slice, end = begin + slice;
    uint64_t bad = 0;
    uint32_t first = 0;
    for (uint32_t bits = begin; bits < end; ++bits) {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        const float reference = std::fmod(x, 1.0f);
        const float rewritten = x >= 1.0f ? x - 1.0f : x;
        if (std::memcmp(&reference, &rewritten, sizeof x) != 0) {
            if (bad++ == 0) first = bits;
        }
    }
    EXPECT_EQ(bad, 0u) << "first at bits 0x" << std::hex << first;
}

// Each slice by the bit patterns it covers: "bits_08000000_to_0FFFFFFF".
INSTANTIATE_TEST_SUITE_P(Slices, HsvKernelRemainder, testing::Range(0u, 8u),
                         [](const testing::TestParamInfo<uint32_t>& test) {
                             const uint32_t slice = 0x08000000u;
                             char name[40];
                             std::snprintf(name, sizeof name, "bits_%08X_to_%08X",
                                           static_cast<unsigned>(test.param * slice),
                                           static_cast<unsigned>(test.param * slice + slice - 1));
                             return std::string(name);
                         });

}  // namespace
