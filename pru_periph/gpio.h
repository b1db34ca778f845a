/* SPDX-License-Identifier: MIT */
// One of the SoC's four GPIO modules as PRU firmware reaches it through the OCP master port:
// pin direction and levels, the set/clear registers, interrupt detection on the pins (GPIO0's
// first line is PRU-ICSS event 57) and the debounce and wake-up registers as storage.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <string>

#include "device.h"
#include "warning.h"

namespace pru_periph {

class Gpio : public SocModule {
public:
    static constexpr unsigned kModules = 4;
    static constexpr uint32_t kAddress[kModules] = {0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000};
    static constexpr uint32_t kSize = 0x1000;
    static constexpr unsigned kPins = 32;
    // Best-case load latency: GPIO0 sits behind the wake-up domain's interconnect.
    static constexpr unsigned kLoadCycles[kModules] = {38, 34, 34, 34};
    static constexpr unsigned kGpio0Event = 57;  // GPIO0's POINTRPEND1, driven by the _0 registers

    enum Register : uint32_t {
        kRevision = 0x000, kSysconfig = 0x010, kEoi = 0x020,
        kIrqStatusRaw0 = 0x024, kIrqStatusRaw1 = 0x028, kIrqStatus0 = 0x02C, kIrqStatus1 = 0x030,
        kIrqStatusSet0 = 0x034, kIrqStatusSet1 = 0x038, kIrqStatusClr0 = 0x03C, kIrqStatusClr1 = 0x040,
        kIrqWaken0 = 0x044, kIrqWaken1 = 0x048, kSysstatus = 0x114, kCtrl = 0x130,
        kOe = 0x134, kDataIn = 0x138, kDataOut = 0x13C, kLevelDetect0 = 0x140, kLevelDetect1 = 0x144,
        kRisingDetect = 0x148, kFallingDetect = 0x14C, kDebounceEnable = 0x150, kDebouncingTime = 0x154,
        kClearDataOut = 0x190, kSetDataOut = 0x194,
    };
    static constexpr uint32_t kRevisionValue = 0x50600801;

    // Module `module` (0..3); `intc`, the PRU-ICSS INTC block, takes GPIO0's event (may be
    // null: no events). Throws std::out_of_range for a module above 3.
    explicit Gpio(unsigned module, volatile uint32_t* intc = nullptr);

    unsigned module() const { return module_; }
    std::string name() const { return "GPIO" + std::to_string(module_); }

    // Every change of a pin's level (an output's DATAOUT bit, an input's applied level, a pin
    // changing direction), with the cycle it happens at.
    void set_pin_sink(PinSink sink) { pin_sink_ = std::move(sink); }
    void set_warning_sink(WarningSink sink) { warn_ = std::move(sink); }

    // The level applied to pin `pin` from outside, from `cycle` on. It shows in DATAIN while
    // the pin is an input (OE bit 1). A cycle the module has already passed takes effect at
    // once; a later one when the clock gets there (next_deadline). Throws std::out_of_range
    // for a pin above 31.
    void set_input(unsigned pin, bool level, uint64_t cycle);

    // The pin levels as DATAIN reads them: inputs what is applied, outputs what they drive.
    uint32_t pins() const { return level_of(oe_, dataout_, applied_); }
    uint32_t oe() const { return oe_; }
    uint32_t dataout() const { return dataout_; }
    uint32_t applied() const { return applied_; }
    // Whether interrupt line `line` (0, 1) requests: some enabled event is pending.
    bool line(unsigned line) const { return (raw_[line & 1] & enable_[line & 1]) != 0; }

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;
    uint64_t next_deadline() const override;
    void advance(uint64_t cycle) override;

private:
    struct Input {
        uint64_t cycle;
        unsigned pin;
        bool level;
    };

    static uint32_t level_of(uint32_t oe, uint32_t dataout, uint32_t applied)
    {
        return (oe & applied) | (~oe & dataout);
    }
    void reset_registers();
    void catch_up(uint64_t cycle);
    void apply_input(const Input& input);
    uint32_t read_register(uint32_t reg);
    void write_register(uint32_t reg, uint32_t value, uint32_t lanes);
    void settle(uint64_t cycle);
    void warn_reserved(uint32_t reg);

    unsigned module_;
    IntcEvents events_;
    PinSink pin_sink_;
    WarningSink warn_;

    uint32_t sysconfig_ = 0, ctrl_ = 0, oe_ = ~0u, dataout_ = 0;
    uint32_t raw_[2] = {}, enable_[2] = {}, waken_[2] = {};
    uint32_t level_detect_[2] = {}, rising_ = 0, falling_ = 0, debounce_enable_ = 0, debouncing_time_ = 0;

    uint32_t applied_ = 0;     // levels from outside, kept across a module reset
    uint32_t seen_pins_ = 0;   // the levels last reported and used for edge detection
    bool line0_ = false;       // GPIO0's event line as last raised
    uint64_t now_ = 0;         // the latest cycle the module has been accessed or advanced at
    std::deque<Input> pending_;  // future inputs, in cycle order
    std::bitset<kSize / 4> warned_;
};

}  // namespace pru_periph
