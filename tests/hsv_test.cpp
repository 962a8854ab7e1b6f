// SPDX-License-Identifier: MIT
// The single-precision conversions between RGB bytes and hue, saturation and
// value, checked bit for bit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "hsv.h"

namespace {

using pixtune::detail::hsv_to_rgb;
using pixtune::detail::reduce_degrees;
using pixtune::detail::rgb_to_hsv;

struct to_hsv_case {
    int r, g, b;
    float h, s, v;
};

TEST(RgbToHsv, WorkedValues) {
    const to_hsv_case cases[] = {
        {255, 0, 0, 0.0f, 1.0f, 1.0f},
        {255, 255, 0, 0.166666672f, 1.0f, 1.0f},  // red and green tie: the red formula
        {0, 255, 0, 0.333333343f, 1.0f, 1.0f},
        {0, 255, 255, 0.5f, 1.0f, 1.0f},          // green and blue tie: the green formula
        {0, 0, 255, 0.666666687f, 1.0f, 1.0f},
        {255, 0, 255, 0.833333313f, 1.0f, 1.0f},  // red and blue tie: the red formula plus a turn
        {255, 128, 0, 0.0836601332f, 1.0f, 1.0f},
        {200, 100, 50, 0.0555555522f, 0.75f, 0.784313738f},
        {10, 20, 30, 0.583333313f, 0.666666627f, 0.117647059f},
        {128, 128, 128, 0.0f, 0.0f, 0.501960814f},
        {0, 0, 0, 0.0f, 0.0f, 0.0f},
        {255, 255, 255, 0.0f, 0.0f, 1.0f},
        {255, 0, 1, 0.99934644f, 1.0f, 1.0f},  // the largest hue of any byte triple
    };
    for (const to_hsv_case& c : cases) {
        float h = -1.0f, s = -1.0f, v = -1.0f;
        rgb_to_hsv(c.r, c.g, c.b, &h, &s, &v);
        SCOPED_TRACE(testing::Message() << "rgb " << c.r << ", " << c.g << ", " << c.b);
        EXPECT_EQ(h, c.h);  // exact: the nearest float, not merely close
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(v, c.v);
    }
}

struct to_rgb_case {
    float h, s, v;
    int r, g, b;
};

TEST(HsvToRgb, WorkedValues) {
    const to_rgb_case cases[] = {
        {-0.25f, 0.5f, 0.8f, 153, 102, 204},  // a negative hue wraps forward
        {1.25f, 1.0f, 1.0f, 128, 255, 0},     // more than a turn wraps back
        {0.75f, 1.0f, 1.0f, 128, 0, 255},
        {0.0f, 0.0f, 0.5f, 128, 128, 128},
        {0.5f, 1.5f, 1.0f, -127, 255, 255},  // saturation above 1: not clamped
    };
    for (const to_rgb_case& c : cases) {
        int r = 0, g = 0, b = 0;
        hsv_to_rgb(&r, &g, &b, c.h, c.s, c.v);
        SCOPED_TRACE(testing::Message() << "hsv " << c.h << ", " << c.s << ", " << c.v);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
}

TEST(HsvToRgb, WholeTurnsActAsHueZero) {
    int r0, g0, b0;
    hsv_to_rgb(&r0, &g0, &b0, 0.0f, 0.6f, 0.9f);
    // -1e-9 wraps to exactly 1.0, which must land in the first sector too.
    for (float h : {1.0f, 2.0f, -1.0f, -3.0f, -1e-9f, 7.0f}) {
        int r, g, b;
        hsv_to_rgb(&r, &g, &b, h, 0.6f, 0.9f);
        EXPECT_EQ(r, r0) << "hue " << h;
        EXPECT_EQ(g, g0) << "hue " << h;
        EXPECT_EQ(b, b0) << "hue " << h;
    }
    EXPECT_EQ(r0, 230);
    EXPECT_EQ(g0, 92);
    EXPECT_EQ(b0, 92);
}

// Every one of the 16,777,216 byte triples goes to HSV and back unchanged,
// and its HSV lies where the adjustments rely on it lying.
TEST(RgbHsvRoundTrip, EveryTripleComesBackExactly) {
    long long bad_round_trip = 0, bad_range = 0;
    char first_fault[160] = "";
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                float h, s, v;
                rgb_to_hsv(r, g, b, &h, &s, &v);
                const int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
                const int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
                const bool range_ok = h >= 0.0f && h < 1.0f && s >= 0.0f && s <= 1.0f &&
                                      (s == 0.0f) == (hi == lo) && (h == 0.0f || hi != lo) &&
                                      (s == 1.0f) == (lo == 0 && hi > 0);
                int r2, g2, b2;
                hsv_to_rgb(&r2, &g2, &b2, h, s, v);
                const bool same = r2 == r && g2 == g && b2 == b;
                if (!range_ok) ++bad_range;
                if (!same) ++bad_round_trip;
                if ((!range_ok || !same) && !first_fault[0]) {
                    std::snprintf(first_fault, sizeof first_fault,
                                  "(%d, %d, %d) -> h %.9g s %.9g v %.9g -> (%d, %d, %d)", r, g, b,
                                  static_cast<double>(h), static_cast<double>(s), static_cast<double>(v),
                                  r2, g2, b2);
                }
            }
        }
    }
    EXPECT_EQ(bad_round_trip, 0) << "first fault: " << first_fault;
    EXPECT_EQ(bad_range, 0) << "first fault: " << first_fault;
}

TEST(ReduceDegrees, LandsInOneTurnForEveryInt) {
    const struct {
        int degrees, reduced;
    } cases[] = {
        {0, 0},     {359, 359}, {360, 0},      {361, 1},     {-1, 359},         {-90, 270},
        {420, 60},  {-720, 0},  {-360, 0},     {720, 0},     {INT_MAX, 127},    {INT_MIN, 232},
        {INT_MIN + 1, 233},     {INT_MAX - 127, 0},          {-359, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(reduce_degrees(c.degrees), c.reduced) << c.degrees;
}

}  // namespace
