// SPDX-License-Identifier: MIT
#include "uart_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"

namespace pruss_sim {

// Keeps a board's serial log in one file, which each new writer replaces with an empty one and
// then extends unbuffered, a byte at a time.
std::string uart_log_path(const std::string& board_dir)
{
    return board_dir + "/uart0.out";
}

UartLogWriter::UartLogWriter(const std::string& path) : path_(path)
{
    const std::string fresh = path + ".new";
    fd_ = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw BoardError("cannot create the serial log " + fresh + ": " + std::strerror(errno));
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        // Saved first because close and unlink may overwrite errno.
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
    // After one failure later bytes are dropped, so error_ keeps the first cause.
    if (!error_.empty())
        return;
    ssize_t written;
    do
        written = ::write(fd_, &byte, 1);
    while (written < 0 && errno == EINTR);
    // A write that returns 0 sets no errno, so a full device is reported.
    if (written != 1)
        error_ = "cannot write the serial log " + path_ + ": " + std::strerror(written < 0 ? errno : ENOSPC);
}

}  // namespace pruss_sim
