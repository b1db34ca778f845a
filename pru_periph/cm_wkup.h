/* SPDX-License-Identifier: MIT */
// The PRCM's wake-up domain clock manager (CM_WKUP) as far as the ADC needs it: the ADC_TSC
// module clock (CLKCTRL at 0xBC), which gates every access to the ADC, and the domain's
// CLKSTCTRL. Every other register is storage.
#pragma once

#include <cstdint>

#include "bus.h"

namespace pru_periph {

class CmWkup : public pru_core::Device {
public:
    static constexpr uint32_t kAddress = 0x44E00400;
    static constexpr uint32_t kSize = 0x100;
    static constexpr unsigned kDefaultLoadCycles = 88;  // the PRCM, as CM_PER

    enum Register : uint32_t { kClkStCtrl = 0x00, kAdcTscClkCtrl = 0xBC };
    static constexpr uint32_t kClkStCtrlReset = 0x6;

    CmWkup();

    void set_load_cycles(unsigned cycles) { load_cycles_ = cycles; }
    unsigned load_cycles() const { return load_cycles_; }

    // Whether the ADC's MODULEMODE is 2, and setting it as a host would (MODULEMODE 2 or 0).
    bool adc_clock_enabled() const;
    void set_adc_clock(bool enabled);

    pru_core::AccessResult read(uint32_t offset, unsigned width, uint32_t& value,
                                const pru_core::AccessContext& at) override;
    pru_core::AccessResult write(uint32_t offset, unsigned width, uint32_t value,
                                 const pru_core::AccessContext& at) override;

private:
    unsigned load_cycles_ = kDefaultLoadCycles;
    uint32_t words_[kSize / 4] = {};  // as written; CLKCTRL's IDLEST is computed on read
};

}  // namespace pru_periph
