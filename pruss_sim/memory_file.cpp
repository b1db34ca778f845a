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
std::string failure(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

void MemoryFile::create(const std::string& path, uint32_t size)
{
    // Sized with ftruncate: the window reads as zeros without being written.
    const Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0 || ::ftruncate(fd.get(), size) != 0) {
        const int error = errno;
        throw BoardError(failure("cannot create", path, error));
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
            throw BoardError("the memory file " + path + " is missing (" + std::strerror(error) +
                             "); make the board again");
        throw BoardError(failure("cannot open", path, error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || static_cast<uint64_t>(info.st_size) < size_)
        throw BoardError(path + " is shorter than the board it belongs to; make the board again");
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
