// SPDX-License-Identifier: MIT
#include "read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board.h"
#include "descriptor.h"

namespace pruss_sim {

// Reads up to `limit` + 1 bytes through a descriptor that closes itself on every way out, telling
// a file that is absent (nullopt) from one that cannot be opened or read (BoardError).
std::optional<std::string> read_file_head(const std::string& path, size_t limit)
{
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        throw BoardError("cannot open " + path + ": " + std::strerror(error));
    }
    // With a limit of 100, a result of 101 bytes tells the caller the file is too big.
    std::string text(limit + 1, '\0');
    size_t done = 0;
    // One read may return less than asked for, so only 0, the end of the file, or a full buffer
    // ends the loop.
    while (done < text.size()) {
        const ssize_t length = ::read(fd.get(), &text[done], text.size() - done);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0) {
            const int error = errno;
            throw BoardError("cannot read " + path + ": " + std::strerror(error));
        }
        if (length == 0)
            break;
        done += static_cast<size_t>(length);
    }
    text.resize(done);
    return text;
}

}  // namespace pruss_sim
