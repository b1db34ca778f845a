// SPDX-License-Identifier: MIT
#include "ending_signals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Raised with its default action in a child of its own: whether the child died of it (a signal
// that stops the child counts as not ending it).
bool default_action_ends(int signal)
{
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit no_core {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        ::signal(signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(signal);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

std::vector<int> classic_signals()
{
    std::vector<int> signals;
    for (int signal = 1; signal <= SIGSYS; ++signal)
        signals.push_back(signal);
    return signals;
}

std::string name(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? abbreviation : "RTMIN+" + std::to_string(signal - SIGRTMIN);
}

// The list is what the kernel does, not what someone remembered: each signal whose default
// action ends the process is in it, each other one is not; SIGKILL cannot be caught and the
// faults must keep their action.
TEST(EndingSignals, AreTheCatchableOnesWhoseDefaultEndsTheProcess)
{
    const std::set<int> faults = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
    const std::vector<int> listed = ending_signals::all();
    const std::set<int> unique(listed.begin(), listed.end());
    EXPECT_EQ(unique.size(), listed.size()) << "a signal listed twice";
    for (int signal : classic_signals()) {
        const bool expected = signal != SIGKILL && !faults.count(signal) && default_action_ends(signal);
        EXPECT_EQ(unique.count(signal) == 1, expected) << name(signal);
    }
    // Every realtime signal ends a process by default. Not raised here: qemu-user cannot
    // deliver the last few of them to the program it runs.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        EXPECT_EQ(unique.count(signal), 1u) << name(signal);
}

volatile sig_atomic_t caught = 0;
extern "C" void note(int signal) { caught = signal; }

// The handler goes on every ending signal but the excepted ones, whose action stays, and
// without SA_RESTART.
TEST(EndingSignals, CatchAllLeavesTheExceptedOnesAlone)
{
    std::map<int, struct sigaction> saved;
    for (int signal : ending_signals::all())
        sigaction(signal, nullptr, &saved[signal]);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGXFSZ, SIG_DFL);

    ending_signals::catch_all(note, {SIGINT, SIGXFSZ});

    for (int signal : ending_signals::all()) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        if (signal == SIGINT) {
            EXPECT_EQ(now.sa_handler, SIG_IGN);
        } else if (signal == SIGXFSZ) {
            EXPECT_EQ(now.sa_handler, SIG_DFL);
        } else {
            EXPECT_EQ(now.sa_handler, note) << name(signal);
            EXPECT_EQ(now.sa_flags & SA_RESTART, 0) << name(signal);
        }
    }
    for (int signal : {SIGPWR, SIGRTMIN}) {
        raise(signal);
        EXPECT_EQ(caught, signal) << name(signal);
    }

    for (const auto& [signal, action] : saved)
        sigaction(signal, &action, nullptr);
}

}  // namespace
