// SPDX-License-Identifier: MIT
#include "cm_per.h"

#include "word_slice.h"

namespace pru_periph {

// Stores the registers as raw words and works out IDLEST at the moment a CLKCTRL register is read,
// so a module turns functional as soon as MODULEMODE 2 is stored. Both access paths cut the access
// to a WordSlice and wrap its word offset at kSize, which keeps the index inside words_.
uint32_t clkctrl_reading(uint32_t written)
{
    // Mode 2 is the only enabling one; 0 disables, 1 and 3 are reserved and do not enable.
    const uint32_t mode = written & CmPer::kModuleMode;
    const uint32_t idlest = mode == CmPer::kModuleEnabled ? CmPer::kIdleStFunctional : CmPer::kIdleStDisabled;
    // A stored 2 reads back as 0x00000002, a stored 0 as 0x00030000.
    return (written & clkctrl_writable()) | idlest << CmPer::kIdleStShift;
}

uint32_t clkctrl_writable()
{
    return CmPer::kModuleMode | CmPer::kOptionalClock;
}

bool CmPer::gpio_clock_enabled(unsigned module) const
{
    if (module < 1 || module > 3)
        return false;
    // The three registers are adjacent words: 0xAC / 4 = 43, so module 3 lands on word 45, offset
    // 0xB4.
    return (words_[(kGpio1ClkCtrl / 4) + module - 1] & kModuleMode) == kModuleEnabled;
}

uint32_t CmPer::read_register(uint32_t reg) const
{
    const uint32_t word = words_[reg / 4];
    return is_clkctrl(reg) ? clkctrl_reading(word) : word;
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
    const uint32_t writable = is_clkctrl(reg) ? clkctrl_writable() : ~0u;
    uint32_t& word = words_[reg / 4];
    word = (word & ~(slice.mask & writable)) | (slice.place(value) & writable);
    return {1, {}};
}

}  // namespace pru_periph
