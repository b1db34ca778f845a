// SPDX-License-Identifier: MIT
#include "pruss.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "pruss_intc.h"
#include "soc_modules.h"

namespace pru_core {

namespace {

const BoardView& checked(const BoardView& board)
{
    if (!board.window || board.window_size < kMinimumWindow)
        throw std::invalid_argument("the PRU-ICSS window must hold at least 0x3a000 bytes "
                                    "(both instruction RAMs)");
    return board;
}

constexpr unsigned kLocalRamCycles = 3, kDdrCycles = 36;
constexpr uint32_t kPrussSpan = 0x80000;  // the PRU-ICSS's share of the SoC map

// Blocks without a model: storage that firmware may set up and read back.
struct PlainBlock {
    uint32_t offset, size;
    unsigned load_cycles;
    const char* name;
};
constexpr PlainBlock kPlainBlocks[] = {
    {0x28000, 0x2000, 14, "UART0"}, {0x2E000, 0x2000, 3, "IEP"},  {0x30000, 0x2000, 4, "eCAP"},
    {0x32000, 0x400, 3, "MII_RT"},  {0x32400, 0x100, 3, "MDIO"},
};

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

Pruss::Pruss(const BoardView& board)
    : board_(checked(board)),
      core0_(0, board, scratchpad_, bus_[0]),
      core1_(1, board, scratchpad_, bus_[1]),
      intc_(board.word(kIntc)),
      cfg_(board.word(kCfg)),
      control_{ControlBlock(core0_), ControlBlock(core1_)}
{
    core0_.set_peer(&core1_);
    core1_.set_peer(&core0_);
    core0_.set_own_block(&control_[0]);
    core1_.set_own_block(&control_[1]);
    for (unsigned n = 0; n < 2; ++n) {
        map_local(n);
        map_global(bus_[n]);
    }
}

// The local map differs between the cores only in the data RAMs: each sees its own at 0x0000.
void Pruss::map_local(unsigned n)
{
    Bus& bus = bus_[n];
    uint8_t* window = board_.window;
    bus.name_area(0, kOcpBase, "no memory there in the PRU's local map");
    bus.map_memory(0x0000, kDataRamSize, window + kDataRam[n], kLocalRamCycles, n ? "data RAM1" : "data RAM0",
                   Visibility::private_to_core);
    bus.map_memory(0x2000, kDataRamSize, window + kDataRam[1 - n], kLocalRamCycles, n ? "data RAM0" : "data RAM1",
                   Visibility::observable);
    bus.map_memory(kSharedRam, kSharedRamSize, window + kSharedRam, kLocalRamCycles, "shared RAM",
                   Visibility::observable);
    bus.map_device(kIntc, PRUSS_INTC_SIZE, intc_, "the INTC");
    bus.map_device(kControl[0], kControlBlockSize, control_[0], "PRU0's control block");
    bus.map_device(kControl[1], kControlBlockSize, control_[1], "PRU1's control block");
    bus.map_device(kCfg, CfgBlock::kSize, cfg_, "CFG");
    for (const PlainBlock& block : kPlainBlocks)
        bus.map_memory(block.offset, block.size, window + block.offset, block.load_cycles, block.name,
                       Visibility::observable);
}

// Behind the OCP master port: the window in the host's layout (IRAM and the debug blocks
// visible), the DDR pool, and the SoC's modules by name.
void Pruss::map_global(Bus& bus)
{
    uint8_t* window = board_.window;
    bus.gate_ocp_port(board_.word(kCfg + kRegSyscfg));
    bus.set_default_refusal("outside the PRU-ICSS and the DDR pool (" + hex(board_.ddr_phys) + ", " +
                            std::to_string(board_.ddr_size) + " bytes)");
    for (unsigned n = 0; n < kSocModuleCount; ++n)
        bus.name_module(kSocModules[n].base, kSocModules[n].size, kSocModules[n].name);
    bus.name_area(kWindowGlobal, kPrussSpan, "no memory there in the PRU-ICSS");
    const char* const ram[2] = {"data RAM0", "data RAM1"};
    const char* const iram[2] = {"PRU0's instruction RAM", "PRU1's instruction RAM"};
    for (unsigned n = 0; n < 2; ++n) {
        bus.map_memory(kWindowGlobal + kDataRam[n], kDataRamSize, window + kDataRam[n], kLocalRamCycles, ram[n],
                       Visibility::observable);
        bus.map_memory(kWindowGlobal + kIram[n], 4 * kIramWords, window + kIram[n], kLocalRamCycles, iram[n],
                       Visibility::observable);
        // The debug block (GPREG, CT_REG) 0x400 into the control block: the host's view only.
        bus.map_device(kWindowGlobal + kControl[n], kControlBlockSize, control_[n],
                       n ? "PRU1's control block" : "PRU0's control block");
        bus.map_device(kWindowGlobal + kControl[n] + kDebugBlock, kDebugBlockSize, control_[n],
                       n ? "PRU1's debug block" : "PRU0's debug block", 0, kDebugBlock);
    }
    bus.map_memory(kWindowGlobal + kSharedRam, kSharedRamSize, window + kSharedRam, kLocalRamCycles, "shared RAM",
                   Visibility::observable);
    bus.map_device(kWindowGlobal + kIntc, PRUSS_INTC_SIZE, intc_, "the INTC");
    bus.map_device(kWindowGlobal + kCfg, CfgBlock::kSize, cfg_, "CFG");
    for (const PlainBlock& block : kPlainBlocks)
        bus.map_memory(kWindowGlobal + block.offset, block.size, window + block.offset, block.load_cycles, block.name,
                       Visibility::observable);
    if (board_.ddr && board_.ddr_size)
        bus.map_memory(board_.ddr_phys, board_.ddr_size, board_.ddr, kDdrCycles, "the DDR pool",
                       Visibility::observable);
}

void Pruss::watch(Device& device)
{
    if (std::find(timed_.begin(), timed_.end(), &device) == timed_.end())
        timed_.push_back(&device);
}

void Pruss::map_device(uint32_t local_base, uint32_t size, Device& device, const char* name)
{
    for (Bus& bus : bus_) {
        bus.map_device(local_base, size, device, name);
        bus.map_device(kWindowGlobal + local_base, size, device, name);
    }
    watch(device);
}

void Pruss::map_soc_device(uint32_t address, uint32_t size, Device& device, const char* name, unsigned load_cycles)
{
    if (address < kOcpBase)
        throw std::invalid_argument(std::string(name) + " would sit in the local map, not behind the OCP master port");
    for (Bus& bus : bus_)
        bus.map_device(address, size, device, name, load_cycles);
    watch(device);
}

void Pruss::sync()
{
    cfg_.settle();
    core0_.sync();
    core1_.sync();
}

void Pruss::run(uint64_t cycles)
{
    const uint64_t end = now_ + cycles;
    stopped_ = false;  // stop_at_ keeps a stop asked for between runs (an input applied then)
    while (now_ < end && !stopped_) {
        const uint64_t slice_end = std::min(end, now_ + kSlice);
        sync();
        while (now_ < slice_end && !stopped_) {
            // A device that acts now may make an edge whose observer stops the run soon after.
            const uint64_t next = std::min(slice_end, advance_devices());
            now_ = run_until(std::max(now_ + 1, std::min(next, stop_at_)));
            stopped_ = now_ >= stop_at_;
        }
    }
    stop_at_ = kNever;
    if (sync_at_end_)
        sync();
}

bool Pruss::quiet() const
{
    if (core0_.enabled() || core1_.enabled())
        return false;
    return std::all_of(timed_.begin(), timed_.end(), [](const Device* d) { return d->next_deadline() == kNever; });
}

// Devices whose deadline has come act now; returns the earliest deadline ahead.
uint64_t Pruss::advance_devices()
{
    uint64_t next = kNever;
    for (Device* device : timed_) {
        if (device->next_deadline() <= now_)
            device->advance(now_);
        next = std::min(next, device->next_deadline());
    }
    return next;
}

// Both cores from now_ to `stop`, or to the cycle after a device access that moved a
// deadline before `stop`; returns the cycle reached.
uint64_t Pruss::run_until(uint64_t stop)
{
    bus_[0].watch_deadlines(stop);
    bus_[1].watch_deadlines(stop);
    if (exact_ || core0_.traced() || core1_.traced())
        return run_lockstep(stop);
    return run_ahead(stop);
}

// The reference: in each cycle PRU0, then PRU1.
uint64_t Pruss::run_lockstep(uint64_t stop)
{
    for (uint64_t t = now_ + 1; t <= stop; ++t) {
        core0_.run(t);
        core1_.run(t);
        if (bus_[0].deadline_moved() || bus_[1].deadline_moved() || t >= stop_at_)
            return t;
    }
    return stop;
}

// The same order of everything the cores can see of each other, without the turns. The
// instructions in the reference order by (start cycle, core). The core behind in that order
// runs; it may start any instruction before the other's horizon (the other has nothing left
// to do before it that this core could see or be changed by, and has done nothing after it),
// and one that acts on the other core or a device only once the other has passed its start
// (Core::run's sync_until), so that each such pair keeps its order.
uint64_t Pruss::run_ahead(uint64_t stop)
{
    Core* const cores[2] = {&core0_, &core1_};
    for (;;) {
        const uint64_t clock0 = core0_.clock(), clock1 = core1_.clock();
        if (clock0 >= stop && clock1 >= stop)
            return stop;
        unsigned x = clock0 <= clock1 ? 0 : 1;  // (clock0, 0) < (clock1, 1)
        if (cores[x]->clock() >= stop)
            x ^= 1;
        Core& runner = *cores[x];
        const Core& other = *cores[x ^ 1];
        const unsigned first = x == 0 ? 1 : 0;  // PRU0's turn in a cycle comes before PRU1's
        const uint64_t horizon = other.horizon();
        const uint64_t limit = horizon == kNever ? stop : std::min(stop, horizon + first);
        const uint64_t sync_until = other.enabled() ? other.clock() + first : kNever;
        runner.run(limit, sync_until);
        if (stop_at_ < stop) {
            stop = stop_at_;  // a pin observer reacts after that cycle
            bus_[0].watch_deadlines(stop);
            bus_[1].watch_deadlines(stop);
        }
        if (bus_[x].deadline_moved()) {
            // The reference stops after the cycle of that access, both cores.
            stop = std::min(stop, runner.moved_at() + 1);
            bus_[0].watch_deadlines(stop);
            bus_[1].watch_deadlines(stop);
        }
    }
}

}  // namespace pru_core
