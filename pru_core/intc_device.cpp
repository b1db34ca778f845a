// SPDX-License-Identifier: MIT
#include "intc_device.h"

#include "pruss_intc.h"

namespace pru_core {

namespace {

// Turns core loads and stores into atomic operations on whole words of the shared register block.
// Both directions round the offset down to a register and select bytes with the same lane mask. A
// load shifts its lanes down to bit 0; a store shifts them up, then either hands the word to the
// register model or merges it into the stored one.
bool write_only(uint32_t reg)
{
    switch (reg) {
    case PRUSS_INTC_SISR:
    case PRUSS_INTC_SICR:
    case PRUSS_INTC_EISR:
    case PRUSS_INTC_EICR:
    case PRUSS_INTC_HIEISR:
    case PRUSS_INTC_HIDISR:
        return true;
    default:
        return false;
    }
}

// Where a 0 bit leaves the bit as it is.
bool sets_or_clears(uint32_t reg)
{
    for (uint32_t first : {PRUSS_INTC_SRSR0, PRUSS_INTC_SECR0, PRUSS_INTC_ESR0, PRUSS_INTC_ECR0}) {
        if (reg == first || reg == first + 4)
            return true;
    }
    return false;
}

uint32_t lane_mask(uint32_t offset, unsigned width)
{
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. A half-word at
    // offset 6 gives 0xFFFF << 16 = 0xFFFF0000.
    return (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << (8 * (offset % 4));
}

}  // namespace

uint32_t IntcDevice::register_value(uint32_t reg) const
{
    return write_only(reg) ? 0 : __atomic_load_n(block_ + reg / 4, __ATOMIC_ACQUIRE);
}

AccessResult IntcDevice::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext&)
{
    const uint32_t reg = offset & ~3u;
    value = (register_value(reg) & lane_mask(offset, width)) >> (8 * (offset % 4));
    return {kLoadCycles, {}};
}

AccessResult IntcDevice::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext&)
{
    const uint32_t reg = offset & ~3u;
    const uint32_t mask = lane_mask(offset, width);
    const uint32_t lanes = (value << (8 * (offset % 4))) & mask;
    if (width == 4 || write_only(reg) || sets_or_clears(reg)) {
        if (!pruss_intc_write(block_, reg, lanes))
            __atomic_store_n(block_ + reg / 4, lanes, __ATOMIC_RELEASE);
        return {1, {}};
    }
    if (reg == PRUSS_INTC_REVID)
        return {1, {}};  // read-only
    // Storage (GER, CMR, HMR, HIER, ...): only this store's bytes change, whatever the host
    // writes meanwhile.
    volatile uint32_t* word = block_ + reg / 4;
    uint32_t old = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    // A failed exchange reloads old with the current word, so the next try merges into fresh
    // contents and the loop needs no body.
    while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | lanes, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
    }
    return {1, {}};
}

}  // namespace pru_core
