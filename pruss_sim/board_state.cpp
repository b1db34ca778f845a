// SPDX-License-Identifier: MIT
#include "board_state.h"

#include <cstdio>
#include <cstring>

#include "board.h"

namespace pruss_sim {
namespace {

// Stores a board's state as one file, a 28-byte header followed by the raw state bytes, and reads
// it back only when the header agrees with what follows. The writer builds the file in memory
// before replace_file gets it. The reader checks size, magic, version, length and checksum, and
// throws BoardError at the first mismatch. Its offsets 8, 12 and 20 must follow the order of the
// writer's put calls.
constexpr char kMagic[8] = {'P', 'R', 'U', 'S', 'T', 'A', 'T', 'E'};
constexpr uint32_t kVersion = 2;
constexpr size_t kHeader = sizeof kMagic + 4 + 8 + 8;  // magic, version, length, checksum
constexpr uint64_t kMaxState = 1u << 24;

uint64_t checksum(const uint8_t* data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

template <class T>
void put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
T get(const std::vector<uint8_t>& in, size_t at)
{
    T value;
    // Copied rather than cast: the 64-bit length sits at offset 12, which is not 8-byte aligned.
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

}  // namespace

std::string board_state_path(const Board& board)
{
    return board.dir() + "/board.state";
}

void write_board_state(const Board& board, const std::vector<uint8_t>& state)
{
    std::string text(kMagic, sizeof kMagic);
    put(text, kVersion);
    put(text, static_cast<uint64_t>(state.size()));
    put(text, checksum(state.data(), state.size()));
    text.append(reinterpret_cast<const char*>(state.data()), state.size());
    replace_file(board_state_path(board), text);
}

std::optional<std::vector<uint8_t>> read_board_state(const Board& board)
{
    const std::string path = board_state_path(board);
    const std::optional<input_file::Contents> read = read_board_file(path, kHeader + kMaxState);
    if (!read)
        return std::nullopt;
    const std::string damaged = path + " is damaged (";
    const std::string fix = "); remove it to start the next run from reset";
    if (read->status == input_file::Contents::Status::too_big)
        throw BoardError(damaged + "its length or checksum does not match" + fix);
    const std::vector<uint8_t> file(read->bytes.begin(), read->bytes.end());
    // The size test comes first, so the fixed-offset reads below stay inside the file and
    // file.size() - kHeader cannot wrap.
    if (file.size() < kHeader || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        throw BoardError(damaged + "not a saved board state" + fix);
    if (get<uint32_t>(file, 8) != kVersion)
        throw BoardError(path + " holds a board state of version " + std::to_string(get<uint32_t>(file, 8)) +
                         ", not " + std::to_string(kVersion) + fix);
    const uint64_t size = get<uint64_t>(file, 12);
    // The checksum covers the state bytes alone, not the header. A 128-byte file must declare a
    // length of 100.
    if (size != file.size() - kHeader || checksum(file.data() + kHeader, file.size() - kHeader) != get<uint64_t>(file, 20))
        throw BoardError(damaged + "its length or checksum does not match" + fix);
    return std::vector<uint8_t>(file.begin() + kHeader, file.end());
}

std::optional<std::vector<uint8_t>> take_board_state(const Board& board)
{
    std::optional<std::vector<uint8_t>> state = read_board_state(board);
    // A damaged file has already thrown in read_board_state, so it is not removed here.
    if (state)
        std::remove(board_state_path(board).c_str());
    return state;
}

}  // namespace pruss_sim
