/* SPDX-License-Identifier: MIT */
// eCAP0 of the PRU-ICSS (local 0x30000): the time-stamp counter TSCTR, one count per PRU cycle
// while ECCTL2.TSCTRSTOP is set; in APWM mode a PWM on its pin (CAP1 period, CAP2 compare,
// CAP3/CAP4 their shadows, loaded at each period match); the flags and system event 15.
// Capture mode keeps its registers as storage: no edges reach the capture input. The state
// is computed from the cycle when accessed or advanced; each pin edge is reported with the
// cycle it happens at, and next_deadline() names the next one.
#pragma once

#include <cstdint>

#include "device.h"

namespace pru_periph {

class Ecap final : public LocalDevice {
public:
    static constexpr uint32_t kLocalBase = 0x30000;
    static constexpr unsigned kEvent = 15;
    static constexpr unsigned kReadCycles = 4;
    static constexpr unsigned kApwmPin = 0;

    // Register offsets; 0x28..0x33 are 16-bit registers in pairs.
    static constexpr uint32_t kTsctr = 0x00;
    static constexpr uint32_t kCtrphs = 0x04;
    static constexpr uint32_t kCap1 = 0x08;  // CAPn at kCap1 + 4(n - 1)
    static constexpr uint32_t kEcctl1 = 0x28;
    static constexpr uint32_t kEcctl2 = 0x2A;
    static constexpr uint32_t kEceint = 0x2C;
    static constexpr uint32_t kEcflg = 0x2E;
    static constexpr uint32_t kEcclr = 0x30;
    static constexpr uint32_t kEcfrc = 0x32;
    static constexpr uint32_t kRevid = 0x5C;
    static constexpr uint32_t kRevision = 0x44D22100;

    // Flag bits of ECEINT / ECFLG / ECCLR / ECFRC.
    static constexpr uint16_t kInt = 1u << 0;
    static constexpr uint16_t kCntovf = 1u << 5;
    static constexpr uint16_t kPrdeq = 1u << 6;
    static constexpr uint16_t kCmpeq = 1u << 7;

    // `intc`: the INTC block the event goes to, or null; `pin`: where APWM output edges go.
    explicit Ecap(volatile uint32_t* intc = nullptr, PinSink pin = {});
    void set_pin_sink(PinSink pin) { pin_ = std::move(pin); }

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;
    uint64_t next_deadline() const override;

    bool output() const { return output_; }  // the APWM pin as last reported

private:
    // The counting state. A step runs the counter to the next edge at which something can
    // change (a compare or period match, a wrap) and applies that edge.
    struct Counter {
        uint32_t tsctr = 0;
        uint32_t ctrphs = 0;
        uint32_t cap[4] = {};
        uint16_t ecctl1 = 0;
        uint16_t ecctl2 = 0x0006;
        uint16_t eceint = 0;
        uint16_t ecflg = 0;

        bool running() const { return ecctl2 & 0x10; }
        bool apwm() const { return ecctl2 & 0x200; }
        bool output() const { return apwm() && ((tsctr < cap[1]) != ((ecctl2 & 0x400) != 0)); }
        // Edges from now to the next one that matters; 0 when none ever does.
        uint64_t to_next_edge() const;
        void step(uint64_t edges);  // `edges` - 1 plain counts, then the edge that matters
        // Sets INT when an enabled flag is up and INT is not: true when the event pulses.
        bool latch_interrupt();
        // Whole PWM periods within `edges` in which nothing changes (no flag, no pin edge when
        // `edges_matter`): how many edges may be skipped at once.
        uint64_t skippable(uint64_t edges, bool edges_matter) const;
    };

    void catch_up(uint64_t cycle) override;
    uint64_t search_deadline() const;
    void settle(uint64_t cycle);  // after an edge or a write: the pin and the event
    void write_half(uint32_t offset, uint16_t value, uint16_t mask);
    uint16_t read_half(uint32_t offset) const;

    PinSink pin_;
    Counter counter_;
    uint64_t time_ = 0;
    bool output_ = false;
    DeadlineCache deadline_;
    // The state at the deadline when the search found it at the next edge: catching up to
    // the deadline then takes it instead of stepping again.
    mutable Counter ahead_;
    mutable bool ahead_known_ = false;
};

}  // namespace pru_periph
