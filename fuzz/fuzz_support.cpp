// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pruss_fuzz {
namespace {

struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so the pattern
        // has to be a writable string, and it then holds the final path.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pruss-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            finding("cannot make a scratch directory");
        path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would terminate the process.
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratch_dir()
{
    // Made on the first call and destroyed at normal exit; abort() in finding() skips static
    // destructors, so the directory then stays on disk.
    static const ScratchDir dir;
    return dir.path;
}

pruss_sim::Board make_board(const std::string& name, const pruss_sim::BoardShape& shape)
{
    return pruss_sim::Board::create(scratch_dir() + "/" + name, shape);
}

std::vector<std::string> split_fields(const uint8_t* data, size_t size, size_t limit)
{
    std::vector<std::string> fields;
    if (limit == 0)
        return fields;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    // Stops one field short of the limit, leaving room for the remainder: "a\0b\0c" with limit 2
    // gives "a", then "b\0c". Empty input gives one empty field, and a trailing NUL below the
    // limit adds another.
    for (size_t i = 0; i < size && fields.size() + 1 < limit; ++i) {
        if (text[i] == '\0') {
            fields.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    fields.emplace_back(text + start, size - start);
    return fields;
}

void write_file(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        finding("cannot write a scratch file");
    close(fd);
}

void read_file_words(const std::string& path, uint32_t offset, std::vector<uint32_t>& words)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t bytes = static_cast<ssize_t>(4 * words.size());
    // A short read counts as failure too, so the buffer never keeps words from an earlier input.
    if (fd < 0 || pread(fd, words.data(), 4 * words.size(), offset) != bytes)
        finding("cannot read a scratch file");
    close(fd);
}

void finding(const char* what)
{
    std::fprintf(stderr, "pruss-fuzz: %s\n", what);
    std::abort();
}

PristineBoard::PristineBoard(const std::string& name) : board_(make_board(name))
{
    std::vector<uint32_t> words(board_.memory_size() / 4);
    read_file_words(board_.memory_path(), 0, words);
    // Copies memory_size() bytes out of whole words, which relies on that size being a multiple of
    // 4.
    memory_.assign(reinterpret_cast<const char*>(words.data()), board_.memory_size());
}

void PristineBoard::restore_memory() const
{
    // Opened without O_TRUNC: the bytes are overwritten in place and the file never shrinks, even
    // briefly.
    const int fd = open(board_.memory_path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, memory_.data(), memory_.size(), 0) != static_cast<ssize_t>(memory_.size()))
        finding("cannot restore the board's memory");
    close(fd);
}

void silence_standard_output()
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The duplicate doesn't inherit close-on-exec, so standard output stays on /dev/null across an
    // exec.
    dup2(null, STDOUT_FILENO);
    close(null);
}

}  // namespace pruss_fuzz
