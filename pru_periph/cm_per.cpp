// SPDX-License-Identifier: MIT
#include "cm_per.h"

#include "word_slice.h"

namespace pru_periph {

bool CmPer::gpio_clock_enabled(unsigned module) const
{
    if (module < 1 || module > 3)
        return false;
    return (words_[(kGpio1ClkCtrl / 4) + module - 1] & kModuleMode) == kModuleEnabled;
}

uint32_t CmPer::read_register(uint32_t reg) const
{
    const uint32_t word = words_[reg / 4];
    if (!is_clkctrl(reg))
        return word;
    // Mode 2 is the only enabling one; 0 disables, 1 and 3 are reserved and do not enable.
    const uint32_t idlest = (word & kModuleMode) == kModuleEnabled ? kIdleStFunctional : kIdleStDisabled;
    return (word & (kModuleMode | kOptionalClock)) | idlest << kIdleStShift;
}

AccessResult CmPer::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext&)
{
    const WordSlice slice(offset, width);
    value = slice.take(read_register(slice.word % kSize));
    return {load_cycles(), {}};
}

AccessResult CmPer::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext&)
{
    const WordSlice slice(offset, width);
    const uint32_t reg = slice.word % kSize;
    const uint32_t writable = is_clkctrl(reg) ? (kModuleMode | kOptionalClock) : ~0u;
    uint32_t& word = words_[reg / 4];
    word = (word & ~(slice.mask & writable)) | (slice.place(value) & writable);
    return {1, {}};
}

}  // namespace pru_periph
