// SPDX-License-Identifier: MIT
#include "uart_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"

namespace pruss_sim {

// Keeps two files in the board directory, one for each direction of the serial line. Senders
// append to the input file and a run reads and empties it, both under an exclusive flock, so no
// text is lost or taken twice between them. The log has one writer, which puts a fresh file in
// place by rename and then appends byte by byte, unbuffered.
std::string uart_log_path(const std::string& board_dir)
{
    return board_dir + "/uart0.out";
}

std::string uart_input_path(const std::string& board_dir)
{
    return board_dir + "/uart0.in";
}

namespace {

// The input file, open and locked for as long as it lives.
class LockedInput {
public:
    explicit LockedInput(const std::string& path) : path_(path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw BoardError("cannot open " + path + ": " + std::strerror(errno));
        // Blocks until the other holder closes its descriptor, which releases the lock.
        if (::flock(fd_, LOCK_EX) != 0) {
            // Saved first, because close() may change errno.
            const int lock_errno = errno;
            ::close(fd_);
            throw BoardError("cannot lock " + path + ": " + std::strerror(lock_errno));
        }
    }
    ~LockedInput() { ::close(fd_); }
    LockedInput(const LockedInput&) = delete;
    LockedInput& operator=(const LockedInput&) = delete;
    int fd() const { return fd_; }
    [[noreturn]] void fail(const char* what) const
    {
        throw BoardError(std::string("cannot ") + what + " " + path_ + ": " + std::strerror(errno));
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

void send_uart_input(const std::string& board_dir, const std::string& bytes)
{
    const LockedInput input(uart_input_path(board_dir));
    // The file opens at offset 0, so without this seek new text would overwrite what waits: with 3
    // bytes waiting, the next goes to offset 3.
    if (::lseek(input.fd(), 0, SEEK_END) < 0)
        input.fail("seek in");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(input.fd(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            input.fail("write");
        done += static_cast<size_t>(written);
    }
}

std::string take_uart_input(const std::string& board_dir)
{
    struct stat status {};
    // A missing file counts as empty. Text that arrives just after this look stays for the next
    // call.
    if (::stat(uart_input_path(board_dir).c_str(), &status) != 0 || status.st_size == 0)
        return {};  // the usual case, without a lock
    const LockedInput input(uart_input_path(board_dir));
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(input.fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            input.fail("read");
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    // Still under the lock: a sender let in between the last read and this would have its text
    // erased unread.
    if (::ftruncate(input.fd(), 0) != 0)
        input.fail("empty");
    return bytes;
}

bool uart_input_waiting(const std::string& board_dir)
{
    struct stat status {};
    return ::stat(uart_input_path(board_dir).c_str(), &status) == 0 && status.st_size > 0;
}

UartLogWriter::UartLogWriter(const std::string& path) : path_(path)
{
    const std::string fresh = path + ".new";
    fd_ = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw BoardError("cannot create the serial log " + fresh + ": " + std::strerror(errno));
    // The descriptor follows the file, not its name, so fd_ now writes to the log at `path`, while
    // a reader of the old log keeps that file intact.
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        ::close(fd_);
        ::unlink(fresh.c_str());
        throw BoardError("cannot replace the serial log " + path + ": " + std::strerror(rename_errno));
    }
}

UartLogWriter::~UartLogWriter()
{
    ::close(fd_);
}

void UartLogWriter::write(uint8_t byte)
{
    // After one failure later bytes are dropped, so error_ keeps the first reason.
    if (!error_.empty())
        return;
    ssize_t written;
    do
        written = ::write(fd_, &byte, 1);
    while (written < 0 && errno == EINTR);
    // A write that returns 0 sets no errno, so it is reported as a full disk.
    if (written != 1)
        error_ = "cannot write the serial log " + path_ + ": " + std::strerror(written < 0 ? errno : ENOSPC);
}

}  // namespace pruss_sim
