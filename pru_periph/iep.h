/* SPDX-License-Identifier: MIT */
// The IEP timer of the PRU-ICSS (local 0x2E000): one 32-bit counter that adds DEFAULT_INC
// (CMP_INC while the compensation count lasts) on every PRU cycle while enabled, eight
// compares with sticky hit bits, the counter reset on CMP0 and system event 7 while an
// enabled compare has hit. Its state is computed from the cycle when it is accessed or
// advanced; the capture, sync, watchdog and digital I/O registers are storage.
#pragma once

#include <array>
#include <cstdint>

#include "device.h"

namespace pru_periph {

class Iep final : public LocalDevice {
public:
    static constexpr uint32_t kLocalBase = 0x2E000;
    static constexpr unsigned kEvent = 7;
    static constexpr unsigned kReadCycles = 4;

    // Register offsets.
    static constexpr uint32_t kGlobalCfg = 0x00;
    static constexpr uint32_t kGlobalStatus = 0x04;
    static constexpr uint32_t kCompen = 0x08;
    static constexpr uint32_t kCount = 0x0C;
    static constexpr uint32_t kCmpCfg = 0x40;
    static constexpr uint32_t kCmpStatus = 0x44;
    static constexpr uint32_t kCmp0 = 0x48;  // CMPn at kCmp0 + 4n

    // `intc`: the INTC block the event goes to (PRUSS_INTC_SIZE bytes), or null.
    explicit Iep(volatile uint32_t* intc = nullptr);

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;
    uint64_t next_deadline() const override;

    // A debug hook: COUNT set to `count` as of `cycle`, so a test reaches the overflow without
    // 2^32 ticks.
    void preset_count(uint32_t count, uint64_t cycle);

private:
    // The counter's state, advanced per clock edge in closed form between the edges at which
    // something can change (a compare reached, a wrap, the end of the compensation).
    struct Timer {
        uint32_t global_cfg = 0x550;
        bool overflow = false;
        uint32_t compen = 0;
        uint32_t count = 0;
        uint32_t cmp_cfg = 0;
        uint8_t hit = 0;
        std::array<uint32_t, 8> cmp{};
        bool reset_pending = false;  // CMP0 hit with reset enabled: the next edge zeroes COUNT

        bool enabled() const { return global_cfg & 1; }
        uint32_t default_inc() const { return global_cfg >> 4 & 0xF; }
        uint32_t cmp_inc() const { return global_cfg >> 8 & 0xFFF; }
        uint8_t cmp_enables() const { return static_cast<uint8_t>(cmp_cfg >> 1); }
        bool reset_on_cmp0() const { return (cmp_cfg & 1) && (cmp_enables() & 1); }
        bool event_level() const { return (hit & cmp_enables()) != 0; }

        struct Outcome {
            uint64_t ticks = 0;    // edges applied
            bool rose = false;     // the event level rose on the last of them
            bool settled = false;  // nothing can change any more without a register write
        };
        // Applies up to `ticks` clock edges; with `stop_on_rise`, stops after the edge on
        // which the event level rises. `max_steps` bounds the work (a deadline search).
        Outcome run(uint64_t ticks, bool stop_on_rise, unsigned max_steps = ~0u);

    private:
        void compare();
    };

    bool is_storage(uint32_t word) const;
    uint64_t search_deadline() const;
    void catch_up(uint64_t cycle) override;
    void update_event();

    Timer timer_;
    uint64_t time_ = 0;  // the cycle the timer's state belongs to
    bool level_ = false;
    DeadlineCache deadline_;
    std::array<uint32_t, kSize / 4> storage_{};
};

}  // namespace pru_periph
