/* SPDX-License-Identifier: MIT */
// Runs a program of ours as a separate process, the way a user or a script would, and
// captures what it prints. Used by the tests of every tool.
//
// When PRUSS_TEST_EMULATOR is set in the test's environment (for example
// cmake/qemu-armhf for the armhf build), its words are put in front
// of every command, so the same tests run foreign-architecture binaries.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pruss_test {

struct ProcessOptions {
    std::vector<std::string> env;  // "NAME=value" entries added to, or replacing, the test's own
    std::string cwd;               // working directory; empty keeps the test's
    std::chrono::milliseconds timeout{20000};  // from the start; then SIGKILL
};

struct ProcessResult {
    int exit_status = -1;  // -1 when the process did not exit normally
    int signal = 0;        // signal that ended it, 0 when it exited
    bool timed_out = false;
    std::string out;
    std::string err;
};

// argv as the helpers here start it: the PRUSS_TEST_EMULATOR words first. For a test that
// must start a program itself (its output on a file run_process cannot give it, say).
std::vector<std::string> command_words(const std::vector<std::string>& argv);
// The strings as a null-terminated array of pointers into them, for exec and posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// Starts argv, waits for it to end and returns what it printed.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A running process that a test talks to while it runs: waits on its output and sends it
// signals. Standard input is /dev/null. The destructor kills and reaps it if still running.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // True once standard output, from its start, contains `text` at least `count` times;
    // false when the process ends or `timeout` passes first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout,
                         size_t count = 1);
    void send_signal(int signal);
    // Closes the reading end of its standard output, as a reader that goes away would.
    void close_output();
    // Waits for the end (killing it at the options' timeout) and collects everything.
    ProcessResult wait();

    // True while it sleeps in a timed wait (usleep, nanosleep), as /proc/<pid>/wchan shows;
    // a signal sent then is certain to cut that wait short.
    bool in_timed_sleep() const;

    std::string out() const { return out_; }
    std::string err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    // Reads whatever is available, waiting at most until `deadline`; false at end of output.
    bool pump(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    std::string out_;
    std::string err_;
    bool reaped_ = false;
    ProcessResult result_;
};

// Polls `condition` every few milliseconds until it holds (true) or `timeout` passes (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Count of non-overlapping occurrences of `needle` in `haystack`.
size_t count_occurrences(const std::string& haystack, const std::string& needle);

}  // namespace pruss_test
