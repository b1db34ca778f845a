// SPDX-License-Identifier: MIT
#include "image_file.h"

#include <fcntl.h>
#include <filesystem>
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

// Where an output's bytes go. Renaming over a path that is not a regular file would replace
// it: a FIFO or a device (/dev/stdout) is written in place, and a symbolic link keeps
// naming the file it names, which is the one replaced.
struct Destination {
    std::string path;
    bool in_place = false;
};

Destination destination_of(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return {path};
    if (!S_ISREG(status.st_mode))
        return {path, true};
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {path};
    Destination target{resolved};
    std::free(resolved);
    return target;
}

bool write_in_place(const OutputFile& file, std::string& failure)
{
    const int fd = open(file.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool written = fd >= 0 && write_all(fd, file.bytes);
    const int write_errno = errno;
    if (fd < 0 || close(fd) != 0 || !written) {
        errno = written ? errno : write_errno;
        failure = system_error(file.path);
        return false;
    }
    return true;
}

// A new file beside `path`, so that the rename stays on one file system; its name on success.
std::string write_temporary(const std::string& path, const OutputFile& file, std::string& failure)
{
    std::string name = path + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        const std::string folder = std::filesystem::path(file.path).parent_path().string();
        const bool no_folder = errno == ENOENT && !folder.empty();
        failure = system_error(file.path);
        // The images are never put in a folder that is not there.
        if (no_folder)
            failure += " (make the folder '" + folder + "' first)";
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

// Where a file still to be made goes: its directory as the system resolves it, then its name.
std::filesystem::path place_of(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) return std::filesystem::path(path).lexically_normal();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(full, error);
    return error ? full.lexically_normal() : resolved;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    const bool a_exists = stat(a.c_str(), &first) == 0, b_exists = stat(b.c_str(), &second) == 0;
    if (a_exists && b_exists)
        return S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return !a_exists && !b_exists && place_of(a) == place_of(b);
}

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
    std::vector<Destination> destinations;
    for (const OutputFile& file : files) destinations.push_back(destination_of(file.path));
    std::vector<std::string> temporaries;
    std::string failure;
    for (size_t i = 0; i < files.size(); ++i) {
        if (destinations[i].in_place) continue;
        const std::string name = write_temporary(destinations[i].path, files[i], failure);
        if (name.empty()) break;
        temporaries.push_back(name);
    }
    // Written in place only once every temporary is there: what cannot be taken back comes last.
    for (size_t i = 0; failure.empty() && i < files.size(); ++i)
        if (destinations[i].in_place) write_in_place(files[i], failure);
    for (size_t i = 0, t = 0; failure.empty() && i < files.size(); ++i) {
        if (destinations[i].in_place) continue;
        if (std::rename(temporaries[t++].c_str(), destinations[i].path.c_str()) != 0) failure = system_error(files[i].path);
    }
    if (!failure.empty())
        for (const std::string& name : temporaries) unlink(name.c_str());
    return failure;
}

}  // namespace pruss_asm
