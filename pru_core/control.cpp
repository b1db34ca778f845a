// SPDX-License-Identifier: MIT
// CONTROL and the constant-table registers: what the host or the other core writes there, and
// what this core publishes back.
#include "core.h"

#include "core_internal.h"

namespace pru_core {

// An update of CONTROL by this core: atomic, and only on the value this core last saw,
// so that a host write in between is never overwritten (the caller then re-syncs).
bool Core::update_control(uint32_t clear, uint32_t set)
{
    uint32_t expected = seen_control_;
    const uint32_t desired = (expected & ~clear) | set;
    if (__atomic_compare_exchange_n(control_, &expected, desired, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        seen_control_ = desired;
        return true;
    }
    return false;
}

void Core::sync()
{
    resync_ = false;
    for (;;) {
        const uint32_t value = __atomic_load_n(control_, __ATOMIC_ACQUIRE);
        if (!(value & kSoftResetN))
            reset(value >> 16);
        if (sleeping_ && (seen_control_ & kSleeping) && !(value & kSleeping))
            sleeping_ = false;  // a write of 0 to SLEEPING wakes the core
        const bool enable = value & kEnable;
        if (enable && !enabled_ && (value & kSoftResetN)) {
            error_.reset();
            predecode();
        }
        // The debug block before RUNSTATE changes: a host that sees it drop reads the
        // registers and the PC where the core stopped.
        if (enable && !enabled_) {
            adopt_debug();
            lock_debug();
        } else if (!enable && enabled_) {
            publish_debug();
        }
        // STATUS too, for a host that sees RUNSTATE drop or SOFT_RST_N read back 1.
        __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
        enabled_ = enable;
        single_step_ = value & kSingleStep;
        uint32_t desired = value | kSoftResetN;  // SOFT_RST_N reads back 1 after the reset
        desired = enable ? desired | kRunState : desired & ~kRunState;
        desired = sleeping_ ? desired | kSleeping : desired & ~kSleeping;
        uint32_t expected = value;
        if (desired == value || __atomic_compare_exchange_n(control_, &expected, desired, false,
                                                            __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            seen_control_ = desired;
            break;
        }
    }
    update_counting();
    reload_constants();
    if (!enabled_)
        publish_constants();  // the host may have programmed CTBIR/CTPPR of a halted core
    publish();
    // The counters straight from the executor, while the bus has this core's block there.
    own_counters_ = own_block_ && bus_.device_at(kControl[index_]) == own_block_ ? kControl[index_] + kRegCycle : kNoCounters;
}

void Core::reload_constants()
{
    const volatile uint32_t* block = board_.word(kControl[index_]);
    constants_.program(block[kRegCtbir0 / 4], block[kRegCtbir1 / 4], block[kRegCtppr0 / 4],
                       block[kRegCtppr1 / 4]);
}

bool Core::wake_condition() const
{
    if (!wake_on_event_)
        return false;
    const uint32_t mask =
        __atomic_load_n(board_.word(kControl[index_] + kRegWakeupEn), __ATOMIC_ACQUIRE);
    return (r31_status() & mask) != 0;
}

uint32_t Core::control_read(uint32_t reg) const
{
    switch (reg) {
    case kRegStatus:
        return pc_ & 0xFFFF;
    case kRegCycle:
        return current_cycle();
    case kRegStall:
        return stall_;
    default:
        if (reg >= kDebugBlock && enabled_)
            return 0;  // the debug block of a running core is locked
        return __atomic_load_n(board_.word(kControl[index_] + reg), __ATOMIC_ACQUIRE);
    }
}

// A write by firmware (either core) into this core's control block.
void Core::control_write(uint32_t reg, uint32_t value, bool own)
{
    volatile uint32_t* word = board_.word(kControl[index_] + reg);
    switch (reg) {
    case kRegControl: {
        // Seen as a host write would be: at this core's next synchronisation, which for
        // the writing core itself is right after this instruction. A host write that landed
        // since this core last saw CONTROL came first on the board: if it stopped or reset
        // the writing core, this store never happened there, so the host's value stands;
        // otherwise this store replaces it, as it would there.
        uint32_t expected = seen_control_;
        for (;;) {
            if (__atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                if (sleeping_ && (seen_control_ & kSleeping) && !(value & kSleeping))
                    sleeping_ = false;  // the other core wrote 0 to SLEEPING
                seen_control_ = value;
                break;
            }
            if (own && (!(expected & kEnable) || !(expected & kSoftResetN)))
                break;
        }
        resync_ = true;
        until_ = 0;
        return;
    }
    case kRegStatus:
        return;  // read-only
    case kRegCycle:
    case kRegStall:
        if (counting_)
            return;  // not writable while the counter runs
        __atomic_store_n(word, value, __ATOMIC_RELEASE);
        if (reg == kRegCycle) {
            cycle_base_ = published_cycle_ = value;
            if (value == 0) {
                stall_ = 0;
                __atomic_store_n(board_.word(kControl[index_] + kRegStall), 0u, __ATOMIC_RELEASE);
            }
        } else {
            stall_ = value;
        }
        return;
    default:
        // The debug block (through the global address): GPREG of a halted core only, taken at
        // its next enable like a host write; CT_REG is read-only.
        if (reg >= kDebugBlock && (enabled_ || reg >= kDebugCtReg))
            return;
        __atomic_store_n(word, value, __ATOMIC_RELEASE);
        if (reg >= kRegCtbir0 && reg < kDebugBlock)
            reload_constants();
        return;
    }
}

}  // namespace pru_core
