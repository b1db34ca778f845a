/* SPDX-License-Identifier: MIT */
// Both cores of a PRU-ICSS on one board view, run in one thread on a shared clock, each
// with its bus: the local map (the two differ in which data RAM sits at 0x0000), the window
// again at 0x4A300000, the DDR pool and the SoC behind the OCP master port.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board_view.h"
#include "bus.h"
#include "cfg_block.h"
#include "control_block.h"
#include "core.h"
#include "intc_device.h"

namespace pru_core {

class Pruss {
public:
    // Throws std::invalid_argument when the window cannot hold both instruction RAMs.
    explicit Pruss(const BoardView& board);
    Pruss(const Pruss&) = delete;
    Pruss& operator=(const Pruss&) = delete;

    Core& core(unsigned n) { return n == 0 ? core0_ : core1_; }
    const Core& core(unsigned n) const { return n == 0 ? core0_ : core1_; }
    Bus& bus(unsigned n) { return bus_[n & 1]; }
    Scratchpad& scratchpad() { return scratchpad_; }

    // A block of the PRU-ICSS at `local_base` in both cores' local maps, and at
    // kWindowGlobal + local_base behind the OCP master port. It replaces what was mapped there.
    void map_device(uint32_t local_base, uint32_t size, Device& device, const char* name);
    // A SoC module at `address`, behind the OCP master port; loads from it cost `load_cycles`
    // for the first word (0: what the device's read returns).
    void map_soc_device(uint32_t address, uint32_t size, Device& device, const char* name,
                        unsigned load_cycles = 0);

    // Runs both cores for `cycles` cycles of the shared clock, with the result of taking
    // turns cycle by cycle, PRU0 first, so runs are repeatable; CONTROL and the other
    // control registers are synchronised with the window every kSlice cycles. The cores
    // stop at each device deadline, where the device advances. Unless exact, a core runs
    // ahead of the other while nothing it does can see or be seen by the other.
    void run(uint64_t cycles);
    // Exact: the reference, one cycle of each core in turn (a traced run is always exact,
    // so that the trace lists the instructions in that order).
    void set_exact(bool exact) { exact_ = exact; }
    bool exact() const { return exact_; }
    // Both cores' engine (see Engine); --exact and traced runs may use either.
    void set_engine(Engine engine)
    {
        core0_.set_engine(engine);
        core1_.set_engine(engine);
    }
    Engine engine() const { return core0_.engine(); }
    void sync();
    // Ends the run under way once both cores are through `cycle` (for a pin observer that
    // reacts at once; the core that called should yield_now), or, asked between runs, the
    // next run. run() then returns early: stopped_early() says so until the next run.
    void stop_after(uint64_t cycle) { stop_at_ = std::min(stop_at_, cycle + 1); }
    bool stopped_early() const { return stopped_; }
    // Off: run() leaves its closing synchronisation (STATUS, CYCLE and the rest published in
    // the window) to the owner, who calls sync() before it reads them; for an owner that stops
    // the run often and reads the window seldom. On by default.
    void set_sync_at_end(bool on) { sync_at_end_ = on; }
    // Nothing left that happens on its own: both cores disabled, no device deadline ahead.
    bool quiet() const;
    // Nothing executes the cores any more: their RUNSTATE drops.
    void release()
    {
        core0_.release();
        core1_.release();
    }
    uint64_t clock() const { return now_; }
    // The clock, the scratch pad and both cores, for a run that continues this one (the
    // devices save themselves: Device::save).
    void save(StateWriter& out) const;
    void restore(StateReader& in);

    static constexpr uint64_t kSlice = 20000;  // 0.1 ms of the 200 MHz clock

private:
    void map_local(unsigned n);
    void map_global(Bus& bus);
    void watch(Device& device);
    uint64_t advance_devices();
    uint64_t run_until(uint64_t stop);
    uint64_t run_lockstep(uint64_t stop);
    uint64_t run_ahead(uint64_t stop);

    const BoardView board_;
    Scratchpad scratchpad_;
    Bus bus_[2];
    Core core0_;
    Core core1_;
    IntcDevice intc_;
    CfgBlock cfg_;
    ControlBlock control_[2];
    std::vector<Device*> timed_;  // every mapped device, for its deadline
    uint64_t now_ = 0;
    bool exact_ = false;
    uint64_t stop_at_ = kNever;  // see stop_after
    bool sync_at_end_ = true;
    bool stopped_ = false;
};

}  // namespace pru_core
