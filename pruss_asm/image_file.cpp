// SPDX-License-Identifier: MIT
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pruss_asm {

namespace {

std::string system_error(const std::string& path) { return path + ": " + std::strerror(errno); }

bool write_all(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file beside `path`, so that the rename stays on one file system; its name on success.
std::string write_temporary(const OutputFile& file, std::string& failure)
{
    std::string name = file.path + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        failure = system_error(file.path);
        return {};
    }
    // mkstemp makes the file private; images are ordinary files.
    const mode_t mask = umask(0);
    umask(mask);
    const bool written = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, file.bytes) && fsync(fd) == 0;
    const int write_errno = errno;
    if (close(fd) != 0 || !written) {
        errno = written ? errno : write_errno;
        failure = system_error(file.path);
        unlink(name.c_str());
        return {};
    }
    return name;
}

}  // namespace

std::vector<uint8_t> little_endian(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(4 * words.size());
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return bytes;
}

std::string write_files_atomically(const std::vector<OutputFile>& files)
{
    std::vector<std::string> temporaries;
    std::string failure;
    for (const OutputFile& file : files) {
        const std::string name = write_temporary(file, failure);
        if (name.empty()) break;
        temporaries.push_back(name);
    }
    for (size_t i = 0; failure.empty() && i < files.size(); ++i)
        if (std::rename(temporaries[i].c_str(), files[i].path.c_str()) != 0) failure = system_error(files[i].path);
    if (!failure.empty())
        for (const std::string& name : temporaries) unlink(name.c_str());
    return failure;
}

}  // namespace pruss_asm
