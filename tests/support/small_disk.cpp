// SPDX-License-Identifier: MIT
#include "small_disk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pruss_test {

// Mounts a tmpfs of limited size on a new directory, so that writes there run out of space. The
// constructor reports a failed step through `reason_` and leaves `mounted_` false instead of
// throwing. The destructor undoes the steps that succeeded: `mounted_` stands for the mount, a
// non-empty `path_` for the directory.
SmallDisk::SmallDisk(size_t bytes)
{
    char pattern[] = "/tmp/small-disk-XXXXXX";
    if (!mkdtemp(pattern)) {
        reason_ = std::string("cannot make a directory for it: ") + std::strerror(errno);
        return;
    }
    path_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason_ = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk()
{
    // Unmounting comes first, as a mount point cannot be removed. MNT_DETACH works even while a
    // file on it is open.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

void SmallDisk::fill() const
{
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::vector<char> block(65536, 'f');
    // Sizes halve from 65536 to 1. A failed or short write moves on to the next size, so the last
    // gap is tried byte by byte.
    for (size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

}  // namespace pruss_test
