// SPDX-License-Identifier: MIT
// The process-wide error text: one 512-byte buffer, filled by set_err,
// emptied by every successful call.
#pragma once

namespace pixtune::detail {

// Formats a new message into the error text, cut at 511 bytes; every byte
// below 0x20 and 0x7F becomes '?', so the text is always one printable line.
// Returns 0, the failure value of every operation, so that a failure is one
// statement: return set_err(...).
int set_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The one rule for text that is printed as a line: every byte below 0x20
// and 0x7F becomes '?' (a newline or a terminal escape in a path or in the
// decoder's reason must not reach the host's screen or log).
inline char printable_byte(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F ? '?' : c;
}

// Empties the error text.
void clear_err();

}  // namespace pixtune::detail
