/* SPDX-License-Identifier: MIT */
// The signals that would end a program unasked: every one whose default action ends the
// process and that a handler can catch (all but SIGKILL), less the faults a bug raises
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS): returning into the faulting code
// would only fault again. A program that holds something it must put back catches them all and
// leaves through its normal way out.
#pragma once

#include <initializer_list>
#include <vector>

namespace ending_signals {

// Including the realtime signals, and SIGPIPE and SIGXFSZ, which a program that would rather
// see the write fail ignores.
std::vector<int> all();

// Installs `handler` for every ending signal but those in `except` (the program's own), without
// SA_RESTART, so that a signal cuts a blocking read or sleep short.
void catch_all(void (*handler)(int), std::initializer_list<int> except = {});

}  // namespace ending_signals
