/* SPDX-License-Identifier: MIT */
// Helpers of the fuzz targets: a scratch directory that outlives every input, boards in it, and
// the input cut into fields.
#pragma once

#include "board.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pruss_fuzz {

// A fresh directory under $TMPDIR (or /tmp), removed when the process ends.
const std::string& scratch_dir();

// A board made once in scratch_dir()/name.
pruss_sim::Board make_board(const std::string& name, const pruss_sim::BoardShape& shape = {});

// The bytes cut at each NUL, at most `limit` fields (the last one keeps any further NULs).
std::vector<std::string> split_fields(const uint8_t* data, size_t size, size_t limit);

// Writes `text` as the whole of the file at `path`; aborts (a finding) when it cannot.
void write_file(const std::string& path, const std::string& text);

// Fills `words` from the file at `offset`; the file must hold that many. The caller keeps the
// buffer from input to input: large fresh allocations would cost more than the input's run.
void read_file_words(const std::string& path, uint32_t offset, std::vector<uint32_t>& words);

// A board of the target's own, made once in scratch_dir()/name, with its memory file as made,
// to put back after an input that changed it (so that no input sees another's stores).
class PristineBoard {
public:
    explicit PristineBoard(const std::string& name);
    const pruss_sim::Board& board() const { return board_; }
    void restore_memory() const;

private:
    pruss_sim::Board board_;
    std::string memory_;
};

// Standard output to /dev/null: the commands' reports would only slow the run.
void silence_standard_output();

// Stops the run with a message, for a broken property: libFuzzer saves the input.
[[noreturn]] void finding(const char* what);

}  // namespace pruss_fuzz
