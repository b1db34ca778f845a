// SPDX-License-Identifier: MIT
#include "cfg_block.h"

namespace pru_core {

namespace {

// What firmware reads of a stored word.
uint32_t presented(uint32_t offset, uint32_t stored)
{
    if (offset == kRegRevid)
        return kCfgRevidReset;
    if (offset == kRegCgr)
        return CfgBlock::acknowledged(stored);
    return stored;
}

}  // namespace

AccessResult CfgBlock::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext&)
{
    const uint32_t aligned = offset & ~3u, shift = 8 * (offset & 3);
    const uint32_t whole = presented(aligned, __atomic_load_n(word(aligned), __ATOMIC_ACQUIRE));
    value = width == 4 ? whole : (whole >> shift) & ((1u << (8 * width)) - 1);
    return {kLoadCycles, {}};
}

// A narrower store changes its bytes of the word only.
AccessResult CfgBlock::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext&)
{
    const uint32_t aligned = offset & ~3u, shift = 8 * (offset & 3);
    if (aligned == kRegRevid)
        return {};
    volatile uint32_t* target = word(aligned);
    uint32_t stored = value;
    if (width != 4) {
        const uint32_t mask = ((1u << (8 * width)) - 1) << shift;
        stored = (__atomic_load_n(target, __ATOMIC_ACQUIRE) & ~mask) | (value << shift & mask);
    }
    if (aligned == kRegCgr)
        stored = acknowledged(stored);
    __atomic_store_n(target, stored, __ATOMIC_RELEASE);
    return {};
}

void CfgBlock::settle()
{
    for (const uint32_t offset : {uint32_t{kRegRevid}, uint32_t{kRegCgr}}) {
        uint32_t stored = __atomic_load_n(word(offset), __ATOMIC_ACQUIRE);
        // A host write in between wins: it is taken at the next settle.
        const uint32_t wanted = presented(offset, stored);
        if (wanted != stored)
            __atomic_compare_exchange_n(word(offset), &stored, wanted, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
}

}  // namespace pru_core
