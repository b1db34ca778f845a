// SPDX-License-Identifier: MIT
#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

using namespace std::chrono_literals;
using pruss_test::Process;
using pruss_test::ProcessOptions;
using pruss_test::run_process;

// The tools' tests trust these properties of the runner; a fault here would hide theirs.

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
    // Text on both streams shows that they are kept apart, and the missing newline after err that
    // nothing is added to the capture.
    auto r = run_process({"/bin/sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err");
}

TEST(RunProcess, AppliesEnvironmentAndWorkingDirectory) {
    ProcessOptions options;
    // The first entry adds a variable; HOME, normally set already, checks replacement.
    options.env = {"PRUSS_PROCESS_TEST=value", "HOME=/nonexistent"};
    options.cwd = "/";
    auto r = run_process({"/bin/sh", "-c", "echo \"$PRUSS_PROCESS_TEST $HOME $(pwd)\""}, options);
    EXPECT_EQ(r.out, "value /nonexistent /\n");
}

TEST(RunProcess, KillsAProcessThatOutlivesItsTimeout) {
    ProcessOptions options;
    options.timeout = 300ms;
    auto r = run_process({"/bin/sleep", "30"}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(RunProcess, ReportsAMissingProgramAs127) {
    // The exec fails in the child after the fork, so the constructor does not throw and the
    // failure arrives as an exit status.
    EXPECT_EQ(run_process({"/nonexistent/program"}).exit_status, 127);
}

TEST(Process, SignalReachesChildEvenWhenTheTestIgnoresIt) {
    struct sigaction ignore {}, previous {};
    // An ignored signal stays ignored across fork and exec, so without the reset in the child the
    // sleep would run on until the timeout.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    // exec puts sleep in the shell's place under the same pid, so the signal reaches it directly.
    Process p({"/bin/sh", "-c", "echo ready; exec sleep 30"});
    sigaction(SIGINT, &previous, nullptr);

    // Seeing the text proves that the child is past its signal setup.
    ASSERT_TRUE(p.wait_for_output("ready\n", 5s));
    p.send_signal(SIGINT);
    auto r = p.wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGINT);
}

TEST(Process, WaitsForRepeatedOutput) {
    Process p({"/bin/sh", "-c", "for i in 1 2 3; do echo tick; done"});
    EXPECT_TRUE(p.wait_for_output("tick\n", 5s, 3));
    // Only three ticks are ever printed, so this returns false at the end of output, normally well
    // before the second is up.
    EXPECT_FALSE(p.wait_for_output("tick\n", 1s, 4));
    EXPECT_EQ(p.wait().exit_status, 0);
}
