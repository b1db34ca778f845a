// SPDX-License-Identifier: MIT
#include "firmware_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The library's loader fails without a word on such an image: say which one, and why.
void report_unloadable(const char* path, const char* why) {
    std::fprintf(stderr, "pru-runner: %s %s: not loaded into PRU1\n", path, why);
}

}  // namespace

bool image_fits_pru1(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0) {
        report_unloadable(path, errno == ENOENT ? "is missing" : std::strerror(errno));
        return true;
    }
    if (!S_ISREG(info.st_mode)) {
        report_unloadable(path, S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file");
        return true;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const std::string why = std::string("cannot be read (") + std::strerror(errno) + ")";
        report_unloadable(path, why.c_str());
        return true;
    }
    close(fd);
    if (info.st_size == 0) {
        report_unloadable(path, "is empty");
        return true;
    }
    if (info.st_size <= kPru1MemoryBytes) return true;
    std::printf("%s is %lld bytes, more than the %lld bytes of PRU1 memory: not loaded\n", path,
                static_cast<long long>(info.st_size), kPru1MemoryBytes);
    std::fflush(stdout);
    return false;
}
