// SPDX-License-Identifier: MIT
#include "cm_wkup.h"

#include "cm_per.h"
#include "word_slice.h"

namespace pru_periph {

// Holds the wake-up domain's registers as raw words, with CLKSTCTRL starting from its reset value.
// The host's set_adc_clock and firmware's writes change the same MODULEMODE bits, so
// adc_clock_enabled reports whichever came last.
CmWkup::CmWkup() : SocModule(kDefaultLoadCycles)
{
    words_[kClkStCtrl / 4] = kClkStCtrlReset;
}

bool CmWkup::adc_clock_enabled() const
{
    return (words_[kAdcTscClkCtrl / 4] & CmPer::kModuleMode) == CmPer::kModuleEnabled;
}

void CmWkup::set_adc_clock(bool enabled)
{
    uint32_t& word = words_[kAdcTscClkCtrl / 4];
    word = (word & ~CmPer::kModuleMode) | (enabled ? CmPer::kModuleEnabled : 0);
}

AccessResult CmWkup::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext&)
{
    const WordSlice slice(offset, width);
    const uint32_t reg = slice.word % kSize;
    const uint32_t word = words_[reg / 4];
    // IDLEST follows CM_PER's rule, so ADC_TSC reads functional only while its stored mode is 2.
    value = slice.take(reg == kAdcTscClkCtrl ? clkctrl_reading(word) : word);
    return {load_cycles(), {}};
}

AccessResult CmWkup::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext&)
{
    const WordSlice slice(offset, width);
    const uint32_t reg = slice.word % kSize;
    // Keeps firmware from setting bit 18 here, which clkctrl_reading would otherwise show.
    const uint32_t writable = reg == kAdcTscClkCtrl ? CmPer::kModuleMode : ~0u;  // no optional clock
    uint32_t& word = words_[reg / 4];
    word = (word & ~(slice.mask & writable)) | (slice.place(value) & writable);
    return {1, {}};
}

}  // namespace pru_periph
