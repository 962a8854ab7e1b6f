// The process-wide error text: one 512-byte buffer, filled by set_err,
// emptied by every successful call.
#pragma once

namespace pixtune::detail {

// Formats a new message into the error text, cut at 511 bytes; every byte
// below 0x20 and 0x7F becomes '?', so the text is always one printable line.
void set_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Empties the error text.
void clear_err();

}  // namespace pixtune::detail
