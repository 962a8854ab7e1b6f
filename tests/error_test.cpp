// The error text: empty before any call, emptied by init, cleanup and every
// success, replaced (never appended to) by every failure.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "pixtune.h"

namespace {

TEST(ErrorText, IsEmptyBeforeAnyCall) {
    const char* text = pixtune_last_error();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

TEST(ErrorText, StaysAtOneAddress) {
    const char* first = pixtune_last_error();
    pixtune_invert(nullptr, "x.png");
    EXPECT_EQ(pixtune_last_error(), first);
    pixtune_init();
    EXPECT_EQ(pixtune_last_error(), first);
}

TEST(ErrorText, InitAndCleanupEmptyAPendingMessage) {
    ASSERT_EQ(pixtune_brightness(nullptr, "x.png", 0), 0);
    EXPECT_STREQ(pixtune_last_error(), "brightness: NULL input/output");
    EXPECT_STREQ(pixtune_last_error(), "brightness: NULL input/output");  // reading changes nothing
    EXPECT_EQ(pixtune_init(), 1);
    EXPECT_STREQ(pixtune_last_error(), "");
    EXPECT_EQ(pixtune_init(), 1);

    ASSERT_EQ(pixtune_contrast("x.png", nullptr, 0), 0);
    pixtune_cleanup();
    EXPECT_STREQ(pixtune_last_error(), "");
    pixtune_cleanup();
    EXPECT_STREQ(pixtune_last_error(), "");
}

TEST(ErrorText, SuccessEmptiesAndTheLastFailureWins) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 4}})));
    const std::string missing = dir.path("missing.png");

    ASSERT_EQ(pixtune_invert(missing.c_str(), out.c_str()), 0);
    EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot read " + missing);
    ASSERT_EQ(pixtune_invert(in.c_str(), out.c_str()), 1);
    EXPECT_STREQ(pixtune_last_error(), "");

    ASSERT_EQ(pixtune_brightness(missing.c_str(), out.c_str(), 0), 0);
    ASSERT_EQ(pixtune_contrast(in.c_str(), out.c_str(), 500), 0);
    EXPECT_STREQ(pixtune_last_error(), "contrast: value 500 out of range -100..+100");
}

}  // namespace
