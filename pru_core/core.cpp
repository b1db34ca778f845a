// SPDX-License-Identifier: MIT
// The core's life: construction, reset, the run loop and its end.
#include "core.h"

#include <algorithm>
#include <cstdio>

#include "core_internal.h"

namespace pru_core {

std::string ProgramError::message() const
{
    char head[64];
    std::snprintf(head, sizeof head, "PRU%u: PC 0x%04x, word 0x%08x: ", core, pc, word);
    return head + text;
}

Core::Core(unsigned index, const BoardView& board, Scratchpad& scratchpad, Bus& bus)
    : index_(index & 1),
      board_(board),
      scratchpad_(scratchpad),
      bus_(bus),
      control_(board.word(kControl[index & 1]))
{
    predecode();
    seen_control_ = __atomic_load_n(control_, __ATOMIC_ACQUIRE);
    pc_ = seen_control_ >> 16;
    adopt_debug();  // the registers a previous run left, or a host wrote
}

RunState Core::state() const
{
    if (error_)
        return RunState::halted_on_error;
    if (!enabled_)
        return RunState::disabled;
    return sleeping_ ? RunState::sleeping : RunState::running;
}

// The instruction waits for the other core: nothing of it happens, the run stops before it.
void Core::block()
{
    blocked_ = true;
    next_pc_ = pc_;
    cost_ = 0;
    until_ = 0;
}

void Core::reset(uint32_t start_pc)
{
    pc_ = start_pc;
    carry_ = false;
    set_loop({});
    sleeping_ = false;
    error_.reset();
    predecode();
}

void Core::release()
{
    sync();
    if (enabled_)
        publish_debug();
    while (seen_control_ & kRunState) {
        if (update_control(kRunState, 0))
            break;
        seen_control_ = __atomic_load_n(control_, __ATOMIC_ACQUIRE);
    }
}

void Core::run(uint64_t until, uint64_t sync_until)
{
    sync_until_ = sync_until;
    if (resync_)
        sync();
    while (time_ < until) {
        if (!enabled_) {
            time_ = until;
            break;
        }
        if (sleeping_) {
            if (!wake_condition()) {
                time_ = until;
                break;
            }
            sleeping_ = false;  // execution continues after the SLP
            if (!update_control(kSleeping, 0))
                sync();
            update_counting();
            continue;
        }
        if (pc_ >= kIramWords) {
            next_pc_ = pc_;
            fail("PC outside the instruction RAM (0..2047)");
            update_counting();  // the counter stops with the core, as after any program error
            continue;
        }
        const bool step = single_step_;
        if (trace_observer_)
            execute<true>(step ? time_ + 1 : until);
        else
            execute<false>(step ? time_ + 1 : until);
        if (blocked_) {
            blocked_ = false;  // waits for the other core, with nothing done
            return;
        }
        if (!enabled_ || sleeping_ || step)
            update_counting();  // after a HALT or SLP, which counts its own cycle
        if (step && enabled_ && !resync_) {
            // One instruction, then ENABLE drops; a new write of ENABLE steps again. STATUS
            // first, so that a host seeing ENABLE drop reads the new PC.
            enabled_ = false;
            __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
            publish_debug();
            if (!update_control(kEnable | kRunState, 0))
                sync();
            update_counting();
            publish();
        }
        if (resync_)
            sync();
        if (yield_) {
            yield_ = false;
            return;
        }
    }
}

}  // namespace pru_core
