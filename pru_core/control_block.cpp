// SPDX-License-Identifier: MIT
#include "control_block.h"

#include "core.h"

namespace pru_core {

namespace {

const char kWholeWords[] = "the control registers take whole, aligned words";

}  // namespace

AccessResult ControlBlock::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext&)
{
    if (width != 4)
        return AccessResult::refused(kWholeWords);
    value = owner_.control_read(offset);
    return {kLoadCycles, {}};
}

AccessResult ControlBlock::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at)
{
    if (width != 4)
        return AccessResult::refused(kWholeWords);
    const bool own = at.core == owner_.index();
    if (!own && offset == kRegControl)
        owner_.follow(at);
    owner_.control_write(offset, value, own);
    if (!own && offset == kRegControl) {
        owner_.sync();  // the other core acts on it at once, as on the board
        if (Core* writer = owner_.peer())
            writer->yield_now();  // whatever the scheduler knew of the owner's course is gone
    }
    return {1, {}};
}

}  // namespace pru_core
