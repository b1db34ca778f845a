/* SPDX-License-Identifier: MIT */
// What the devices beside the cores have in common: the bus's names for an access, the INTC
// block their system events go to, the devices of the PRU-ICSS and the modules of the SoC,
// and the cached answer to "when does it act next".
#pragma once

#include <cstdint>

#include "bus.h"
#include "pruss_intc.h"

namespace pru_periph {

using pru_core::AccessContext;
using pru_core::AccessResult;
using pru_core::PinSink;
using pru_core::kNever;

// Where a device's PRU-ICSS system events go: the INTC block it was given (PRUSS_INTC_SIZE
// bytes), or nowhere when that is null.
class IntcEvents {
public:
    explicit IntcEvents(volatile uint32_t* intc) : intc_(intc) {}
    void raise(unsigned event) const
    {
        if (intc_)
            pruss_intc_raise(intc_, event);
    }

private:
    volatile uint32_t* intc_;
};

// A device inside the PRU-ICSS (the IEP timer, eCAP0, UART0): 8 KB of the local map from its
// base, raising system events, and acting as the clock runs, which it catches up with on
// every access and whenever the scheduler advances it.
class LocalDevice : public pru_core::Device {
public:
    static constexpr uint32_t kSize = 0x2000;

    void advance(uint64_t cycle) final { catch_up(cycle); }

protected:
    explicit LocalDevice(volatile uint32_t* intc) : events_(intc) {}
    // The state brought up to `cycle`.
    virtual void catch_up(uint64_t cycle) = 0;

    IntcEvents events_;
};

// A module of the SoC, reached through the OCP master port: a load costs what the path there
// costs, which differs from module to module and which a test may change.
class SocModule : public pru_core::Device {
public:
    void set_load_cycles(unsigned cycles) { load_cycles_ = cycles; }
    unsigned load_cycles() const { return load_cycles_; }

protected:
    explicit SocModule(unsigned load_cycles) : load_cycles_(load_cycles) {}

private:
    unsigned load_cycles_;
};

// The next cycle a device acts at on its own, found by a search over its state. The state
// moves on deterministically, so the answer stays good until a register write changes it
// (forget) or the clock reaches it (reached).
class DeadlineCache {
public:
    template <class Search>
    uint64_t get(const Search& search) const
    {
        if (!known_) {
            cycle_ = search();
            known_ = true;
        }
        return cycle_;
    }
    void forget() { known_ = false; }
    // Whether the clock at `cycle` has reached the cached deadline, which is then forgotten.
    bool reached(uint64_t cycle)
    {
        if (!known_ || cycle < cycle_)
            return false;
        known_ = false;
        return true;
    }
    uint64_t cycle() const { return cycle_; }

private:
    mutable uint64_t cycle_ = 0;
    mutable bool known_ = false;
};

}  // namespace pru_periph
