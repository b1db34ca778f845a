// SPDX-License-Identifier: MIT
// `pruss-sim uart`: what firmware transmitted on UART0, from the serial log that
// `pruss-sim run` keeps in the board; --watch follows it until Ctrl-C. --send TEXT puts
// characters on UART0's RX pin of a running board, which takes them at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "board.h"
#include "stimulus.h"
#include "commands.h"
#include "input_file.h"
#include "uart_log.h"

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// A running board takes what is sent within a chunk of its run; this is for a busy machine.
constexpr auto kTakePatience = std::chrono::seconds(5);

struct UartOptions {
    std::string board_root;
    bool watch = false;
    bool send = false;
    std::string text;  // escapes resolved
};

UartOptions parse_options(const pruss_sim::Args& args)
{
    UartOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--send") {
            if (i + 1 >= args.size())
                throw pruss_sim::UsageError("--send needs the TEXT to send (escapes \\n \\r \\t \\\\ \\\" \\xHH)");
            std::string why;
            const std::optional<std::string> text = pruss_sim::unescape_text(args[++i], why);
            if (!text)
                throw pruss_sim::UsageError("--send: " + why);
            options.send = true;
            options.text += *text;
        } else if (options.board_root.empty() && !arg.empty() && arg[0] != '-') {
            options.board_root = arg;
        } else {
            throw pruss_sim::UsageError("unexpected argument '" + arg + "'");
        }
    }
    if (options.board_root.empty())
        throw pruss_sim::UsageError("uart needs a board directory");
    if (options.send && options.watch)
        throw pruss_sim::UsageError("--send and --watch go in separate commands");
    return options;
}

// The serial log as it grows: reopened when a new run replaces it, read from where the last
// look stopped.
class LogFollower {
public:
    explicit LogFollower(std::string path) : path_(std::move(path)) {}
    ~LogFollower()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Copies what is new to standard output; false when that cannot be written.
    bool copy_new()
    {
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0)
            return true;  // no run has started yet
        if (fd_ < 0 || now.st_ino != inode_ || now.st_dev != device_) {
            if (fd_ >= 0)
                ::close(fd_);
            // Not waiting on a FIFO's writer; only a regular file is a log that ends.
            fd_ = input_file::open_for_reading(path_);
            if (fd_ < 0)
                return true;
            struct stat opened {};
            ::fstat(fd_, &opened);
            inode_ = opened.st_ino;
            device_ = opened.st_dev;
            if (!S_ISREG(opened.st_mode))
                throw pruss_sim::BoardError(path_ + " is " + input_file::kind_of(opened.st_mode) +
                                            ", not the serial log that run writes; remove it");
        }
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            if (std::fwrite(buffer, 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got))
                return false;
            copied_ += static_cast<size_t>(got);
        }
        if (got < 0)
            throw pruss_sim::BoardError("cannot read " + path_ + ": " + std::strerror(errno));
        return std::fflush(stdout) == 0;
    }

    size_t copied() const { return copied_; }

private:
    std::string path_;
    size_t copied_ = 0;
    int fd_ = -1;
    ino_t inode_ = 0;
    dev_t device_ = 0;
};

}  // namespace

namespace pruss_sim {

int run_uart(const Args& args)
{
    const UartOptions options = parse_options(args);
    const Board board(options.board_root);
    if (options.send) {
        // A stopped board's next run would take the text at its first cycle, before firmware
        // has set UART0 up: it would be lost.
        if (!read_run_status(board))
            throw BoardError("no pruss-sim run executes " + board.dir() +
                             ": start the run (and the firmware that sets UART0 up) first; for text at a "
                             "given cycle of a run, use a stimulus line 'CYCLE uart0 \"TEXT\"'");
        send_uart_input(board.dir(), options.text);
        const auto deadline = std::chrono::steady_clock::now() + kTakePatience;
        while (read_run_status(board) && uart_input_waiting(board.dir())) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "pruss-sim uart: the running board has not taken the text yet\n");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    LogFollower log(uart_log_path(board.dir()));
    if (!options.watch) {
        if (!log.copy_new())
            return 1;
        // An empty answer to a pipe reads as success either way: say which it was.
        if (log.copied() == 0)
            std::fprintf(stderr, "pruss-sim uart: nothing was transmitted on UART0 of %s\n", board.dir().c_str());
        return 0;
    }

    stop_on_interrupt();
    while (!stop_requested) {
        if (!log.copy_new())
            return 1;
        std::this_thread::sleep_for(kWatchInterval);
    }
    return log.copy_new() ? 0 : 1;
}

}  // namespace pruss_sim
