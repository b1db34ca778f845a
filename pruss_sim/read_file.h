/* SPDX-License-Identifier: MIT */
// Reading a whole file that is meant to be small (a firmware image, a file the board keeps),
// without trusting it to be: a file far larger is not read whole, and a FIFO in its place does
// not hang the reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pruss_sim {

// The file's first `limit` bytes, and one more when it holds more (so that the caller can say
// it is too big); nullopt when there is no such file. Throws BoardError when it cannot be read.
std::optional<std::string> read_file_head(const std::string& path, size_t limit);

}  // namespace pruss_sim
