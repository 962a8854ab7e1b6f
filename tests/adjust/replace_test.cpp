// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fixture.h"
#include "pixtune.h"

namespace {

// Pixels around (200, 100, 50), each with its own alpha, and their distances.
const fixture::image around = fixture::row({
    {200, 100, 50, 255},  // 0
    {205, 103, 52, 128},  // 10
    {190, 100, 50, 7},    // 10
    {206, 103, 52, 0},    // 11
    {200, 100, 51, 90},   // 1
    {195, 105, 50, 91},   // 10, below and above
    {0, 0, 0, 92},        // 350
});

// Runs the shared row through one call that turns (200, 100, 50) into pure blue, so that only the
// tolerance differs between callers.
fixture::image replaced(int tolerance) {
    return fixture::through(around, [tolerance](const char* in, const char* out) {
        return pixtune_replace(in, out, 200, 100, 50, 0, 0, 255, tolerance);
    });
}

TEST(Replace, ToleranceIsTheLargestDistanceStillReplaced) {
    // Distance is the sum of the absolute channel differences: (205, 103, 52) gives 5 + 3 + 2 = 10
    // and is replaced, (206, 103, 52) gives 11 and stays. Pixel 5 is 5 below in red and 5 above in
    // green, which must add up to 10 and not cancel.
    const bool replaced_at_10[] = {true, true, true, false, true, true, false};
    const fixture::image out = replaced(10);
    ASSERT_EQ(out.width, around.width);
    for (int x = 0; x < around.width; ++x) {
        const fixture::rgba in = around.at(x, 0);
        // A replaced pixel takes the new colour but keeps its own alpha.
        const fixture::rgba want = replaced_at_10[x] ? fixture::rgba{0, 0, 255, in[3]} : in;
        EXPECT_EQ(out.at(x, 0), want) << "pixel " << x;
    }
}

TEST(Replace, ToleranceZeroReplacesExactMatchesOnly) {
    const fixture::image out = replaced(0);
    ASSERT_EQ(out.width, around.width);
    EXPECT_EQ(out.at(0, 0), (fixture::rgba{0, 0, 255, 255}));
    for (int x = 1; x < around.width; ++x) EXPECT_EQ(out.at(x, 0), around.at(x, 0)) << "pixel " << x;
}

TEST(Replace, EvenTheWidestToleranceLeavesFarColoursAlone) {
    // Distances 255 and 256 from black.
    const fixture::image input = fixture::row({{100, 100, 55, 10}, {100, 100, 56, 20}, {255, 255, 255, 30}});
    const fixture::image out = fixture::through(input, [](const char* in, const char* o) {
        // The new colour (1, 2, 3) differs from black, so a replacement shows.
        return pixtune_replace(in, o, 0, 0, 0, 1, 2, 3, 255);
    });
    ASSERT_EQ(out.width, 3);
    EXPECT_EQ(out.at(0, 0), (fixture::rgba{1, 2, 3, 10}));
    EXPECT_EQ(out.at(1, 0), input.at(1, 0));
    EXPECT_EQ(out.at(2, 0), input.at(2, 0));
}

class ReplaceChecks : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 255}}))); }
    int call(const std::array<int, 7>& v) {
        return pixtune_replace(in.c_str(), out.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    }
    // Takes v as source colour, new colour, tolerance. The directory listing also catches a
    // partial or temporary file left beside the input.
    void expect_refused(const std::array<int, 7>& v, const std::string& message) {
        EXPECT_EQ(call(v), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), message);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
    }
    // Must stay the first member: in and out are initialised from dir.path(), and members are
    // built in declaration order.
    fixture::temp_dir dir;
    std::string in = dir.path("in.png");
    std::string out = dir.path("out.png");
};

TEST_F(ReplaceChecks, AnyColourComponentOutsideAByteFailsFirst) {
    for (int position = 0; position < 6; ++position) {
        // The smallest int is written as a subtraction because 2147483648 does not fit an int
        // literal.
        for (int bad : {-1, 256, -2147483647 - 1}) {
            std::array<int, 7> v = {10, 20, 30, 40, 50, 60, 5};
            v[position] = bad;
            expect_refused(v, "replace: color components must be 0..255");
            v[6] = 256;  // the components are checked before the tolerance
            expect_refused(v, "replace: color components must be 0..255");
        }
    }
}

TEST_F(ReplaceChecks, ToleranceOutOfRangePrintsIt) {
    for (int bad : {256, -1, 2147483647}) {
        // The components sit on the ends of their own range, so the tolerance alone can cause the
        // refusal.
        expect_refused({255, 0, 255, 0, 255, 0, bad},
                       "replace: tolerance " + std::to_string(bad) + " out of range 0..255");
    }
}

TEST_F(ReplaceChecks, TheEndsOfEveryRangeAreAccepted) {
    // White at tolerance 0 does not match the input pixel, yet the call succeeds.
    EXPECT_EQ(call({255, 255, 255, 255, 255, 255, 0}), 1);
    // Writes to the same path as the call above, so the green pixel read below comes from this
    // call.
    EXPECT_EQ(call({0, 0, 0, 0, 255, 0, 255}), 1);  // (1, 2, 3) lies at distance 6
    EXPECT_STREQ(pixtune_last_error(), "");
    EXPECT_EQ(fixture::read_image(out).at(0, 0), (fixture::rgba{0, 255, 0, 255}));
}

}  // namespace
