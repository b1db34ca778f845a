/* SPDX-License-Identifier: MIT */
// The state a board keeps between runs (DIR/board.state): what `pruss-sim run` left in the
// cores, the devices and the pins, for the next run to continue from, as a board that keeps
// its power does. A magic word, a version and a checksum guard it: a damaged or foreign file is
// a BoardError naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pruss_sim {

class Board;

std::string board_state_path(const Board& board);
// Written whole, in place with a rename.
void write_board_state(const Board& board, const std::vector<uint8_t>& state);
// nullopt without a file; the file stays.
std::optional<std::vector<uint8_t>> read_board_state(const Board& board);
// The same, and the file is taken away (a run that is killed leaves none, and the next one
// starts from reset).
std::optional<std::vector<uint8_t>> take_board_state(const Board& board);

}  // namespace pruss_sim
