// SPDX-License-Identifier: MIT
// The CYCLE and STALL counters.
#include "core.h"

#include "core_internal.h"

namespace pru_core {

// CYCLE counts while the core is enabled, awake and COUNTER_ENABLE is set. While it
// counts the core owns CYCLE and STALL (a host write is not kept); otherwise the host
// may set or clear them, and clearing CYCLE clears STALL too.
void Core::update_counting()
{
    const bool counting = enabled_ && !sleeping_ && (seen_control_ & kCounterEnable);
    if (counting == counting_)
        return;
    if (counting_) {
        cycle_base_ = current_cycle();
        counting_ = false;
        // A host that stopped the counter (ENABLE or COUNTER_ENABLE cleared) may have written
        // CYCLE right after, before this core saw the stop: on the board the counter stood
        // still by then, so that write stands.
        uint32_t written = published_cycle_;
        if (__atomic_compare_exchange_n(board_.word(kControl[index_] + kRegCycle), &written, cycle_base_, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            published_cycle_ = cycle_base_;
        } else {
            cycle_base_ = published_cycle_ = written;
            if (written == 0)
                stall_ = 0;
        }
        __atomic_store_n(board_.word(kControl[index_] + kRegStall), stall_, __ATOMIC_RELEASE);
    } else {
        adopt_counters();
        time_base_ = time_;
        counting_ = true;
    }
}

uint32_t Core::current_cycle() const
{
    if (!counting_)
        return cycle_base_;
    const uint64_t cycle = cycle_base_ + (time_ - time_base_);
    return cycle >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycle);
}

void Core::store_counters()
{
    volatile uint32_t* block = board_.word(kControl[index_]);
    published_cycle_ = current_cycle();
    __atomic_store_n(block + kRegCycle / 4, published_cycle_, __ATOMIC_RELEASE);
    __atomic_store_n(block + kRegStall / 4, stall_, __ATOMIC_RELEASE);
}

void Core::adopt_counters()
{
    volatile uint32_t* block = board_.word(kControl[index_]);
    const uint32_t cycle = __atomic_load_n(block + kRegCycle / 4, __ATOMIC_ACQUIRE);
    stall_ = __atomic_load_n(block + kRegStall / 4, __ATOMIC_ACQUIRE);
    if (cycle == 0 && published_cycle_ != 0 && stall_ != 0) {
        stall_ = 0;
        __atomic_store_n(block + kRegStall / 4, 0u, __ATOMIC_RELEASE);
    }
    cycle_base_ = published_cycle_ = cycle;
}

void Core::publish()
{
    __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
    if (!counting_) {
        adopt_counters();
        return;
    }
    store_counters();
    if (published_cycle_ == 0xFFFFFFFFu && update_control(kCounterEnable, 0))
        update_counting();  // the counter stops instead of wrapping
}

}  // namespace pru_core
