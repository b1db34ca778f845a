// SPDX-License-Identifier: MIT
#include "ecap.h"

#include <utility>

#include "word_slice.h"

namespace pru_periph {
namespace {

// Runs the counter lazily: catch_up jumps from one edge that matters to the next until it reaches
// the requested cycle, and settle then reports the pin and raises the event. Register accesses
// catch up first, so they see the counter as of their own cycle; a write then settles again and
// drops the cached deadline. next_deadline steps a copy of the counter the same way, and a result
// found at the very first edge is kept for catch_up to adopt.
constexpr uint64_t kWrap = 1ull << 32;
// Bounds the work of one deadline search. After eight edges with nothing to report it returns the
// cycle it got to, and a later search goes on from there.
constexpr unsigned kSearchSteps = 8;
constexpr uint16_t kSwsync = 1u << 8;
constexpr uint16_t kRearm = 1u << 3;
constexpr uint16_t kSynciEn = 1u << 5;
constexpr uint16_t kEcctl2Bits = 0x07FF;
constexpr uint16_t kFlagBits = 0x00FE;  // the flags firmware can force; INT is bit 0

}  // namespace

uint64_t Ecap::Counter::to_next_edge() const
{
    if (!running())
        return 0;
    // Computed in 64 bits, so a counter at 0 is 2^32 edges from its wrap, not 0.
    const uint64_t to_wrap = kWrap - tsctr;
    if (!apwm())
        return to_wrap;
    // With CAP1 = 99 and TSCTR = 90 this is 9 + 1 = 10 edges. A counter already past the period,
    // say at 100, gets 2^32 from the wrapping subtraction, and the shorter way to the wrap wins
    // below.
    const uint64_t to_reset = static_cast<uint32_t>(cap[0] - tsctr) + 1ull;
    uint64_t next = to_reset;
    const uint64_t to_compare = static_cast<uint32_t>(cap[1] - tsctr);
    // A distance of 0 means the counter is on the compare value now; that match was flagged on
    // arrival, so it is not the next edge.
    if (to_compare > 0 && to_compare < next)
        next = to_compare;
    if (to_wrap < next)
        next = to_wrap;
    return next;
}

// In APWM mode the period match resets the counter on the next edge, and that edge starts a
// new period: the shadows load then, and PRDEQ is set with it.
void Ecap::Counter::step(uint64_t edges)
{
    // `edges` must be at least 1; callers stop on the 0 that to_next_edge gives when nothing is
    // ahead.
    tsctr += static_cast<uint32_t>(edges - 1);
    // Tested before counting, so the period value lasts a full cycle: CAP1 = 99 makes a period of
    // 100 edges.
    if (apwm() && tsctr == cap[0]) {
        tsctr = 0;
        ecflg |= kPrdeq;
        cap[0] = cap[2];
        cap[1] = cap[3];
    } else if (++tsctr == 0) {
        ecflg |= kCntovf;
    }
    // Tested after the shadows have loaded, so a new CAP2 of 0 sets CMPEQ on the reset edge
    // itself.
    if (apwm() && tsctr == cap[1])
        ecflg |= kCmpeq;
}

bool Ecap::Counter::latch_interrupt()
{
    // While INT is up, further flags raise no event. If firmware clears INT but leaves an enabled
    // flag up, the settle() at the end of that same write raises the event again.
    if ((ecflg & eceint & kFlagBits) && !(ecflg & kInt)) {
        ecflg |= kInt;
        return true;
    }
    return false;
}

uint64_t Ecap::Counter::skippable(uint64_t edges, bool edges_matter) const
{
    // Only a period's first count qualifies, and only with shadows equal to the active values;
    // otherwise the next match would load something new.
    if (!running() || !apwm() || tsctr != 0 || cap[2] != cap[0] || cap[3] != cap[1])
        return 0;
    const bool compare_reached = cap[1] <= cap[0];
    // The flags a period sets must be up already, or skipping would lose them. A compare value
    // above the period is never reached, so CMPEQ is not required then.
    if (!(ecflg & kPrdeq) || (compare_reached && !(ecflg & kCmpeq)))
        return 0;
    if (edges_matter && cap[1] != 0 && compare_reached)
        return 0;  // the pin toggles in every period
    const uint64_t period = cap[0] + 1ull;
    // With CAP1 = 99, 250 edges give 200 to skip, and fewer than 100 give 0.
    return edges / period * period;
}

Ecap::Ecap(volatile uint32_t* intc, PinSink pin) : LocalDevice(intc), pin_(std::move(pin)) {}

void Ecap::catch_up(uint64_t cycle)
{
    while (time_ < cycle) {
        // reached() also forgets the deadline, so it goes first: the cache is dropped even when
        // there is no ahead_ to take.
        if (deadline_.reached(cycle) && ahead_known_) {
            counter_ = ahead_;
            time_ = deadline_.cycle();
            settle(time_);
            continue;
        }
        const uint64_t left = cycle - time_;
        // Without a pin sink nobody needs the individual edges, so periods in which the pin
        // toggles can be skipped as well.
        if (const uint64_t skip = counter_.skippable(left, static_cast<bool>(pin_))) {
            time_ += skip;
            continue;
        }
        const uint64_t edges = counter_.to_next_edge();
        // No match or wrap lies within the remaining cycles, so plain addition is exact. An edge
        // falling on `cycle` itself is stepped below instead.
        if (edges == 0 || edges > left) {
            if (counter_.running())
                counter_.tsctr += static_cast<uint32_t>(left);
            time_ = cycle;
            break;
        }
        counter_.step(edges);
        time_ += edges;
        settle(time_);
    }
}

void Ecap::settle(uint64_t cycle)
{
    const bool level = counter_.output();
    if (level != output_) {
        output_ = level;
        if (pin_)
            pin_(cycle, kApwmPin, level);
    }
    if (counter_.latch_interrupt())
        events_.raise(kEvent);
}

uint64_t Ecap::next_deadline() const
{
    return deadline_.get([this] { return search_deadline(); });
}

uint64_t Ecap::search_deadline() const
{
    ahead_known_ = false;
    Counter copy = counter_;
    uint64_t at = time_;
    for (unsigned step = 0; step < kSearchSteps; ++step) {
        // The unlimited length asks whether the counter has settled into periods that repeat
        // without effect.
        if (copy.skippable(~0ull, true) != 0)
            return kNever;  // periods without an edge or a new flag
        const uint64_t edges = copy.to_next_edge();
        if (edges == 0)
            return kNever;
        copy.step(edges);
        at += edges;
        Counter latched = copy;
        if (copy.output() != output_ || latched.latch_interrupt()) {
            ahead_ = copy;  // before INT is latched: settle() does that, and raises the event
            ahead_known_ = step == 0;
            return at;
        }
    }
    return at;  // nothing yet: look again from there
}

uint16_t Ecap::read_half(uint32_t offset) const
{
    switch (offset) {
    case kEcctl1: return counter_.ecctl1;
    case kEcctl2: return counter_.ecctl2;
    case kEceint: return counter_.eceint;
    case kEcflg: return counter_.ecflg;
    default: return 0;  // ECCLR and ECFRC read 0
    }
}

void Ecap::write_half(uint32_t offset, uint16_t value, uint16_t mask)
{
    const uint16_t bits = value & mask;
    auto merge = [&](uint16_t old) { return static_cast<uint16_t>((old & ~mask) | bits); };
    Counter& c = counter_;
    switch (offset) {
    case kEcctl1: c.ecctl1 = merge(c.ecctl1); break;
    case kEcctl2:
        // SWSYNC and REARM act as commands and are not stored, so they read back 0.
        c.ecctl2 = merge(c.ecctl2) & kEcctl2Bits & ~(kSwsync | kRearm);
        // SYNCIEN is tested after the merge, so one write can enable the sync and trigger it.
        if ((bits & kSwsync) && (c.ecctl2 & kSynciEn))
            c.tsctr = c.ctrphs;
        break;
    case kEceint: c.eceint = merge(c.eceint) & kFlagBits; break;
    // Ones clear, and INT can be cleared this way, while ECFRC below cannot set it.
    case kEcclr: c.ecflg &= static_cast<uint16_t>(~bits); break;
    case kEcfrc: c.ecflg |= bits & kFlagBits; break;
    default: break;  // ECFLG is read-only
    }
}

AccessResult Ecap::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at)
{
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    uint32_t word = 0;
    if (slice.word == kTsctr)
        word = counter_.tsctr;
    else if (slice.word == kCtrphs)
        word = counter_.ctrphs;
    else if (slice.word >= kCap1 && slice.word < kCap1 + 16)
        word = counter_.cap[(slice.word - kCap1) / 4];
    else if (slice.word >= kEcctl1 && slice.word < kEcctl1 + 12)
        word = read_half(slice.word) | static_cast<uint32_t>(read_half(slice.word + 2)) << 16;
    else if (slice.word == kRevid)
        word = kRevision;
    value = slice.take(word);
    return {kReadCycles, {}};
}

AccessResult Ecap::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at)
{
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    Counter& c = counter_;
    if (slice.word == kTsctr) {
        c.tsctr = slice.merge(c.tsctr, value);
    } else if (slice.word == kCtrphs) {
        c.ctrphs = slice.merge(c.ctrphs, value);
    } else if (slice.word >= kCap1 && slice.word < kCap1 + 16) {
        const unsigned n = (slice.word - kCap1) / 4;
        c.cap[n] = slice.merge(c.cap[n], value);
        // Without the copy, the next period match would load the old shadow over the new value.
        if (n < 2 && c.apwm())
            c.cap[n + 2] = c.cap[n];  // immediate mode: the shadow takes the value too
    } else if (slice.word >= kEcctl1 && slice.word < kEcctl1 + 12) {
        // A 32-bit write reaches two registers, the lower half first: at 0x28 that is ECCTL1, then
        // ECCTL2.
        const uint32_t bits = slice.place(value);
        if (slice.mask & 0xFFFF)
            write_half(slice.word, static_cast<uint16_t>(bits), static_cast<uint16_t>(slice.mask));
        if (slice.mask >> 16)
            write_half(slice.word + 2, static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(slice.mask >> 16));
    }
    // The write may have moved the pin or forced a flag, so both are handled at once, and the next
    // deadline may have shifted.
    settle(time_);
    deadline_.forget();
    return {1, {}};
}

}  // namespace pru_periph
