// SPDX-License-Identifier: MIT
#include "error.h"

#include <cstdarg>
#include <cstdio>

#include "pixtune.h"

namespace pixtune::detail {
namespace {

// Zero-filled at load, so it holds the empty string before any call.
char s_err[error_text_size];

// The redirection in force on this thread, or null.
thread_local const error_redirect* t_redirect = nullptr;

int set_err_list(err_kind kind, const char* format, va_list args) {
    char* text = s_err;
    if (const error_redirect* r = t_redirect) {
        text = r->message();
        *r->code() = static_cast<int>(kind);
    }
    std::vsnprintf(text, error_text_size, format, args);
    // One line, safe to print: a path or a decoder's reason may hold a
    // newline or a terminal escape, and the host prints this text as it is.
    for (char* p = text; *p; ++p) *p = printable_byte(*p);
    return 0;
}

}  // namespace

error_redirect::error_redirect(int* code, char* message) : code_(code), message_(message), outer_(t_redirect) {
    *code_ = 0;
    message_[0] = '\0';
    t_redirect = this;
}

error_redirect::~error_redirect() { t_redirect = outer_; }

int set_err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    set_err_list(err_kind::parameter, format, args);
    va_end(args);
    return 0;
}

int set_err_as(err_kind kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    set_err_list(kind, format, args);
    va_end(args);
    return 0;
}

void clear_err() {
    if (const error_redirect* r = t_redirect) {
        *r->code() = 0;
        r->message()[0] = '\0';
        return;
    }
    s_err[0] = '\0';
}

}  // namespace pixtune::detail

using pixtune::detail::clear_err;

extern "C" int pixtune_init(void) {
    clear_err();
    return 1;
}

extern "C" void pixtune_cleanup(void) { clear_err(); }

extern "C" const char* pixtune_last_error(void) { return pixtune::detail::s_err; }
