// SPDX-License-Identifier: MIT
// Whether this test program is built with AddressSanitizer or
// ThreadSanitizer (GCC says so by a macro, clang by __has_feature): tests
// whose large samples judge arithmetic rather than memory take fewer there,
// where every encode costs several times as much.
#pragma once

namespace fixture {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

}  // namespace fixture
