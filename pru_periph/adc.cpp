// SPDX-License-Identifier: MIT
#include "adc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "cm_wkup.h"
#include "word_slice.h"

namespace pru_periph {
namespace {

// These masks hold the bits a guest write may change; write_register() leaves the others as they
// were.
constexpr uint32_t kCtrlBits = 0x3FF;
constexpr uint32_t kStepEnableBits = 0x1FFFF;  // bit 0: the charge step; 1..16: steps 1..16
constexpr uint32_t kSwitchBits = 0x03FFFFE0;   // IDLECONFIG, TS_CHARGE_STEPCONFIG
constexpr uint32_t kStepConfigBits = 0x0FFFFFFF;
// The open delay is bits 0..17 and the sample delay bits 24..31, matching open_delay() and
// sample_delay().
constexpr uint32_t kStepDelayBits = 0xFF03FFFF;
constexpr uint32_t kDelayBits = 0x3FFFF;
constexpr uint32_t kLevelBits = 0x3F;          // thresholds and DMA request levels
constexpr uint32_t kBootedCtrl = Adc::kCtrlStepIdTag | Adc::kCtrlStepConfigWritable;
constexpr uint32_t kBootedClkDiv = 7;          // 24 MHz / 8: the 3 MHz the kernel driver sets

// STEPCONFIG fields.
constexpr unsigned mode_of(uint32_t config) { return config & 3; }
// The count is a power of two: code 2 gives 4 conversions, code 4 gives 16.
constexpr unsigned averaging_of(uint32_t config)
{
    const unsigned code = config >> 2 & 7;
    return 1u << std::min(code, 4u);  // codes 5..7 are undocumented: taken as 16
}
constexpr unsigned input_of(uint32_t config) { return config >> 19 & 0xF; }
constexpr bool differential(uint32_t config) { return config >> 25 & 1; }
constexpr unsigned fifo_of(uint32_t config) { return config >> 26 & 1; }
constexpr bool range_checked(uint32_t config) { return config >> 27 & 1; }
constexpr uint64_t open_delay(uint32_t delay) { return delay & kDelayBits; }
constexpr uint64_t sample_delay(uint32_t delay) { return delay >> 24; }

// A conversion's phases in ADC clocks: one to apply the step's configuration, the open delay
// (once per step), then for each conversion SampleDelay + 1 of sampling and 13 of converting.
constexpr uint64_t kApplyClocks = 1, kConvertClocks = 13;

// Keeps no state, so a result depends on x alone; the unsigned arithmetic wraps modulo 2^64 by
// design.
uint64_t splitmix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A standard normal deviate from two hashed uniforms (Box-Muller), the same on every host.
double gaussian(uint64_t seed, uint64_t index)
{
    const uint64_t a = splitmix(seed ^ splitmix(2 * index));
    const uint64_t b = splitmix(seed ^ splitmix(2 * index + 1));
    // The shift leaves 53 bits, which a double holds exactly; the added 1 keeps u1 above 0, where
    // the logarithm would be infinite.
    const double u1 = (static_cast<double>(a >> 11) + 1.0) / 9007199254740993.0;  // (0, 1]
    const double u2 = static_cast<double>(b >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// Must be asked before reg() is used: words_ ends at 0x100, and this turns away what lies beyond
// the FIFO windows at 0x100..0x2FF.
bool reserved(uint32_t word)
{
    if (word >= 0x300)
        return true;
    if (word >= Adc::kFifo0Data)
        return false;
    return (word > Adc::kRevision && word < Adc::kSysconfig) ||
           (word > Adc::kSysconfig && word < Adc::kIrqStatusRaw) || word == 0xFC;
}

// Halves round up, as "the nearest step" reads.
unsigned nearest_code(double code)
{
    // Clamping comes before the cast because noise can push a code below 0 or above 4095, and
    // converting a negative double to unsigned is undefined.
    return static_cast<unsigned>(std::clamp(std::floor(code + 0.5), 0.0, static_cast<double>(Adc::kMaxCode)));
}

}  // namespace

// mii_rt and clock are kept as pointers and read on later calls, so they must outlive this object.
Adc::Adc(volatile uint32_t* intc, const volatile uint32_t* mii_rt, const CmWkup* clock)
    : SocModule(kDefaultLoadCycles), events_(intc), mii_rt_(mii_rt), clock_(clock)
{
    reset();
}

// now_ and the conversion count also stay. With the status words cleared first, update_event()
// drops the event level, so the next enabled interrupt is a fresh rising edge.
void Adc::reset()
{
    std::fill(std::begin(words_), std::end(words_), 0u);
    reg(kChargeDelay) = 1;
    shadow_enable_ = 0;
    busy_ = stopping_ = stalled_ = false;
    for (std::deque<uint32_t>& fifo : fifo_)
        fifo.clear();
    update_event();
}

// Stores straight into the registers, bypassing write_register(), so no round is started; other
// registers keep their values.
void Adc::set_as_booted()
{
    reg(kCtrl) = kBootedCtrl;
    reg(kClkDiv) = kBootedClkDiv;
}

bool Adc::clock_on() const
{
    return !clock_ || clock_->adc_clock_enabled();
}

void Adc::report_dropped_writes()
{
    // Without a sink the count is kept, so a sink set later can still report it.
    if (dropped_writes_ == 0 || !warn_)
        return;
    warn_("ADC_TSC: " + std::to_string(dropped_writes_) + " write" + (dropped_writes_ == 1 ? "" : "s") +
          " to the step registers (0x58..0xE0) dropped while CTRL bit 2 (step configuration "
          "writable) was 0; set it before programming the steps");
    dropped_writes_ = 0;
}

// For example, 1.0 V gives 2275, and 0.45 V gives 1023.75, hence 1024.
unsigned Adc::code_of(double volts)
{
    return nearest_code(volts * kMaxCode / kReferenceVolts);
}

// A negative deviation counts as 0. The draws are indexed by the running conversion count, which
// this call does not rewind.
void Adc::set_noise(double lsb, uint64_t seed)
{
    noise_lsb_ = std::max(0.0, lsb);
    noise_seed_ = seed;
}

void Adc::set_input(unsigned ain, double volts, uint64_t cycle)
{
    if (ain >= kInputs)
        throw std::out_of_range("the ADC has inputs adc.ain0..adc.ain7, not adc.ain" + std::to_string(ain));
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(volts >= 0 && volts <= kReferenceVolts))
        throw std::out_of_range("adc.ain" + std::to_string(ain) + " takes 0 to 1.8 V, not " +
                                std::to_string(volts) + " V");
    std::vector<Change>& changes = inputs_[ain];
    // Keeps the list sorted even when levels are set out of order. A change goes after those of
    // the same cycle, so the last one set wins in input().
    const auto later = std::upper_bound(changes.begin(), changes.end(), cycle,
                                        [](uint64_t c, const Change& change) { return c < change.cycle; });
    changes.insert(later, {cycle, volts});
}

double Adc::input(unsigned ain, uint64_t cycle) const
{
    if (ain >= kInputs)
        return 0;
    const std::vector<Change>& changes = inputs_[ain];
    const auto after = std::upper_bound(changes.begin(), changes.end(), cycle,
                                        [](uint64_t c, const Change& change) { return c < change.cycle; });
    return after == changes.begin() ? 0.0 : std::prev(after)->volts;
}

unsigned Adc::convert(const Running& run, unsigned conversion)
{
    const unsigned ain = input_of(run.config);
    // Leaves before conversions_ is advanced, so such a conversion uses up no noise draw.
    if (ain >= kInputs)
        return 0;  // VREFN
    // The level is taken as sampling ends. With ADC_CLKDIV 7 (200 thirds per clock), no delays and
    // a start at 0, conversion 0 samples after 2 clocks, at 400 thirds or cycle 133, and
    // conversion 1 after 16 clocks.
    const uint64_t sampled = run.start + run.clock * (kApplyClocks + open_delay(run.delay) +
                                                      conversion * (sample_delay(run.delay) + 1 + kConvertClocks) +
                                                      sample_delay(run.delay) + 1);
    double code = input(ain, sampled / kThirds) * kMaxCode / kReferenceVolts;
    if (noise_lsb_ > 0)
        code += noise_lsb_ * gaussian(noise_seed_, conversions_);
    ++conversions_;
    return nearest_code(code);
}

// `step` counts from 0 while the enable bits and step_config() count from 1, hence the + 1. The
// enable comes from the round's latched copy, the configuration from the live register.
bool Adc::runnable(unsigned step)
{
    if (!(shadow_enable_ >> (step + 1) & 1))
        return false;
    const uint32_t config = reg(step_config(step + 1));
    if (mode_of(config) >= 2) {
        warn_once(warn_, warned_hw_mode_,
                  "ADC_TSC: step " + std::to_string(step + 1) +
                      " is hardware-synchronised (STEPCONFIG mode 2 or 3), which the board does not model; such "
                      "steps never run");
        return false;
    }
    return true;
}

bool Adc::start_step(unsigned from, uint64_t at)
{
    for (unsigned step = from; step < kSteps; ++step) {
        if (!runnable(step))
            continue;
        // Configuration, delays and clock are copied here, so register writes during the step
        // affect only steps that start later.
        Running run;
        run.step = step;
        run.start = at;
        run.config = reg(step_config(step + 1));
        run.delay = reg(step_delay(step + 1));
        // One 24 MHz clock is 25 thirds of a cycle, so a divider value of 7 gives 25 * 8 = 200
        // thirds per ADC clock.
        run.clock = 25 * (uint64_t{reg(kClkDiv) & 0xFFFF} + 1);
        if (differential(run.config))
            warn_once(warn_, warned_differential_,
                      "ADC_TSC: step " + std::to_string(step + 1) +
                          " asks for a differential conversion, which the board does not model; it converts "
                          "SEL_INP single-ended");
        // With averaging of 4 and no delays this is 1 + 4 * 14 = 57 clocks; at 200 thirds each the
        // step lasts 11400 thirds, or 3800 cycles.
        const uint64_t clocks = kApplyClocks + open_delay(run.delay) +
                                averaging_of(run.config) * (sample_delay(run.delay) + 1 + kConvertClocks);
        run.end = at + clocks * run.clock;
        running_ = run;
        busy_ = true;
        return true;
    }
    return false;
}

// Can be called at any time: it does nothing while disabled, powered down, stalled or busy. With
// no runnable step the sequencer stays idle until a later call.
void Adc::start_round(uint64_t at)
{
    const uint32_t ctrl = reg(kCtrl);
    if (!(ctrl & kCtrlEnable) || (ctrl & kCtrlPowerDown) || stalled_ || busy_)
        return;
    // Latching the enables fixes the round's steps: a bit written during the round counts from the
    // next one. Bit 0, the charge step, is left out.
    shadow_enable_ = reg(kStepEnable) & ~1u;
    start_step(0, at);
}

void Adc::push(unsigned n, uint32_t word)
{
    std::deque<uint32_t>& fifo = fifo_[n];
    const uint32_t threshold_reg = n ? kFifo1Threshold : kFifo0Threshold;
    // On overrun the new word is lost and the 64 queued ones stay; stalled_ then keeps
    // finish_step() from going on.
    if (fifo.size() >= kFifoDepth) {
        raise(n ? kIrqFifo1Overrun : kIrqFifo0Overrun);
        stalled_ = true;
        return;
    }
    fifo.push_back(word);
    // The register holds the word count less one: a value of 7 raises the interrupt at the 8th
    // word, and again at each push that leaves 8 or more.
    if (fifo.size() >= (reg(threshold_reg) & kLevelBits) + 1)
        raise(n ? kIrqFifo1Threshold : kIrqFifo0Threshold);
}

// Completes the step in progress, then picks what follows: stall, stop, the round's next step, or
// a new round. All conversions of the step are computed here at once, from the input history.
void Adc::finish_step()
{
    const Running run = running_;
    // Cleared first, since start_round() refuses to run while busy.
    busy_ = false;
    const unsigned samples = averaging_of(run.config);
    unsigned sum = 0;
    for (unsigned k = 0; k < samples; ++k)
        sum += convert(run, k);
    const unsigned code = sum / samples;  // truncated
    if (range_checked(run.config)) {
        const uint32_t range = reg(kAdcRange);
        // Both limits are inclusive: the low one is in bits 0..11, the high one in bits 16..27,
        // and the averaged code is compared before tagging.
        if (code < (range & 0xFFF) || code > (range >> 16 & 0xFFF))
            raise(kIrqOutOfRange);
    }
    // The tag is the step's index from 0, so step 3 puts 2 in bits 16 and up.
    const uint32_t tag = (reg(kCtrl) & kCtrlStepIdTag) ? run.step << 16 : 0;
    push(fifo_of(run.config), code | tag);
    // A one-shot step clears its own enable, so the next round omits it unless it is written
    // again; mode 1 leaves the bit set and repeats.
    if (mode_of(run.config) == 0)
        reg(kStepEnable) &= ~(1u << (run.step + 1));
    if (stalled_)
        return;
    // A stop requested during the step takes effect here, without an end-of-sequence interrupt.
    if (stopping_) {
        stopping_ = false;
        return;
    }
    // The next step starts at this one's exact end, not at now_, so late catching up does not
    // shift the timing.
    if (start_step(run.step + 1, run.end))
        return;
    raise(kIrqEndOfSequence);
    start_round(run.end);
}

void Adc::catch_up(uint64_t cycle)
{
    const uint64_t target = cycle * kThirds;
    // finish_step() may start a successor that also ends by the target, hence the loop. It
    // terminates because a step takes at least 15 ADC clocks of 25 thirds.
    while (busy_ && running_.end <= target)
        finish_step();
    now_ = std::max(now_, target);
    // Later conversions sample no earlier than the step in progress (or now): older levels go.
    const uint64_t keep = (busy_ ? running_.start : now_) / kThirds;
    for (std::vector<Change>& changes : inputs_) {
        auto first_kept = std::upper_bound(changes.begin(), changes.end(), keep,
                                           [](uint64_t c, const Change& change) { return c < change.cycle; });
        // The change in force at `keep` must survive, as input() still needs it: with changes at
        // 10, 50 and 90 and keep at 60, only the one at 10 goes.
        if (first_kept != changes.begin())
            changes.erase(changes.begin(), std::prev(first_kept));
    }
}

// The raw status is set whether or not the interrupt is enabled; enabling it later can still raise
// the event.
void Adc::raise(uint32_t bits)
{
    reg(kIrqStatusRaw) |= bits;
    update_event();
}

// Must run after each change to the raw status or the enables. The event fires only when the level
// rises: further interrupts while it is high add none until the enabled status bits are cleared.
void Adc::update_event()
{
    const bool to_adc = !mii_rt_ || !(*mii_rt_ & 1);
    const bool level = (reg(kIrqStatusRaw) & reg(kIrqEnableSet) & kIrqBits) != 0 && to_adc;
    if (level && !event_level_)
        events_.raise(kEvent);
    event_level_ = level;
}

uint32_t Adc::read_register(uint32_t word)
{
    switch (word) {
    case kRevision: return kRevisionValue;
    case kIrqStatus: return reg(kIrqStatusRaw) & reg(kIrqEnableSet);
    case kIrqEnableClr: return reg(kIrqEnableSet);
    case kDmaEnableClr: return reg(kDmaEnableSet);
    // While step 3 converts this reads 0x22: index 2 with the busy bit.
    case kAdcStat: return busy_ ? (running_.step | kAdcStatBusy) : kAdcStatIdle;
    case kFifo0Count: return static_cast<uint32_t>(fifo_[0].size());
    case kFifo1Count: return static_cast<uint32_t>(fifo_[1].size());
    default: break;
    }
    if (word >= kFifo0Data) {
        // An access anywhere in a FIFO's 0x100-byte window takes the oldest word, so reading here
        // changes state.
        std::deque<uint32_t>& fifo = fifo_[word >= kFifo1Data];
        if (fifo.empty()) {
            raise(word >= kFifo1Data ? kIrqFifo1Underflow : kIrqFifo0Underflow);
            return 0;
        }
        const uint32_t value = fifo.front();
        fifo.pop_front();
        return value;
    }
    return reg(word);
}

void Adc::write_register(uint32_t word, uint32_t mask, uint32_t bits)
{
    // `mask` marks the bits being written, and `bits` must be 0 outside it. A write of 0x03 with
    // mask 0xFF turns 0x0107 into 0x0103.
    auto store = [&](uint32_t writable) { reg(word) = (reg(word) & ~(mask & writable)) | (bits & writable); };
    // The set and clear registers act on 1 bits only, so they need no mask. Cases that touch the
    // interrupt state break to reach update_event(); the others return.
    const uint32_t set = bits & kIrqBits;
    switch (word) {
    case kSysconfig: store(~0u); return;
    case kIrqStatusRaw: reg(kIrqStatusRaw) |= set; break;
    case kIrqStatus: reg(kIrqStatusRaw) &= ~set; break;
    case kIrqEnableSet: reg(kIrqEnableSet) |= set; break;
    case kIrqEnableClr: reg(kIrqEnableSet) &= ~set; break;
    case kIrqWakeup: store(1); return;
    case kDmaEnableSet: reg(kDmaEnableSet) |= bits & 3; return;
    case kDmaEnableClr: reg(kDmaEnableSet) &= ~(bits & 3); return;
    case kCtrl: {
        const bool was_enabled = reg(kCtrl) & kCtrlEnable;
        store(kCtrlBits);
        const bool enabled = reg(kCtrl) & kCtrlEnable;
        if (was_enabled && !enabled && busy_)
            stopping_ = true;
        // Enabling again before the step ends cancels the pending stop, and the round carries on.
        if (enabled)
            stopping_ = false;
        // Only a 0 to 1 change of Enable ends a stall; rewriting CTRL with Enable still set does
        // not.
        if (!was_enabled && enabled)
            stalled_ = false;
        start_round(now_);
        return;
    }
    case kAdcRange: store(0x0FFF0FFF); return;
    case kClkDiv: store(0xFFFF); return;
    case kMisc: store(0xF); return;
    case kStepEnable:
        store(kStepEnableBits);
        start_round(now_);
        return;
    case kIdleConfig:
    case kChargeStepConfig: store(kSwitchBits); return;
    case kChargeDelay: store(kDelayBits); return;
    case kFifo0Threshold:
    case kDma0Req:
    case kFifo1Threshold:
    case kDma1Req: store(kLevelBits); return;
    default:
        // Configuration and delay words alternate from 0x64: 0x6C is 8 past it, so step 2's
        // configuration, and 0x70 is 12 past it, so its delay.
        if (word >= kStepConfig1 && word < kFifo0Count)
            store((word - kStepConfig1) % 8 ? kStepDelayBits : kStepConfigBits);
        return;  // read-only registers ignore writes
    }
    update_event();
}

AccessResult Adc::clock_off()
{
    return AccessResult::refused(
        "the ADC's module clock is off: write MODULEMODE = 2 to CM_WKUP_ADC_TSC_CLKCTRL (0x44E004BC) first");
}

// Must come before a register is touched, so that the access sees the FIFOs and status as of its
// own cycle.
bool Adc::clocked_at(uint64_t cycle)
{
    if (!clock_on())
        return false;
    catch_up(cycle);
    return true;
}

AccessResult Adc::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at)
{
    if (!clocked_at(at.cycle))
        return clock_off();
    const WordSlice slice(offset, width);
    if (reserved(slice.word)) {
        warn_reserved(slice.word);
        value = 0;
    } else {
        // A narrow read of a FIFO still removes the whole word; take() only picks the part
        // returned.
        value = slice.take(read_register(slice.word));
    }
    return {load_cycles(), {}};
}

AccessResult Adc::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at)
{
    if (!clocked_at(at.cycle))
        return clock_off();
    const WordSlice slice(offset, width);
    if (reserved(slice.word)) {
        warn_reserved(slice.word);
    } else if (step_register(slice.word) && !(reg(kCtrl) & kCtrlStepConfigWritable)) {
        // The write still succeeds for the program; the count is kept for report_dropped_writes().
        ++dropped_writes_;
    } else {
        write_register(slice.word, slice.mask, slice.place(value));
    }
    return {1, {}};
}

void Adc::warn_reserved(uint32_t word)
{
    // The offset is recorded before the sink is checked, so each offset is reported at most once,
    // and not at all if first touched without a sink.
    if (!warned_offsets_.insert(word).second || !warn_)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "ADC_TSC at 0x%08X: offset 0x%03X is reserved (reads 0, writes are ignored)",
                  kAddress + word, word);
    warn_(text);
}

uint64_t Adc::next_deadline() const
{
    // Only the interrupt acts unasked; without an enabled event, state is computed on access.
    if (!busy_ || !(reg(kIrqEnableSet) & kIrqBits))
        return kNever;
    // Rounds up so that advance() finds the step finished: an end of 400 thirds gives cycle 134
    // (402 thirds), whereas 133 (399) would leave it running.
    return (running_.end + kThirds - 1) / kThirds;
}

void Adc::advance(uint64_t cycle)
{
    catch_up(cycle);
}

}  // namespace pru_periph
