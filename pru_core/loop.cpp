// SPDX-License-Identifier: MIT
// The hardware loop.
#include "core.h"

#include "core_internal.h"

namespace pru_core {

// Arriving at the loop's end: back to its top while iterations are left.
uint32_t Core::end_iteration(uint32_t pc)
{
    if (!loop_.active || pc != loop_.end)
        return pc;
    if (--loop_.count != 0)
        return loop_.top;
    set_loop({});
    return pc;
}

void Core::set_loop(const LoopContext& loop)
{
    if (loop_.active && loop_.end < code_.size()) {
        code_[loop_.end].flags &= ~kLoopEnd;
        refresh(loop_.end);
    }
    loop_ = loop;
    if (loop_.active && loop_.end < code_.size()) {
        code_[loop_.end].flags |= kLoopEnd;
        refresh(loop_.end);
    }
}

void Core::start_loop(const Decoded& d)
{
    const uint32_t count = d.io ? d.imm + 1 : regs_.field(d.rs2, d.rs2_sel) & 0xFFFF;
    const uint32_t end = pc_ + static_cast<uint32_t>(d.offset);
    if (count == 0) {
        next_pc_ = end;  // a zero count skips the body
        return;
    }
    // One loop context: a LOOP inside a loop body replaces the outer one.
    set_loop(LoopContext{true, pc_ + 1, end, count});
}

}  // namespace pru_core
