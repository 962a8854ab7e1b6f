// SPDX-License-Identifier: MIT
// The process-wide error text: one 512-byte buffer, filled by set_err,
// emptied by every successful call; or, for the calls of the memory API
// (include/pixtune_mem.h), the caller's own record for the call's thread.
#pragma once

namespace pixtune::detail {

// What kind of failure a message reports: pixtune_mem_error's codes.
enum class err_kind { argument = 1, read = 2, decode = 3, parameter = 4, write = 5, memory = 6 };

constexpr unsigned long error_text_size = 512;

// While one is alive, the messages of its thread go to its record, with
// their kind, instead of the process-wide text, which stays as it was: so
// a host's calls on many threads each keep their own message. Nested ones
// restore the one before.
class error_redirect {
public:
    error_redirect(int* code, char* message);  // message: error_text_size bytes
    ~error_redirect();
    error_redirect(const error_redirect&) = delete;
    error_redirect& operator=(const error_redirect&) = delete;
    int* code() const { return code_; }
    char* message() const { return message_; }

private:
    int* code_;
    char* message_;
    const error_redirect* outer_;
};

// Formats a new message into the error text, cut at 511 bytes; every byte
// below 0x20 and 0x7F becomes '?', so the text is always one printable line.
// Returns 0, the failure value of every operation, so that a failure is one
// statement: return set_err(...). Its kind is a refused parameter, what every
// adjustment reports; the sequence's own failures name theirs with set_err_as.
int set_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
int set_err_as(err_kind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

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
