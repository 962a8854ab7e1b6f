// SPDX-License-Identifier: MIT
#include "error.h"

#include <cstdarg>
#include <cstdio>

#include "pixtune.h"

namespace pixtune::detail {
namespace {

// Zero-filled at load, so it holds the empty string before any call.
char s_err[512];

}  // namespace

int set_err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_err, sizeof s_err, format, args);
    va_end(args);
    // One line, safe to print: a path or a decoder's reason may hold a
    // newline or a terminal escape, and the host prints this text as it is.
    for (char* p = s_err; *p; ++p) *p = printable_byte(*p);
    return 0;
}

void clear_err() { s_err[0] = '\0'; }

}  // namespace pixtune::detail

using pixtune::detail::clear_err;

extern "C" int pixtune_init(void) {
    clear_err();
    return 1;
}

extern "C" void pixtune_cleanup(void) { clear_err(); }

extern "C" const char* pixtune_last_error(void) { return pixtune::detail::s_err; }
