/* SPDX-License-Identifier: MIT */
// Both cores of a PRU-ICSS on one board view, run in one thread on a shared clock.
#pragma once

#include <cstdint>

#include "board_view.h"
#include "core.h"

namespace pru_core {

class Pruss {
public:
    // Throws std::invalid_argument when the window cannot hold both instruction RAMs.
    explicit Pruss(const BoardView& board);
    Pruss(const Pruss&) = delete;
    Pruss& operator=(const Pruss&) = delete;

    Core& core(unsigned n) { return n == 0 ? core0_ : core1_; }
    const Core& core(unsigned n) const { return n == 0 ? core0_ : core1_; }
    Scratchpad& scratchpad() { return scratchpad_; }

    // Runs both cores for `cycles` cycles of the shared clock. While both are enabled they
    // take turns cycle by cycle, PRU0 first, so runs are repeatable; CONTROL and the
    // other control registers are synchronised with the window every kSlice cycles.
    void run(uint64_t cycles);
    void sync();
    // Nothing executes the cores any more: their RUNSTATE drops.
    void release()
    {
        core0_.release();
        core1_.release();
    }
    uint64_t clock() const { return now_; }

    static constexpr uint64_t kSlice = 20000;  // 0.1 ms of the 200 MHz clock

private:
    Scratchpad scratchpad_;
    Core core0_;
    Core core1_;
    uint64_t now_ = 0;
};

}  // namespace pru_core
