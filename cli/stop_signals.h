// SPDX-License-Identifier: MIT
// The signals whose default action ends the tool and that a user, a shell,
// a terminal or a limit may send it: the ones the tool catches to clean up
// (the private directory of '-') or to stop a batch as a whole. The others
// that end it (SIGKILL, SIGSEGV and the like) cannot be handled; a batch
// worker dies with its parent whatever ends it (PR_SET_PDEATHSIG).
#pragma once

#include <signal.h>

#include <cstddef>

namespace cli {

inline constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
inline constexpr size_t stop_signal_count = sizeof stop_signals / sizeof stop_signals[0];

}  // namespace cli
