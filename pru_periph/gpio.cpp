// SPDX-License-Identifier: MIT
#include "gpio.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "word_slice.h"

namespace pru_periph {

namespace {

// Outside level changes and firmware's register writes both end in settle, which compares the pins
// with those last seen, reports differences, latches detected events and raises GPIO0's system
// event. Inputs dated in the future wait in pending_, sorted by cycle, and next_deadline names the
// first. catch_up applies the ones that are due before each register access and on advance, so an
// access sees the levels of its own cycle.
constexpr uint32_t kSoftReset = 1u << 1;        // SYSCONFIG: self-clearing
constexpr uint32_t kSysconfigBits = 0x1F;
constexpr uint32_t kDisableModule = 1u << 0;    // CTRL: stops event detection
constexpr uint32_t kCtrlBits = 0x7;
constexpr uint32_t kResetDone = 1u << 0;        // SYSSTATUS

}  // namespace

// The base class is built before the body can check `module`, so a number out of range takes 0
// load cycles here instead of indexing past kLoadCycles, and then throws.
Gpio::Gpio(unsigned module, volatile uint32_t* intc)
    : SocModule(module < kModules ? kLoadCycles[module] : 0), module_(module), events_(intc)
{
    if (module >= kModules)
        throw std::out_of_range("there are GPIO modules 0..3, not " + std::to_string(module));
    reset_registers();
    // The first settle() measures changes against the levels after reset.
    seen_pins_ = pins();
}

// Resets registers only: the applied inputs, the queue and the last seen pins stay, since they
// describe the outside. After a soft reset, write() settles and so reports any level that changed.
// OE starts as all ones, which makes the pins inputs.
void Gpio::reset_registers()
{
    sysconfig_ = ctrl_ = dataout_ = 0;
    oe_ = ~0u;
    for (unsigned k = 0; k < 2; ++k)
        raw_[k] = enable_[k] = waken_[k] = level_detect_[k] = 0;
    rising_ = falling_ = debounce_enable_ = debouncing_time_ = 0;
}

void Gpio::set_input(unsigned pin, bool level, uint64_t cycle)
{
    if (pin >= kPins)
        throw std::out_of_range(name() + " has pins 0..31, not " + std::to_string(pin));
    // An input dated in the past takes effect now: cycle 50 with now_ at 80 becomes 80.
    const Input input{std::max(cycle, now_), pin, level};
    // catch_up leaves nothing queued at or before now_, so applying at once overtakes no earlier
    // input.
    if (input.cycle <= now_) {
        apply_input(input);
        return;
    }
    // After every input already queued for the same cycle or earlier: the order of calls is
    // the order of changes.
    const auto later = std::upper_bound(pending_.begin(), pending_.end(), input.cycle,
                                        [](uint64_t c, const Input& queued) { return c < queued.cycle; });
    pending_.insert(later, input);
}

void Gpio::apply_input(const Input& input)
{
    const uint32_t bit = 1u << input.pin;
    applied_ = input.level ? applied_ | bit : applied_ & ~bit;
    // Settling after each single input keeps a short pulse visible: two opposite changes of a pin
    // count as two edges, even in the same cycle.
    settle(input.cycle);
}

void Gpio::catch_up(uint64_t cycle)
{
    while (!pending_.empty() && pending_.front().cycle <= cycle) {
        const Input input = pending_.front();
        pending_.pop_front();
        now_ = std::max(now_, input.cycle);
        apply_input(input);
    }
    // The clock does not run backwards; an earlier `cycle` leaves now_ as it is.
    now_ = std::max(now_, cycle);
}

uint64_t Gpio::next_deadline() const
{
    return pending_.empty() ? kNever : pending_.front().cycle;
}

void Gpio::advance(uint64_t cycle)
{
    catch_up(cycle);
}

// After any change of registers or inputs at `cycle`: report the pins that changed, detect
// their events, and raise GPIO0's event when its first line starts requesting.
void Gpio::settle(uint64_t cycle)
{
    const uint32_t now = pins(), before = seen_pins_;
    // Moves on even while the module is disabled, so edges from that time are not detected later
    // when it is enabled.
    seen_pins_ = now;
    if (pin_sink_)
        for (uint32_t changed = now ^ before; changed != 0; changed &= changed - 1) {
            // The loop clears the lowest set bit each round, so 0b0110 reports pin 1 and then pin
            // 2. The count is undefined for 0, which the loop condition excludes.
            const unsigned pin = static_cast<unsigned>(__builtin_ctz(changed));
            pin_sink_(cycle, pin, (now >> pin) & 1);
        }
    if (!(ctrl_ & kDisableModule)) {
        // The module watches DATAIN, which shows output pins too: an output can interrupt.
        const uint32_t detected = (~before & now & rising_) | (before & ~now & falling_) |
                                  (~now & level_detect_[0]) | (now & level_detect_[1]);
        // Both status words take each event; their enable words tell the two lines apart. A level
        // that still holds sets its bit again in the settle() that follows the write clearing it.
        raw_[0] |= detected;
        raw_[1] |= detected;
    }
    const bool requesting = line(0);
    if (module_ == 0 && requesting && !line0_)
        events_.raise(kGpio0Event);
    line0_ = requesting;
}

uint32_t Gpio::read_register(uint32_t reg)
{
    switch (reg) {
    case kRevision: return kRevisionValue;
    case kSysconfig: return sysconfig_;
    case kEoi: return 0;
    case kIrqStatusRaw0: return raw_[0];
    case kIrqStatusRaw1: return raw_[1];
    // The masked view: raw 0x6 with enable 0x4 reads 0x4.
    case kIrqStatus0: return raw_[0] & enable_[0];
    case kIrqStatus1: return raw_[1] & enable_[1];
    // The set and clear addresses are two ways to write one enable word, and both read it back.
    case kIrqStatusSet0: case kIrqStatusClr0: return enable_[0];
    case kIrqStatusSet1: case kIrqStatusClr1: return enable_[1];
    case kIrqWaken0: return waken_[0];
    case kIrqWaken1: return waken_[1];
    case kSysstatus: return kResetDone;
    case kCtrl: return ctrl_;
    case kOe: return oe_;
    case kDataIn: return pins();
    case kDataOut: case kClearDataOut: case kSetDataOut: return dataout_;
    case kLevelDetect0: return level_detect_[0];
    case kLevelDetect1: return level_detect_[1];
    case kRisingDetect: return rising_;
    case kFallingDetect: return falling_;
    case kDebounceEnable: return debounce_enable_;
    case kDebouncingTime: return debouncing_time_;
    default: warn_reserved(reg); return 0;
    }
}

// `value` is already in the lanes the access covers; `lanes` says which those are.
void Gpio::write_register(uint32_t reg, uint32_t value, uint32_t lanes)
{
    // Changes only bits that are both covered by the access and writable. The set and clear
    // registers below do without it, because lanes outside the access are 0 in `value` and so have
    // no effect: a byte 0xFF written at SETDATAOUT + 1 arrives as 0xFF00 and sets pins 8..15.
    auto store = [value, lanes](uint32_t& field, uint32_t bits = ~0u) {
        field = (field & ~(lanes & bits)) | (value & lanes & bits);
    };
    switch (reg) {
    case kRevision: case kDataIn: case kSysstatus: break;  // read-only
    case kSysconfig:
        // A soft reset discards the other bits of the same write, and its own bit is never stored.
        if (value & lanes & kSoftReset)
            reset_registers();
        else
            store(sysconfig_, kSysconfigBits & ~kSoftReset);
        break;
    case kEoi: break;  // acknowledges a DMA event; the model has none
    // Ones set status bits, so firmware can request an interrupt without any pin changing.
    case kIrqStatusRaw0: raw_[0] |= value; break;
    case kIrqStatusRaw1: raw_[1] |= value; break;
    case kIrqStatus0: raw_[0] &= ~value; break;  // the request itself, enabled or not
    case kIrqStatus1: raw_[1] &= ~value; break;
    case kIrqStatusSet0: enable_[0] |= value; break;
    case kIrqStatusSet1: enable_[1] |= value; break;
    case kIrqStatusClr0: enable_[0] &= ~value; break;
    case kIrqStatusClr1: enable_[1] &= ~value; break;
    case kIrqWaken0: store(waken_[0]); break;
    case kIrqWaken1: store(waken_[1]); break;
    case kCtrl: store(ctrl_, kCtrlBits); break;
    case kOe: store(oe_); break;
    case kDataOut: store(dataout_); break;
    case kClearDataOut: dataout_ &= ~value; break;
    case kSetDataOut: dataout_ |= value; break;
    case kLevelDetect0: store(level_detect_[0]); break;
    case kLevelDetect1: store(level_detect_[1]); break;
    case kRisingDetect: store(rising_); break;
    case kFallingDetect: store(falling_); break;
    case kDebounceEnable: store(debounce_enable_); break;
    case kDebouncingTime: store(debouncing_time_, 0xFF); break;
    default: warn_reserved(reg); break;
    }
}

void Gpio::warn_reserved(uint32_t reg)
{
    const uint32_t index = (reg / 4) % (kSize / 4);
    if (warned_[index])
        return;
    // Marked even when no warning sink is set, so a sink added later does not hear of offsets
    // already touched.
    warned_[index] = true;
    if (!warn_)
        return;
    char text[128];
    std::snprintf(text, sizeof text, "%s at 0x%08X: offset 0x%03X is reserved (reads 0, writes are ignored)",
                  name().c_str(), kAddress[module_] + reg, reg);
    warn_(text);
}

AccessResult Gpio::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at)
{
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    value = slice.take(read_register(slice.word));
    return {load_cycles(), {}};
}

AccessResult Gpio::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at)
{
    // Inputs due by this cycle go first, so their edges are judged by the old detection settings,
    // not by those being written.
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    write_register(slice.word, slice.place(value), slice.mask);
    settle(at.cycle);
    return {1, {}};
}

}  // namespace pru_periph
