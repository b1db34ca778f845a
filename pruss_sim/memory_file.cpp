// SPDX-License-Identifier: MIT
#include "memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board.h"
#include "descriptor.h"

namespace pruss_sim {
namespace {

// errno is taken before any text is built: building it may change errno.
// `create` refuses a directory that still holds the board, so the fix names both ways out.
std::string remake_advice(const std::string& dir)
{
    return "make the board again: remove " + dir + " first (pruss-sim create refuses a directory that holds a "
           "board), or make it in another";
}

std::string failure(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

bool holes_in(const struct stat& info)
{
    return static_cast<uint64_t>(info.st_blocks) * 512 < static_cast<uint64_t>(info.st_size);
}

// Every block of the file given its place on the disk, so that a store into the mapping never
// meets a hole the full disk cannot fill: that is a SIGBUS in whichever process stores, not an
// error anyone can report.
int allocate(int fd, off_t size)
{
    const int error = ::posix_fallocate(fd, 0, size);
    // A file system that cannot allocate ahead is left to its own ways, as before.
    return error == EOPNOTSUPP || error == EINVAL ? 0 : error;
}

}  // namespace

void MemoryFile::create(const std::string& path, uint32_t size)
{
    // Zeros, allocated now: a full disk is an error here rather than a signal later.
    const Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    int error = fd.get() < 0 || ::ftruncate(fd.get(), size) != 0 ? errno : allocate(fd.get(), size);
    if (error != 0) {
        if (fd.get() >= 0)
            ::unlink(path.c_str());
        throw BoardError(failure("cannot create", path, error) +
                         (error == ENOSPC ? " (the board's memory needs " + std::to_string(size) + " bytes)" : ""));
    }
}

MemoryFile::MemoryFile(const Board& board, Access access) : MemoryFile(board, access, board.memory_size()) {}

MemoryFile::MemoryFile(const Board& board, Access access, size_t length) : size_(length)
{
    const std::string path = board.memory_path();
    const bool writable = access == Access::read_write;
    const Descriptor fd(::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw BoardError("the memory file " + path + " is missing (" + std::strerror(error) + "); " +
                             remake_advice(board.dir()));
        throw BoardError(failure("cannot open", path, error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || static_cast<uint64_t>(info.st_size) < size_)
        throw BoardError(path + " is shorter than the board it belongs to; " + remake_advice(board.dir()));
    // A board made before the file was allocated at creation: allocated on its first change.
    if (writable && holes_in(info)) {
        const int error = allocate(fd.get(), info.st_size);
        if (error != 0)
            throw BoardError(failure("cannot allocate", path, error) + " (the board's memory needs " +
                             std::to_string(info.st_size) + " bytes on its disk)");
    }
    void* base = ::mmap(nullptr, size_, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
        const int error = errno;
        throw BoardError(failure("cannot map", path, error));
    }
    base_ = static_cast<uint8_t*>(base);
}

MemoryFile::~MemoryFile()
{
    ::munmap(base_, size_);
}

}  // namespace pruss_sim
