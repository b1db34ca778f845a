/* SPDX-License-Identifier: MIT */
// The board's memory file (Board::memory_path()): the PRU-ICSS window, padding to a page and
// the DDR pool, one file behind every UIO device of the board. It is made with the board and
// then mapped shared by each process that reads, changes or runs the board, so that what one
// stores the others see at once. Making it and opening it are the two places that decide
// whether a file is good enough to be a board's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pruss_sim {

class Board;

class MemoryFile {
public:
    enum class Access { read_only, read_write };

    // Makes the file at `path`: `size` bytes that read as zeros, replacing any file there.
    static void create(const std::string& path, uint32_t size);

    // The whole of `board`'s memory file, mapped shared. Throws BoardError when the file is
    // missing, shorter than the board or cannot be mapped.
    explicit MemoryFile(const Board& board, Access access = Access::read_write);
    // Its first `length` bytes only, which a file cut short may still hold.
    MemoryFile(const Board& board, Access access, size_t length);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }

    // The word at byte `offset` (4-aligned, inside the file). A running board changes words
    // while others look: each one is loaded and stored whole.
    uint32_t load(uint32_t offset) const { return __atomic_load_n(word(offset), __ATOMIC_SEQ_CST); }
    void store(uint32_t offset, uint32_t value) const { __atomic_store_n(word(offset), value, __ATOMIC_SEQ_CST); }
    uint32_t* word(uint32_t offset) const { return reinterpret_cast<uint32_t*>(base_ + offset); }

private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace pruss_sim
