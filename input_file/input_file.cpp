// SPDX-License-Identifier: MIT
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace input_file {

// Gives back string literals, so callers never free them; a type that matches no test, such as an
// unfollowed symbolic link, falls through to the last line.
const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a regular file";
    return "not a file";
}

int open_for_reading(const std::string& path)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        // close may overwrite errno, and the caller is to see why fcntl failed.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int open_regular(const std::string& path, std::string& reason, int& error)
{
    const int fd = open_for_reading(path);
    if (fd < 0) {
        error = errno;
        reason = std::strerror(error);
        return -1;
    }
    struct stat status {};
    // The type is asked of the open descriptor, not the path, so the file checked is the file read
    // even if the path changes meanwhile.
    if (fstat(fd, &status) != 0) {
        error = errno;
        reason = std::strerror(error);
    } else if (S_ISDIR(status.st_mode)) {
        error = EISDIR;
        reason = std::strerror(EISDIR);  // the words every tool has always used
    } else if (!S_ISREG(status.st_mode)) {
        error = 0;
        reason = std::string("not a regular file (") + kind_of(status.st_mode) + ")";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

Contents read_whole(const std::string& path, size_t limit)
{
    Contents contents;
    const int fd = open_regular(path, contents.reason, contents.error);
    if (fd < 0)
        return contents;
    // One byte past the limit tells a file too big without reading all of it.
    std::string bytes(limit + 1 < 65536 ? limit + 1 : 65536, '\0');
    for (;;) {
        // Checked after each append: with a limit of 8 the buffer is 9 bytes, so a 9-byte file
        // gives 9 > 8 and is too big, while an 8-byte one goes on to the read that returns 0.
        if (contents.bytes.size() > limit) {
            contents.status = Contents::Status::too_big;
            contents.bytes.clear();
            break;
        }
        const ssize_t got = read(fd, &bytes[0], bytes.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            contents.error = errno;
            contents.reason = std::strerror(contents.error);
            contents.bytes.clear();
            break;
        }
        if (got == 0) {
            // Only end of file sets ok; a failed open or read leaves the initial status, failed.
            contents.status = Contents::Status::ok;
            break;
        }
        contents.bytes.append(bytes.data(), static_cast<size_t>(got));
    }
    close(fd);
    return contents;
}

}  // namespace input_file
