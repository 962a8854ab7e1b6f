// SPDX-License-Identifier: MIT
// The system's reason behind the library's "cannot read" and "cannot
// write", for the tool to add to the library's own message.
#ifndef PIXTUNE_CLI_SYSTEM_REASON_H
#define PIXTUNE_CLI_SYSTEM_REASON_H

#include <string>

namespace cli {

// errno as it stood right after a failed call, to be read by
// with_system_reason; errno is cleared before the call.
class call_errno {
public:
    call_errno();
    void taken();  // right after the call
    int value() const { return value_; }

private:
    int value_ = 0;
};

// The errno behind message (the library's, for a call that read `in` and
// wrote `out`) when it is that call's "cannot read IN" or "cannot write
// OUT" and the system gives a reason; 0 for any other message.
int system_errno(const std::string& message, const std::string& in, const std::string& out,
                 const call_errno& after_call);

// message with ": REASON" added, the text of system_errno's answer, unless
// it is 0: "invert: cannot read a.png: No such file or directory". Any
// other message comes back as it is.
std::string with_system_reason(const std::string& message, const std::string& in, const std::string& out,
                               const call_errno& after_call);
// The same, for system_errno's answer already had.
std::string with_system_reason(const std::string& message, int error);

// The reasons themselves: what the system says now about reading in or
// writing out, or 0 when it finds nothing wrong.
int read_errno(const std::string& in);
int write_errno(const std::string& out, int after_call);

}  // namespace cli

#endif
