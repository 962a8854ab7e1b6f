// SPDX-License-Identifier: MIT
// A redirection sends its thread's messages, with their kind, to the
// caller's record and leaves the exports' process-wide text as it was;
// nested ones give way to the one before.
#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "pixtune.h"

namespace {

using namespace pixtune::detail;

TEST(ErrorRedirect, MessagesGoToTheRecordAndTheProcessTextStays) {
    set_err("brightness: cannot read %s", "a.png");
    int code = -1;
    char message[error_text_size] = "old";
    {
        error_redirect outer(&code, message);
        EXPECT_EQ(code, 0);
        EXPECT_STREQ(message, "");
        set_err_as(err_kind::read, "chain: cannot read %s", "b\npng");
        EXPECT_EQ(code, static_cast<int>(err_kind::read));
        EXPECT_STREQ(message, "chain: cannot read b?png");
        {
            int inner_code = -1;
            char inner[error_text_size];
            error_redirect nested(&inner_code, inner);
            set_err("gamma: %g out of range 0.1..5.0", 9.0);
            EXPECT_EQ(inner_code, static_cast<int>(err_kind::parameter));
            EXPECT_STREQ(inner, "gamma: 9 out of range 0.1..5.0");
            EXPECT_STREQ(message, "chain: cannot read b?png");
        }
        clear_err();
        EXPECT_EQ(code, 0);
        EXPECT_STREQ(message, "");
        EXPECT_STREQ(pixtune_last_error(), "brightness: cannot read a.png");
    }
    set_err("after");
    EXPECT_STREQ(pixtune_last_error(), "after");
    EXPECT_STREQ(message, "");
    clear_err();
}

}  // namespace
