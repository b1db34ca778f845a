// SPDX-License-Identifier: MIT
// What a core, and the PRU-ICSS around both, keep from one run to the next.
#include "core.h"
#include "pruss.h"
#include "saved_state.h"

namespace pru_core {

namespace {

constexpr uint32_t kCoreStateTag = 0x45524F43;  // "CORE"

// What tells a host's load between runs: the instruction RAM's words, hashed (FNV-1a).
uint64_t iram_hash(const BoardView& board, unsigned core)
{
    const volatile uint32_t* iram = board.word(kIram[core]);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint32_t pc = 0; pc < kIramWords; ++pc)
        hash = (hash ^ __atomic_load_n(iram + pc, __ATOMIC_RELAXED)) * 0x100000001b3ull;
    return hash;
}

}  // namespace

// Everything the program sees and the clock, as a board that keeps its power would. The
// predecoded code is made again from the IRAM as it is now, as at an enable.
void Core::save(StateWriter& out) const
{
    out.put(kCoreStateTag);
    out.put(regs_);
    out.put(pc_);
    out.put(carry_);
    out.put(loop_);
    out.put(mac_);
    out.put(mac_before_);
    out.put(mac_written_at_);
    out.put(published_regs_);
    out.put(gpi_);
    out.put(enabled_);
    out.put(sleeping_);
    out.put(wake_on_event_);
    out.put(single_step_);
    out.put(seen_control_);
    out.put(time_);
    out.put(retired_);
    out.put(counting_);
    out.put(cycle_base_);
    out.put(time_base_);
    out.put(stall_);
    out.put(published_cycle_);
    out.put(last_r30_);
    out.put(iram_hash(board_, index_));
}

void Core::restore(StateReader& in)
{
    if (in.get<uint32_t>() != kCoreStateTag)
        throw StateError("the saved state does not hold a core where one belongs");
    in.get(regs_);
    in.get(pc_);
    in.get(carry_);
    in.get(loop_);
    StateReader::check_flags({&loop_.active});
    in.get(mac_);
    StateReader::check_flags({&mac_.accumulate, &mac_.carry});
    in.get(mac_before_);
    in.get(mac_written_at_);
    in.get(published_regs_);
    in.get(gpi_);
    in.get(enabled_);
    in.get(sleeping_);
    in.get(wake_on_event_);
    in.get(single_step_);
    in.get(seen_control_);
    in.get(time_);
    in.get(retired_);
    in.get(counting_);
    in.get(cycle_base_);
    in.get(time_base_);
    in.get(stall_);
    in.get(published_cycle_);
    in.get(last_r30_);
    const uint64_t saved_iram = in.get<uint64_t>();
    if (pc_ > kIramWords)
        throw StateError("the saved state has a PC outside the instruction RAM");
    if (loop_.active && (loop_.top > kIramWords || loop_.end > kIramWords))
        throw StateError("the saved state has a loop outside the instruction RAM");
    error_.reset();
    if (saved_iram != iram_hash(board_, index_)) {
        // The host loaded a program since: it starts as a freshly enabled core does, from
        // CONTROL's reset value, with the registers the host left (adopted at the enable).
        pc_ = __atomic_load_n(control_, __ATOMIC_ACQUIRE) >> 16;
        carry_ = false;
        loop_ = LoopContext{};
        sleeping_ = false;
        enabled_ = false;
    }
    resync_ = true;  // what the host wrote since: its halt, reset or load wins
    predecode();
}

void Pruss::save(StateWriter& out) const
{
    out.put(now_);
    out.put(scratchpad_);
    core0_.save(out);
    core1_.save(out);
}

void Pruss::restore(StateReader& in)
{
    in.get(now_);
    in.get(scratchpad_);
    core0_.restore(in);
    core1_.restore(in);
}

}  // namespace pru_core
