// SPDX-License-Identifier: MIT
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

// Paths go into messages as they are given; a newline or a terminal escape in
// one must not reach the host's screen or log. Bytes from 0x80 up (UTF-8) stay.
TEST(ErrorText, ControlBytesInAPathBecomeQuestionMarks) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::row({{1, 2, 3, 4}})));
    struct case_ {
        std::string name;
        std::string shown;
    };
    const case_ cases[] = {
        {"missing\nsecond line.png", "missing?second line.png"},
        {"\x1b[2Jclear.png", "?[2Jclear.png"},
        {"tab\there\rcr\x7f\x01.png", "tab?here?cr??.png"},
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},
    };
    for (const case_& c : cases) {
        const std::string missing = dir.path(c.name);
        ASSERT_EQ(pixtune_invert(missing.c_str(), dir.path("out.png").c_str()), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot read " + dir.path(c.shown));
        const std::string out = dir.path("no such dir/" + c.name);
        ASSERT_EQ(pixtune_brightness(in.c_str(), out.c_str(), 10), 0);
        EXPECT_EQ(std::string(pixtune_last_error()), "brightness: cannot write " + dir.path("no such dir/" + c.shown));
    }
}

// The cut at 511 bytes keeps the text a single line too.
TEST(ErrorText, ALongPathIsCutAndStaysOneLine) {
    const std::string path = std::string(300, 'a') + "\n" + std::string(300, 'b');
    ASSERT_EQ(pixtune_invert(path.c_str(), "out.png"), 0);
    const std::string text = pixtune_last_error();
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(text, ("invert: cannot read " + std::string(300, 'a') + "?" + std::string(300, 'b')).substr(0, 511));
}

}  // namespace
