// SPDX-License-Identifier: MIT
// `pruss-sim load`, `start` and `halt`: firmware on either core without a host program,
// written into the board the way the host library does it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "commands.h"
#include "memory_file.h"

namespace pruss_sim {
namespace {

constexpr uint32_t kHalt = 0x1;             // SOFT_RST_N 1, ENABLE 0
constexpr uint32_t kResetAndEnable = 0x2;   // SOFT_RST_N 0 resets, ENABLE 1 runs
constexpr uint32_t kRunState = 1u << 15;
// A running board sees a halt within a slice of its run; this is for a busy machine.
constexpr auto kHaltPatience = std::chrono::seconds(5);

unsigned parse_core(const std::string& text)
{
    if (text == "pru0")
        return 0;
    if (text == "pru1")
        return 1;
    throw UsageError("'" + text + "' is neither pru0 nor pru1");
}

// As the host writes CONTROL, in one atomic read-modify-write as the library's are (a running
// board updates the register at the same time): RUNSTATE is the core's, never the writer's.
void write_control(const MemoryFile& memory, uint32_t offset, uint32_t value)
{
    uint32_t* control = memory.word(offset);
    uint32_t old = __atomic_load_n(control, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(control, &old, (value & ~kRunState) | (old & kRunState), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

// An image into the memory at `offset`, word by word; a last partial word keeps its other bytes.
void copy(const MemoryFile& memory, uint32_t offset, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t at = offset + static_cast<uint32_t>(i);
        uint32_t value = memory.load(at);
        std::memcpy(&value, bytes.data() + i, std::min<size_t>(4, bytes.size() - i));
        memory.store(at, value);
    }
}

uint32_t control_offset(const Board& board, unsigned pru)
{
    const uint32_t offset = board.control_offset(pru);
    if (offset + 4 > board.window_size())
        throw BoardError("PRU" + std::to_string(pru) + "'s CONTROL register lies outside the window of " + board.dir());
    return offset;
}

// Clears ENABLE and, when `pruss-sim run` executes the core, waits until it has stopped.
void halt_and_wait(const Board& board, const MemoryFile& memory, unsigned pru)
{
    const uint32_t control = control_offset(board, pru);
    write_control(memory, control, kHalt);
    const auto deadline = std::chrono::steady_clock::now() + kHaltPatience;
    while (memory.load(control) & kRunState) {
        if (!read_run_status(board))
            return;  // no run: RUNSTATE is what a killed one left behind
        if (std::chrono::steady_clock::now() >= deadline)
            throw BoardError("PRU" + std::to_string(pru) + " did not stop within 5 s (RUNSTATE still set)");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The whole of an image file that must fit `limit` bytes of `memory`.
std::vector<uint8_t> read_image(const std::string& path, uint32_t limit, const std::string& memory)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw BoardError("cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes(static_cast<size_t>(limit) + 1);  // one more tells a file too big
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t length = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0) {
            const std::string message = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            throw BoardError(message);
        }
        if (length == 0)
            break;
        done += static_cast<size_t>(length);
    }
    ::close(fd);
    bytes.resize(done);
    if (bytes.empty())
        throw BoardError(path + " is empty");
    if (bytes.size() > limit)
        throw BoardError(path + " holds more than " + std::to_string(limit) + " bytes: it does not fit " + memory);
    return bytes;
}

Region region_inside(const Board& board, const std::string& name)
{
    const Region region = *board.region(name);
    if (region.offset + region.size > board.window_size())
        throw BoardError(name + " lies outside the window of " + board.dir());
    return region;
}

}  // namespace

int run_load(const Args& args)
{
    if (args.size() < 3 || args.size() > 4)
        throw UsageError("wrong number of arguments for load");
    const unsigned pru = parse_core(args[1]);
    const Board board(args[0]);
    const std::string core = "pru" + std::to_string(pru);
    const Region iram = region_inside(board, core + "-iram");
    const Region dram = region_inside(board, core + "-dram");
    // Both images read and checked before the core is touched.
    const std::vector<uint8_t> text = read_image(args[2], iram.size, "the instruction RAM");
    if (text.size() % 4 != 0)
        throw BoardError(args[2] + " holds " + std::to_string(text.size()) +
                         " bytes: a text image is a run of 4-byte instruction words");
    std::vector<uint8_t> data;
    if (args.size() == 4)
        data = read_image(args[3], dram.size, "the data RAM");
    const MemoryFile memory(board);
    halt_and_wait(board, memory, pru);
    copy(memory, iram.offset, text);
    if (!data.empty())
        copy(memory, dram.offset, data);
    return 0;
}

int run_start(const Args& args)
{
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--at"))
        throw UsageError(args.size() == 3 && args[2] == "--at" ? "--at needs a word address"
                                                                : "wrong arguments for start");
    const unsigned pru = parse_core(args[1]);
    const Board board(args[0]);
    const uint32_t words = region_inside(board, "pru" + std::to_string(pru) + "-iram").size / 4;
    const uint32_t at = args.size() == 4 ? parse_u32(args[3], "start word") : 0;
    if (at >= words)
        throw UsageError("start word " + args[3] + " is outside the instruction RAM (0.." + std::to_string(words - 1) + ")");
    write_control(MemoryFile(board), control_offset(board, pru), at << 16 | kResetAndEnable);
    return 0;
}

int run_halt(const Args& args)
{
    if (args.size() != 2)
        throw UsageError("wrong number of arguments for halt");
    const unsigned pru = parse_core(args[1]);
    const Board board(args[0]);
    halt_and_wait(board, MemoryFile(board), pru);
    return 0;
}

}  // namespace pruss_sim
