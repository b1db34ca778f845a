// SPDX-License-Identifier: MIT
#include "iep.h"

#include <algorithm>

#include "word_slice.h"

namespace pru_periph {
namespace {

constexpr uint64_t kWrap = 1ull << 32;
constexpr uint64_t kUnreached = ~0ull;
// How far a deadline search looks: beyond it the timer is as good as stopped.
constexpr uint64_t kHorizon = 1ull << 62;
constexpr unsigned kSearchSteps = 64;

constexpr uint32_t kGlobalCfgBits = 0xFFFF1;  // 3:1 reserved
constexpr uint32_t kCapCfg = 0x10;
constexpr uint32_t kCapCfgReset = 0x3FC00;    // CAP_ASYNC_EN all set, as the field table gives it
constexpr uint32_t kRxIpgReset = 0xFFFF0000;

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

Iep::Timer::Outcome Iep::Timer::run(uint64_t ticks, bool stop_on_rise, unsigned max_steps)
{
    Outcome out;
    if (!enabled()) {
        out.ticks = ticks;
        out.settled = true;
        return out;
    }
    // With the CMP0 reset, two reset edges with no hit and no overflow between them mark a
    // period that repeats unchanged: the rest of the run skips whole periods.
    bool marked = false;
    uint64_t mark_ticks = 0;
    uint8_t mark_hit = 0;
    bool mark_overflow = false;
    for (unsigned step = 0; out.ticks < ticks && step < max_steps; ++step) {
        const bool before = event_level();
        if (reset_pending) {
            count = 0;
            reset_pending = false;
            ++out.ticks;
            compare();
            if (compen == 0) {
                if (marked && mark_hit == hit && mark_overflow == overflow) {
                    const uint64_t period = out.ticks - mark_ticks;
                    out.ticks += (ticks - out.ticks) / period * period;
                    mark_ticks = out.ticks;
                } else {
                    marked = true;
                    mark_ticks = out.ticks;
                    mark_hit = hit;
                    mark_overflow = overflow;
                }
            }
        } else {
            const uint32_t inc = compen ? cmp_inc() : default_inc();
            uint64_t k = ticks - out.ticks;
            if (compen)
                k = std::min<uint64_t>(k, compen);
            if (inc)
                k = std::min(k, ceil_div(kWrap - count, inc));
            for (unsigned n = 0; n < 8; ++n) {
                const bool changes = !(hit >> n & 1) || (n == 0 && reset_on_cmp0());
                if (!(cmp_enables() >> n & 1) || !changes)
                    continue;
                uint64_t reach = kUnreached;
                if (count >= cmp[n])
                    reach = 1;
                else if (inc)
                    reach = ceil_div(cmp[n] - count, inc);
                k = std::min(k, reach);
            }
            const uint64_t sum = count + k * inc;
            if (sum >= kWrap)
                overflow = true;
            count = static_cast<uint32_t>(sum);
            if (compen)
                compen -= static_cast<uint32_t>(k);
            out.ticks += k;
            compare();
        }
        if (!before && event_level()) {
            out.rose = true;
            if (stop_on_rise)
                return out;
        }
    }
    return out;
}

// The compares are levels, evaluated on each edge: a hit cleared while COUNT is still at or
// past its compare value is set again on the next edge.
void Iep::Timer::compare()
{
    for (unsigned n = 0; n < 8; ++n)
        if ((cmp_enables() >> n & 1) && count >= cmp[n])
            hit |= static_cast<uint8_t>(1u << n);
    if (reset_on_cmp0() && count >= cmp[0])
        reset_pending = true;
}

Iep::Iep(volatile uint32_t* intc) : LocalDevice(intc)
{
    storage_[kCapCfg / 4] = kCapCfgReset;
    storage_[0x80 / 4] = kRxIpgReset;
    storage_[0x84 / 4] = kRxIpgReset;
}

// Capture configuration, the receive gap monitors, sync, watchdog and digital I/O: kept as
// written. The capture status and capture registers never capture on a board without
// Ethernet and read 0.
bool Iep::is_storage(uint32_t word) const
{
    return word == kCapCfg || word == 0x80 || word == 0x84 || (word >= 0x100 && word <= 0x11C) ||
           (word >= 0x200 && word <= 0x214) || (word >= 0x300 && word <= 0x318);
}

void Iep::catch_up(uint64_t cycle)
{
    if (cycle <= time_)
        return;
    deadline_.reached(cycle);
    timer_.run(cycle - time_, false);
    time_ = cycle;
    update_event();
}

// The INTC latches the rising edge of the line.
void Iep::update_event()
{
    const bool level = timer_.event_level();
    if (level && !level_)
        events_.raise(kEvent);
    level_ = level;
}

AccessResult Iep::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at)
{
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    uint32_t word = 0;
    switch (slice.word) {
    case kGlobalCfg: word = timer_.global_cfg; break;
    case kGlobalStatus: word = timer_.overflow; break;
    case kCompen: word = timer_.compen; break;
    case kCount: word = timer_.count; break;
    case kCmpCfg: word = timer_.cmp_cfg; break;
    case kCmpStatus: word = timer_.hit; break;
    default:
        if (slice.word >= kCmp0 && slice.word < kCmp0 + 32)
            word = timer_.cmp[(slice.word - kCmp0) / 4];
        else if (is_storage(slice.word))
            word = storage_[slice.word / 4];
    }
    value = slice.take(word);
    return {kReadCycles, {}};
}

AccessResult Iep::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at)
{
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    const uint32_t bits = slice.place(value);
    switch (slice.word) {
    case kGlobalCfg: timer_.global_cfg = slice.merge(timer_.global_cfg, value) & kGlobalCfgBits; break;
    case kGlobalStatus:
        if (bits & 1)
            timer_.overflow = false;
        break;
    case kCompen: timer_.compen = slice.merge(timer_.compen, value) & 0xFFFFFF; break;
    case kCount: timer_.count &= ~bits; break;  // write 1 to clear, as the register is typed
    case kCmpCfg:
        timer_.cmp_cfg = slice.merge(timer_.cmp_cfg, value) & 0x1FF;
        if (!timer_.reset_on_cmp0())
            timer_.reset_pending = false;
        break;
    case kCmpStatus: timer_.hit &= static_cast<uint8_t>(~bits); break;
    default:
        if (slice.word >= kCmp0 && slice.word < kCmp0 + 32) {
            uint32_t& cmp = timer_.cmp[(slice.word - kCmp0) / 4];
            cmp = slice.merge(cmp, value);
        } else if (is_storage(slice.word)) {
            storage_[slice.word / 4] = slice.merge(storage_[slice.word / 4], value);
        }
    }
    update_event();
    deadline_.forget();
    return {1, {}};
}

uint64_t Iep::next_deadline() const
{
    return deadline_.get([this] { return search_deadline(); });
}

uint64_t Iep::search_deadline() const
{
    if (level_)
        return kNever;  // a rise needs a write first
    Timer copy = timer_;
    const Timer::Outcome out = copy.run(kHorizon, true, kSearchSteps);
    if (out.rose)
        return time_ + out.ticks;
    if (out.settled || out.ticks >= kHorizon)
        return kNever;
    return time_ + out.ticks;  // not found yet: look again from there
}

void Iep::preset_count(uint32_t count, uint64_t cycle)
{
    catch_up(cycle);
    timer_.count = count;
    deadline_.forget();
}

}  // namespace pru_periph
