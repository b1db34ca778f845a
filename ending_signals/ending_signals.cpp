// SPDX-License-Identifier: MIT
#include "ending_signals.h"

#include <signal.h>

#include <algorithm>

namespace ending_signals {

std::vector<int> all()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,   SIGUSR1, SIGUSR2,
                                SIGIO,   SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT};
    // SIGRTMIN is a call: the C library keeps the first few realtime signals for itself.
    for (int realtime = SIGRTMIN; realtime <= SIGRTMAX; ++realtime)
        signals.push_back(realtime);
    return signals;
}

void catch_all(void (*handler)(int), std::initializer_list<int> except)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : all())
        if (std::find(except.begin(), except.end(), signal) == except.end())
            sigaction(signal, &action, nullptr);
}

}  // namespace ending_signals
