// SPDX-License-Identifier: MIT
// `pruss-sim load`, `start` and `halt`: firmware on either core without a host program,
// written into the board the way the host library does it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "board_state.h"
#include "commands.h"
#include "host_bus.h"
#include "host_queue.h"
#include "input_file.h"
#include "live_run.h"
#include "memory_file.h"
#include "pruss.h"
#include "pruss_intc.h"
#include "saved_state.h"

namespace pruss_sim {
namespace {

constexpr uint32_t kHalt = 0x1;             // SOFT_RST_N 1, ENABLE 0
// What `halt` keeps of CONTROL, as pru-debug's halt: the reset address, the counter and
// SLEEPING (a 0 written there would wake a core asleep in SLP). The loaders write kHalt
// whole, as the library's disable does.
constexpr uint32_t kKeptByHalt = 0xFFFF0000u | pru_core::kCounterEnable | pru_core::kSleeping;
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
    store_control(memory.word(offset), value);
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

// Clears ENABLE (and the CONTROL bits outside `kept`) and, when `pruss-sim run` executes the
// core, waits until it has stopped.
void halt_and_wait(const Board& board, const MemoryFile& memory, unsigned pru, uint32_t kept)
{
    const uint32_t control = control_offset(board, pru);
    uint32_t* word = memory.word(control);
    uint32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(word, &old, (old & (kept | kRunState)) | kHalt, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
    const auto deadline = std::chrono::steady_clock::now() + kHaltPatience;
    while (memory.load(control) & kRunState) {
        if (!read_run_status(board))
            return;  // no run: RUNSTATE is what a killed one left behind
        if (std::chrono::steady_clock::now() >= deadline)
            throw BoardError("PRU" + std::to_string(pru) + " did not stop within 5 s (RUNSTATE still set)");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The whole of an image file that must fit `limit` bytes of `memory`: a regular file, so that a
// FIFO is not waited on and a device not read without end.
std::vector<uint8_t> read_image(const std::string& path, uint32_t limit, const std::string& memory)
{
    const input_file::Contents contents = input_file::read_whole(path, limit);
    if (contents.status == input_file::Contents::Status::failed)
        throw BoardError("cannot open " + path + ": " + contents.reason);
    if (contents.status == input_file::Contents::Status::too_big)
        throw BoardError(path + " holds more than " + std::to_string(limit) + " bytes: it does not fit " + memory);
    if (contents.bytes.empty())
        throw BoardError(path + " is empty");
    return std::vector<uint8_t>(contents.bytes.begin(), contents.bytes.end());
}

// `pruss-sim devmem`: what the host CPU reaches through /dev/mem, parsed and checked.
struct DevmemCommand {
    uint32_t address = 0;
    unsigned width = 4;  // bytes
    std::optional<uint32_t> value;
};

DevmemCommand parse_devmem(const Args& args)
{
    DevmemCommand command;
    std::vector<std::string> words;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--width") {
            words.push_back(args[i]);
            continue;
        }
        if (++i == args.size())
            throw UsageError("--width needs 8, 16 or 32");
        if (args[i] != "8" && args[i] != "16" && args[i] != "32")
            throw UsageError("--width '" + args[i] + "' is not 8, 16 or 32");
        command.width = static_cast<unsigned>(std::stoul(args[i]) / 8);
    }
    if (words.empty() || words.size() > 2)
        throw UsageError("devmem needs DIR ADDRESS and at most one VALUE");
    command.address = parse_u32(words[0], "address");
    if (const std::optional<std::string> why = bad_host_access(command.address, 8 * command.width, {}, words[0], ""))
        throw UsageError(*why);
    if (words.size() == 2) {
        command.value = parse_u32(words[1], "value");
        if (const std::optional<std::string> why =
                bad_host_access(command.address, 8 * command.width, command.value, words[0], words[1]))
            throw UsageError(*why);
    }
    return command;
}

// An access to the memory file: the PRU-ICSS window or the DDR pool.
uint32_t file_access(const Board& board, const MemoryFile& window, uint32_t offset, bool in_window,
                     const DevmemCommand& command)
{
    const uint32_t controls[2] = {board.control_offset(0), board.control_offset(1)};
    uint32_t value = host_memory_access(window.base(), offset, in_window, command.width, command.value,
                                        board.intc_offset(), controls);
    // RUNSTATE with no run alive is what a killed run left: nothing executes the core.
    const bool control = in_window && (offset == controls[0] || offset == controls[1]);
    if (control && !command.value && !pruss_sim_live_run(board.dir().c_str()))
        value &= ~kRunState;
    return value;
}

// The devices as the next run of a stopped board starts them: at reset (the ADC's as the board
// was made), then as the last run left them. The cores' state is read into a scratch PRU-ICSS
// over a copy of no board, only to reach the devices' after it.
void restore_devices(const Board& board, std::vector<uint8_t>& scratch_window, pru_periph::Peripherals& devices)
{
    if (board.adc_reset())
        devices.reset_adc();
    const std::optional<std::vector<uint8_t>> state = read_board_state(board);
    if (!state)
        return;
    pru_core::BoardView view;
    view.window = scratch_window.data();
    view.window_size = static_cast<uint32_t>(scratch_window.size());
    try {
        pru_core::StateReader in(state->data(), state->size());
        pru_core::Pruss cores(view);
        cores.restore(in);
        devices.restore(in);
    } catch (const pru_core::StateError& error) {
        throw BoardError(board_state_path(board) + " is damaged (" + error.what() +
                         "); remove it to start the next run from reset");
    }
}

// A running board's devices are in its process: the access goes there and this waits until the
// run has taken it. A stopped board's devices start the next run as the last one left them,
// with the writes queued since: replayed here for this access's answer, and this write queued
// too.
uint32_t device_access(const Board& board, HostAccess access)
{
    constexpr auto kPatience = std::chrono::seconds(5);
    if (pruss_sim_live_run(board.dir().c_str())) {
        const uint64_t number = queue_host_access(board.dir(), access);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const HostAnswer answer = host_answer(board.dir(), number);
            if (answer.taken && answer.refused)
                throw BoardError(*answer.refused);
            if (answer.taken && (access.store || answer.value))
                return answer.value.value_or(0);
            if (answer.taken)
                throw BoardError("the run took the access but left no answer for it");
            if (std::chrono::steady_clock::now() >= deadline || !pruss_sim_live_run(board.dir().c_str()))
                throw BoardError("the run executing " + board.dir() + " did not take the access within 5 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The replay's events and the cores' restored state touch no board.
    std::vector<uint8_t> scratch(std::max<size_t>(board.window_size(), pru_core::kMinimumWindow));
    pru_periph::Peripherals devices(reinterpret_cast<uint32_t*>(scratch.data() + pru_core::kIntc));
    restore_devices(board, scratch, devices);
    HostBus bus(devices);
    std::string error;
    for (HostAccess kept : queued_host_accesses(board.dir(), false))
        bus.access(kept, 0, error);
    if (!bus.access(access, 0, error))
        throw BoardError(error);
    if (access.store)
        queue_host_access(board.dir(), access);
    return access.value;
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
    halt_and_wait(board, memory, pru, 0);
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
    halt_and_wait(board, MemoryFile(board), pru, kKeptByHalt);
    return 0;
}

int run_devmem(const Args& args)
{
    if (args.empty())
        throw UsageError("devmem needs DIR ADDRESS");
    const DevmemCommand command = parse_devmem(args);
    const Board board(args[0]);
    std::vector<uint32_t> scratch_intc(PRUSS_INTC_SIZE / 4);
    pru_periph::Peripherals devices(scratch_intc.data());
    HostBus map(devices);
    const std::optional<uint32_t> ddr = ddr_address(board);
    const Region pool = *board.region("ddr");
    const HostTarget target = host_target(map, command.address, command.width, ddr, pool.size);
    uint32_t value = 0;
    switch (target.kind) {
    case HostTarget::Kind::device: {
        HostAccess access;
        access.address = command.address;
        access.width = command.width;
        access.store = command.value.has_value();
        access.value = command.value.value_or(0);
        value = device_access(board, access);
        break;
    }
    case HostTarget::Kind::window:
        if (static_cast<uint64_t>(target.offset) + command.width > board.window_size())
            throw BoardError("the window of " + board.dir() + " ends at offset " + std::to_string(board.window_size()));
        value = file_access(board, MemoryFile(board), target.offset, true, command);
        break;
    case HostTarget::Kind::pool:
        value = file_access(board, MemoryFile(board), pool.offset + target.offset, false, command);
        break;
    case HostTarget::Kind::none:
        throw BoardError(map.refusal(command.address, command.width));  // the bus names what is there
    }
    if (!command.value)
        std::printf("0x%0*x\n", static_cast<int>(2 * command.width), value);
    return 0;
}

}  // namespace pruss_sim
