// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <map>
#include <sstream>
#include <stdexcept>

// Runs a program as a child process and gathers what it prints through two pipes. The constructor
// builds the arguments and environment, forks and execs; from then on `pump` does the reading,
// driven by both `wait_for_output` and `wait`, and appends to `out_` and `err_`. `deadline_`,
// fixed at the start, bounds both of them. A descriptor of -1 marks a stream that is finished, and
// `reaped_` marks a pid that must no longer be signalled or waited for.
extern char** environ;

namespace pruss_test {
namespace {

// Splits at white space with no regard for quotes: "emu -L /lib" gives three words. An unset or
// blank variable gives none, which leaves the command as it is.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    if (const char* emulator = std::getenv("PRUSS_TEST_EMULATOR")) {
        std::istringstream in(emulator);
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

// Keyed by name, so an entry in `extra` replaces the inherited one: HOME=/root and then HOME=/tmp
// leaves just HOME=/tmp. An entry without '=' is its own key.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        entries[entry.substr(0, entry.find('='))] = entry;
    }
    for (const auto& entry : extra) entries[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> merged;
    for (auto& kv : entries) merged.push_back(kv.second);
    return merged;
}

// Reads errno, so call it right after the failed call, before another one can overwrite it.
void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::string> command_words(const std::vector<std::string>& argv) {
    std::vector<std::string> words = emulator_words();
    words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

// The pointers hold only as long as `strings` lives and is not changed.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The condition is tested before the clock, so it is tried at least once, even with a zero
// timeout, and once more after the last sleep.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

size_t count_occurrences(const std::string& haystack, const std::string& needle) {
    // An empty needle is found without moving forward, so the loop below would not end.
    if (needle.empty()) return 0;
    size_t count = 0;
    // The search goes on behind the match: "aaaa" holds "aa" twice, not three times.
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::vector<std::string> command = command_words(argv);
    std::vector<std::string> environment = merged_environment(options.env);
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<char*> c_argv = c_strings(command);
    std::vector<char*> c_envp = c_strings(environment);
    std::string cwd = options.cwd;

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of other programs the test starts; a write end
    // held there would delay the end of output. The copies dup2 makes in the child do not carry
    // the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");
    deadline_ = std::chrono::steady_clock::now() + options.timeout;

    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // A test runner started in the background may hand down ignored or blocked
        // signals; the programs must see the defaults a shell would give them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Exec resets handlers by itself but leaves an ignored signal ignored, hence the explicit
        // defaults.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // `_exit` skips the exit handlers and stdio buffers copied from the test. A test sees 126
        // for a bad working directory and 127 for a program that could not be started.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvpe(c_argv[0], c_argv.data(), c_envp.data());
        _exit(127);
    }
    // With a write end still open here, read would never report the end of output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Process::~Process() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// One round of poll and at most one read per stream. True means that a pipe is still open, not
// that data came, so callers loop.
bool Process::pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2];
    nfds_t n = 0;
    // The open pipes fill the array from the front, so with standard output closed, standard error
    // is in slot 0. That is why the code below compares descriptors instead of indexes.
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return false;

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives a timeout of 0: poll looks once and does not wait.
    int ready = poll(fds, n, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno != EINTR) fail("poll");
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
        if (got > 0) {
            sink.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // End of output or a real error retires the stream; an interrupted read leaves it for
            // the next round.
            close(fd);
            fd = -1;
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout,
                              size_t count) {
    auto deadline = std::min(deadline_, std::chrono::steady_clock::now() + timeout);
    // Searches all the output again each time, so text split across two reads is found.
    while (count_occurrences(out_, text) < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!pump(deadline)) return count_occurrences(out_, text) >= count;
    }
    return true;
}

bool Process::in_timed_sleep() const {
    std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("nanosleep") != std::string::npos;
}

// Once reaped, the pid may belong to another process, so nothing is sent.
void Process::send_signal(int signal) {
    if (!reaped_ && pid_ > 0) kill(pid_, signal);
}

// With -1 here `pump` passes over the stream; what was read before stays in `out_`.
void Process::close_output() {
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
}

ProcessResult Process::wait() {
    if (reaped_) return result_;
    // Reading comes before waiting, since a child blocked on a full pipe would not exit.
    while (std::chrono::steady_clock::now() < deadline_ && pump(deadline_)) {
    }
    int status = 0;
    // The end of output is not yet the end of the process: it may close both streams and run on,
    // so its exit is polled up to the same deadline.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    while (done == 0 && std::chrono::steady_clock::now() < deadline_) {
        usleep(2000);
        done = waitpid(pid_, &status, WNOHANG);
    }
    // Zero means still running at the deadline. After the kill, `signal` becomes SIGKILL and
    // `exit_status` stays -1.
    if (done == 0) {
        result_.timed_out = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    while (pump(std::chrono::steady_clock::now())) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    result_.out = out_;
    result_.err = err_;
    return result_;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Process process(argv, options);
    return process.wait();
}

}  // namespace pruss_test
