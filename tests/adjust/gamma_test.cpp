// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "fixture.h"
#include "levels.h"
#include "pixtune.h"

namespace {

// Checks pixtune_gamma, mostly through level maps made by gamma_maps(). Hand-worked values pin
// single levels, a sweep compares four whole tables with the power law computed in double
// precision, and the last tests fix the accepted range of 0.1 to 5.0 with both ends included.
// Refused values must leave an exact message and no output.
fixture::level_maps gamma_maps(float gamma) {
    return fixture::map_levels([=](const char* in, const char* out) { return pixtune_gamma(in, out, gamma); });
}

// The results follow 255 * (level / 255) ^ (1 / gamma), so a gamma above 1 brightens: 2 takes 64
// to 127.75, hence 128, and 0.5 takes 128 to 64.25, hence 64.
struct gamma_case {
    float gamma;
    int level;
    int expected;
};

void PrintTo(const gamma_case& c, std::ostream* os) {
    *os << "gamma " << c.gamma << ": level " << c.level << " -> " << c.expected;
}

// 0.5 as "0p5": a test name holds only letters, digits and '_'.
std::string number_name(float value) {
    char text[32];
    // %g drops trailing zeros, so 2.0f gives "2". Only the dot is replaced afterwards, so the
    // table's values must print as plain positive decimals.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    std::string name(text);
    for (char& ch : name) {
        if (ch == '.') ch = 'p';
    }
    return name;
}

class GammaMapping : public testing::TestWithParam<gamma_case> {};

TEST_P(GammaMapping, MapsEveryChannelAlike) {
    const gamma_case c = GetParam();
    const auto maps = gamma_maps(c.gamma);
    // Red, green and blue are looked up separately, so a table applied to only some of the
    // channels fails.
    EXPECT_EQ(maps.red[c.level], c.expected);
    EXPECT_EQ(maps.green[c.level], c.expected);
    EXPECT_EQ(maps.blue[c.level], c.expected);
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, GammaMapping,
                         testing::Values(gamma_case{2.0f, 0, 0}, gamma_case{2.0f, 1, 16}, gamma_case{2.0f, 16, 64},
                                         gamma_case{2.0f, 64, 128}, gamma_case{2.0f, 128, 181},
                                         gamma_case{2.0f, 192, 221}, gamma_case{2.0f, 255, 255},
                                         gamma_case{0.5f, 0, 0}, gamma_case{0.5f, 16, 1}, gamma_case{0.5f, 64, 16},
                                         gamma_case{0.5f, 128, 64}, gamma_case{0.5f, 192, 145},
                                         gamma_case{0.5f, 255, 255}),
                         [](const testing::TestParamInfo<gamma_case>& test) {
                             return "gamma_" + number_name(test.param.gamma) + "_level_" +
                                    std::to_string(test.param.level);
                         });

// The exponent is 1 here, so rounding errors on the way through the table must not shift a level.
TEST(Gamma, OneLeavesEveryLevelUnchanged) {
    const auto maps = gamma_maps(1.0f);
    for (int level = 0; level < 256; ++level) {
        EXPECT_EQ(maps.red[level], level);
        EXPECT_EQ(maps.green[level], level);
        EXPECT_EQ(maps.blue[level], level);
    }
}

// Every entry against the exact power law. An entry whose exact value lies
// within a hair of a half may round either way with another maths library,
// so those are only held to the two neighbours.
TEST(Gamma, WholeTableFollowsThePowerLaw) {
    for (float gamma : {0.1f, 0.45f, 2.2f, 5.0f}) {
        const auto maps = gamma_maps(gamma);
        for (int level = 0; level < 256; ++level) {
            // Gamma is widened from the same float the call receives, so the rounding of 0.1f or
            // 2.2f does not count as a difference. Gamma 2.2 at level 128 gives about 186.4: below
            // is 186 and the expected entry is 186.
            const double exact = std::pow(level / 255.0, 1.0 / static_cast<double>(gamma)) * 255.0;
            const double below = std::floor(exact);
            const int got = maps.red[level];
            if (std::fabs(exact - below - 0.5) < 1e-3)
                EXPECT_TRUE(got == below || got == below + 1) << "gamma " << gamma << " level " << level;
            else
                EXPECT_EQ(got, static_cast<int>(std::floor(exact + 0.5))) << "gamma " << gamma << " level " << level;
            EXPECT_EQ(maps.green[level], got);
            EXPECT_EQ(maps.blue[level], got);
            // The table must never fall as the level rises. Level 0 has no predecessor to compare
            // with.
            if (level > 0) {
                EXPECT_GE(got, maps.red[level - 1]) << "gamma " << gamma << " level " << level;
            }
        }
    }
}

TEST(Gamma, TheEndsOfTheRangeAreAccepted) {
    for (float gamma : {0.1f, 5.0f}) {
        const auto maps = gamma_maps(gamma);
        EXPECT_EQ(maps.red[0], 0);
        EXPECT_EQ(maps.red[255], 255);
    }
}

struct bad_gamma {
    float gamma;
    // The number as the message shows it, which can be shorter than the value: the float just
    // above 5 appears as "5".
    const char* printed;
};

TEST(Gamma, OutOfRangeAfterDecodeWritesNothing) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}})));
    const float inf = std::numeric_limits<float>::infinity();
    // NaN compares false with both limits, so it is refused only if the check is written with that
    // in mind; the infinities test the open ends.
    const bad_gamma cases[] = {
        {0.09f, "0.09"}, {5.01f, "5.01"}, {0.0f, "0"}, {-1.0f, "-1"}, {0.05f, "0.05"}, {6.0f, "6"},
        {std::nanf(""), "nan"}, {inf, "inf"}, {-inf, "-inf"},
        // just outside the ends: the checks are against the float constants
        {std::nextafter(0.1f, 0.0f), "0.1"}, {std::nextafter(5.0f, 6.0f), "5"},
    };
    for (const bad_gamma& c : cases) {
        EXPECT_EQ(pixtune_gamma(in.c_str(), out.c_str(), c.gamma), 0) << c.printed;
        EXPECT_EQ(std::string(pixtune_last_error()), std::string("gamma: ") + c.printed + " out of range 0.1..5.0");
        // The output path is shared by the whole loop, so a file written by one case would also
        // fail the later ones.
        EXPECT_FALSE(fixture::exists(out));
    }
}

}  // namespace
