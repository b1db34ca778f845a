/* SPDX-License-Identifier: MIT */
// Inputs that a tool reads whole (sources, listings, images, logs): regular files only, opened
// without waiting for the writer of a FIFO, and never read past a bound, so that a FIFO, a
// device or an endless file is an error rather than a hang or a read until memory runs out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace input_file {

struct Contents {
    enum class Status { ok, failed, too_big };
    Status status = Status::failed;
    std::string bytes;   // ok: the whole file
    std::string reason;  // failed: why ("No such file or directory", "not a regular file (a FIFO)")
    int error = 0;       // failed: the errno behind `reason` (ENOENT: no such file), 0 for one not regular
};

// The whole of PATH when it is a regular file of at most `limit` bytes.
Contents read_whole(const std::string& path, size_t limit);

// Opens PATH for reading, returning at once for a FIFO that has no writer (it then reads as
// empty); the descriptor blocks again for the reads. -1 with errno set when it cannot be opened.
int open_for_reading(const std::string& path);

// open_for_reading for a regular file only; -1 otherwise, with why in `reason` and the errno
// behind it in `error` (0 for a file that is not regular), as read_whole says them.
int open_regular(const std::string& path, std::string& reason, int& error);

// "a FIFO", "a directory", "a character device"...: what a file of this mode is, for messages.
const char* kind_of(mode_t mode);

}  // namespace input_file
