/* SPDX-License-Identifier: MIT */
// The PRCM's peripheral clock manager (CM_PER) as firmware uses it: it enables a module's
// clock by writing MODULEMODE = 2 to the module's CLKCTRL register and polls IDLEST until the
// module is functional. The board's clocks do not stop anything: this is bookkeeping that
// reads back as the hardware would.
#pragma once

#include <cstdint>

#include "device.h"

namespace pru_periph {

// A CLKCTRL register as it reads, from what was written: MODULEMODE and OPTFCLKEN as written,
// IDLEST functional (0) when MODULEMODE is 2, else disabled (3). Shared by CM_PER and CM_WKUP.
uint32_t clkctrl_reading(uint32_t written);
// The bits of a CLKCTRL register firmware can write.
uint32_t clkctrl_writable();

class CmPer : public SocModule {
public:
    static constexpr uint32_t kAddress = 0x44E00000;
    static constexpr uint32_t kSize = 0x400;
    static constexpr unsigned kDefaultLoadCycles = 88;  // the PRCM's figure in TI's latency table

    // CLKCTRL registers of the GPIO modules 1..3 (GPIO0's clock is in the wake-up domain's
    // CM_WKUP); CLKCTRL fields.
    enum Register : uint32_t { kGpio1ClkCtrl = 0xAC, kGpio2ClkCtrl = 0xB0, kGpio3ClkCtrl = 0xB4 };
    static constexpr uint32_t kModuleMode = 0x3, kModuleEnabled = 0x2;
    static constexpr uint32_t kIdleStShift = 16, kIdleStFunctional = 0, kIdleStDisabled = 3;
    static constexpr uint32_t kOptionalClock = 1u << 18;  // OPTFCLKEN_GPIO_n_GDBCLK, the debounce clock

    CmPer() : SocModule(kDefaultLoadCycles) {}

    // Whether GPIO module `module` (1..3) has MODULEMODE = 2.
    bool gpio_clock_enabled(unsigned module) const;

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;

private:
    static bool is_clkctrl(uint32_t reg)
    {
        return reg == kGpio1ClkCtrl || reg == kGpio2ClkCtrl || reg == kGpio3ClkCtrl;
    }
    uint32_t read_register(uint32_t reg) const;

    uint32_t words_[kSize / 4] = {};  // as written; CLKCTRL's IDLEST is computed on read
};

}  // namespace pru_periph
