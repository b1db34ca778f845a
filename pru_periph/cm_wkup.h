/* SPDX-License-Identifier: MIT */
// The PRCM's wake-up domain clock manager (CM_WKUP) as far as the ADC needs it: the ADC_TSC
// module clock (CLKCTRL at 0xBC), which gates every access to the ADC, and the domain's
// CLKSTCTRL. Every other register is storage.
#pragma once

#include <cstdint>

#include "device.h"

namespace pru_periph {

class CmWkup : public SocModule {
public:
    static constexpr uint32_t kAddress = 0x44E00400;
    static constexpr uint32_t kSize = 0x100;
    static constexpr unsigned kDefaultLoadCycles = 88;  // the PRCM, as CM_PER

    enum Register : uint32_t { kClkStCtrl = 0x00, kAdcTscClkCtrl = 0xBC };
    static constexpr uint32_t kClkStCtrlReset = 0x6;

    CmWkup();

    // Whether the ADC's MODULEMODE is 2, and setting it as a host would (MODULEMODE 2 or 0).
    bool adc_clock_enabled() const;
    void set_adc_clock(bool enabled);

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;

private:
    uint32_t words_[kSize / 4] = {};  // as written; CLKCTRL's IDLEST is computed on read
};

}  // namespace pru_periph
