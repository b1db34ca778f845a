// SPDX-License-Identifier: MIT
#include "uart.h"

#include <vector>

#include <algorithm>
#include <utility>

#include "word_slice.h"

namespace pru_periph {
namespace {

constexpr uint32_t kRevision1 = 0x11020002;
constexpr uint32_t kPwremuWritable = 0x6001;  // UTRST, URRST, FREE
constexpr uint32_t kPwremuReserved = 0x1FFE;  // bits 12:1, printed as reading 1
constexpr uint32_t kLcrDlab = 1u << 7;
constexpr uint32_t kIerErbi = 1u << 0;
constexpr uint32_t kIerEtbei = 1u << 1;
constexpr uint32_t kIerElsi = 1u << 2;
constexpr uint32_t kFcrFifoEn = 1u << 0;
constexpr uint32_t kFcrRxClr = 1u << 1;
constexpr uint32_t kFcrTxClr = 1u << 2;
constexpr uint32_t kMcrLoop = 1u << 4;
constexpr uint32_t kMdrOsm13 = 1u << 0;
// IIR interrupt identifications, highest priority first.
constexpr uint32_t kIirLineStatus = 0x06, kIirRxData = 0x04, kIirTimeout = 0x0C, kIirThre = 0x02, kIirNone = 0x01;
// Indexed by the two trigger bits of FCR (7:6), so a stored value of 2 means eight characters.
constexpr unsigned kTriggerLevels[4] = {1, 4, 8, 14};

}  // namespace

Uart::Uart(volatile uint32_t* intc, ByteSink bytes) : LocalDevice(intc), bytes_(std::move(bytes)) {}

// Start bit, 5..8 data bits, parity, and 1, 1.5 (five data bits) or 2 stop bits, counted in
// half bits; a half bit is oversampling x divisor / 2 clocks of 192 MHz, which is
// oversampling x divisor x 25 of our 1/48-cycle units.
uint64_t Uart::character_time() const
{
    const uint64_t data = 5 + (lcr_ & 3);
    const uint64_t parity = lcr_ >> 3 & 1;
    const uint64_t stop = (lcr_ & 4) ? (data == 5 ? 3 : 4) : 2;
    // Counting in halves keeps the 1.5 stop bits whole. LCR = 0x03 gives 8 data bits, no parity
    // and one stop bit: 2 * 9 + 2 = 20 half bits. With divisor 104 and 16x oversampling that is 20
    // * 16 * 104 * 25 = 832000 units, or 17333 1/3 PRU cycles.
    const uint64_t half_bits = 2 * (1 + data + parity) + stop;
    const uint64_t oversampling = (mdr_ & kMdrOsm13) ? 13 : 16;
    return half_bits * oversampling * divisor() * 25;
}

uint64_t Uart::bit_time() const
{
    // Two half bits of 25 units each per oversampling tick, so this scale has to stay in step with
    // character_time().
    return 50 * ((mdr_ & kMdrOsm13) ? 13 : 16) * uint64_t{divisor()};
}

unsigned Uart::rx_trigger() const
{
    return kTriggerLevels[fcr_trigger_ & 3];
}

uint64_t Uart::character_cycles() const
{
    return (character_time() + kTimeScale - 1) / kTimeScale;
}

uint32_t Uart::lsr() const
{
    uint32_t value = 0;
    // A transmitter in reset reports itself empty, whatever else the state holds.
    if (in_reset() || holding_empty())
        value |= kLsrThre;
    if (in_reset() || (holding_empty() && !shifting_))
        value |= kLsrTemt;
    if (!rx_fifo_.empty())
        value |= kLsrDr;
    if (overrun_)
        value |= kLsrOe;
    return value;
}

uint32_t Uart::interrupt_id() const
{
    // Each source counts only while its IER bit is set, and the order of these tests is the
    // priority. A masked source therefore does not hide a lower one.
    if ((ier_ & kIerElsi) && overrun_)
        return kIirLineStatus;
    if ((ier_ & kIerErbi) && rx_at_trigger())
        return kIirRxData;
    if ((ier_ & kIerErbi) && timeout_)
        return kIirTimeout;
    if ((ier_ & kIerEtbei) && thre_pending_ && !in_reset())
        return kIirThre;
    return kIirNone;
}

// An arriving character starts when the pin is free: after the previous frame on the pin and
// after the loop-back character in the shift register, if any.
uint64_t Uart::rx_start_time() const
{
    if (arriving_.empty())
        return kNever;
    uint64_t start = std::max(arriving_.front().not_before, line_free_);
    // A frame from the pin lands before line_free_, so this matters for a looped-back character,
    // whose landing time line_free_ knows nothing about.
    if (rx_busy_)
        start = std::max(start, rx_land_);
    return start;
}

// Four character times of (data bits + 3) bits after the last character in or read, while
// the FIFO holds something.
uint64_t Uart::rx_timeout_time() const
{
    // An expired timeout must yield kNever: its deadline lies in the past, and catch_up() would
    // otherwise pick it again without end.
    if (!fifo() || rx_fifo_.empty() || timeout_ || rx_in_reset() || divisor() == 0)
        return kNever;
    // For 8 data bits this is 4 * 11 = 44 bit times. At divisor 1 and 16x oversampling a bit is
    // 800 units, so the timeout comes 35200 units after the last activity.
    return rx_activity_ + 4 * (5 + (lcr_ & 3) + 3) * bit_time();
}

// The receiver takes a character at the middle of its (first) stop bit.
void Uart::start_rx(uint64_t at)
{
    // The character leaves the queue before the checks, so a lost one is consumed as well and
    // catch_up() moves on to the next.
    const Arriving next = arriving_.front();
    arriving_.pop_front();
    if (rx_in_reset() || divisor() == 0 || (mcr_ & kMcrLoop)) {
        warn_once(warnings_, warned_rx_lost_,
                  "UART0: a character sent to the RX pin was lost: the receiver is in reset "
                  "(PWREMU_MGMT.URRST = 0), the divisor is 0 or MCR.LOOP disconnects the pin");
        // A lost character takes no line time, so those queued behind it can start, and be lost,
        // at the same instant.
        line_free_ = at;
        return;
    }
    // Both times are fixed here from the current divisor and format; later register writes do not
    // alter a frame under way. The line stays taken to the end of the stop bits, although the
    // character lands earlier.
    line_free_ = at + character_time();
    rx_busy_ = true;
    rx_byte_ = next.byte;
    // Start, data and parity bits. With 8 data bits and no parity that is 9, so the character
    // lands 9.5 bit times after its start.
    const uint64_t bits = 1 + 5 + (lcr_ & 3) + (lcr_ >> 3 & 1);
    rx_land_ = at + bits * bit_time() + bit_time() / 2;
}

void Uart::land(uint64_t at)
{
    rx_busy_ = false;
    // start_next() loops characters back without looking at URRST, so one can arrive here during
    // reset and is dropped.
    if (rx_in_reset())
        return;
    // Keeps the data bits of the current format: with five, the mask is 0x1F.
    const uint8_t byte = static_cast<uint8_t>(rx_byte_ & ((1u << (5 + (lcr_ & 3))) - 1));
    const size_t room = fifo() ? kRxFifoDepth : 1;
    if (rx_fifo_.size() >= room) {
        overrun_ = true;  // the FIFO keeps what it has; without FIFO, RBR is overwritten
        if (!fifo())
            rx_fifo_.back() = byte;
    } else {
        rx_fifo_.push_back(byte);
    }
    // A character that overran counts as activity too, so it also restarts the timeout.
    rx_activity_ = at;
    timeout_ = false;
}

// The order matters: start_next() does nothing while shifting_ is set, and it overwrites shift_,
// which transmit() still needs. The next character starts at the exact shift_end_, not at the
// rounded cycle handed to the sink, so back-to-back characters gather no rounding error.
void Uart::finish_tx()
{
    shifting_ = false;
    transmit(shift_, (shift_end_ + kTimeScale - 1) / kTimeScale);
    start_next(shift_end_);
}

// Everything the line and the receiver do up to `cycle`, in time order.
void Uart::catch_up(uint64_t cycle)
{
    const uint64_t target = cycle * kTimeScale;
    // Each branch uses up or moves on the time that selected it, which is what lets the loop end.
    // The times are computed afresh on each pass because one step can schedule another, as when
    // finish_tx() starts the next held character.
    for (;;) {
        const uint64_t tx = shifting_ ? shift_end_ : kNever;
        const uint64_t rx = rx_busy_ ? rx_land_ : kNever;
        const uint64_t start = rx_start_time();
        const uint64_t timeout = rx_timeout_time();
        const uint64_t next = std::min({tx, rx, start, timeout});
        if (next == kNever || next > target)
            break;
        // The order settles ties. A landing precedes a start because start_rx() overwrites
        // rx_byte_ and rx_land_, and rx_start_time() can return exactly rx_land_. The timeout
        // comes last, so a character landing at that very moment prevents it.
        if (next == rx)
            land(rx);
        else if (next == start)
            start_rx(start);
        else if (next == tx)
            finish_tx();
        else
            timeout_ = true;
        // Run after every step, so that a level is compared with its state just before that step
        // and not with the start of the whole span.
        update_events();
    }
    if (cycle > time_)
        time_ = cycle;
}

void Uart::receive(const std::string& bytes, uint64_t cycle)
{
    // All bytes of one call share this earliest time; line_free_ spaces them out as they start.
    // The queue keeps call order, so a later call with an earlier cycle still waits behind what is
    // queued.
    const uint64_t from = std::max(cycle, time_) * kTimeScale;
    for (const char byte : bytes)
        arriving_.push_back({from, static_cast<uint8_t>(byte)});
}

// Drops what was received and the character in flight. Characters in arriving_ stay queued, and
// line_free_ keeps its value.
void Uart::clear_receiver()
{
    rx_fifo_.clear();
    overrun_ = false;
    timeout_ = false;
    rx_busy_ = false;
}

void Uart::start_next(uint64_t start)
{
    // finish_tx() and every register write call this, so having nothing to do is a normal case.
    if (shifting_ || holding_.empty())
        return;
    // The character stays in holding_. A later write that makes the divisor nonzero starts it,
    // since write() ends with a call to this method.
    if (divisor() == 0) {
        warn_once(warnings_, warned_divisor_,
                  "UART0: the divisor (DLL/DLH) is 0, so the transmitter stands still until firmware sets it");
        return;
    }
    shift_ = holding_.front();
    holding_.pop_front();
    shifting_ = true;
    shift_end_ = start + character_time();
    if (line_)
        drive_line(start);
    // Empty means the last held character has just moved to the shift register, not that it has
    // been sent. Without FIFO, a THR write to an idle transmitter clears this flag and gets it set
    // again here within the same write.
    if (holding_.empty())
        thre_pending_ = true;
    // The landing falls in the first stop bit, ahead of shift_end_, so a looped character is in
    // before the next one can start shifting.
    if (mcr_ & kMcrLoop) {  // the shift register's output feeds the receiver
        rx_busy_ = true;
        rx_byte_ = shift_;
        const uint64_t bits = 1 + 5 + (lcr_ & 3) + (lcr_ >> 3 & 1);
        rx_land_ = start + bits * bit_time() + bit_time() / 2;
    }
}

// The frame of the character now shifting, from `start`: the start bit, the data bits least
// significant first, the parity bit, then the line high for the stop bits and after.
void Uart::drive_line(uint64_t start)
{
    const unsigned data = 5 + (lcr_ & 3);
    std::vector<bool> bits{false};
    for (unsigned i = 0; i < data; ++i)
        bits.push_back(shift_ >> i & 1);
    // LCR bit 3 adds parity, bit 4 selects even, and bit 5 forces the parity bit to the inverse of
    // bit 4. For 0x41 with 8 data bits, two ones give a parity bit of 0 when even and 1 when odd.
    if (lcr_ & 0x08) {
        const bool even = lcr_ & 0x10;
        const bool ones_odd = __builtin_popcount(shift_ & ((1u << data) - 1)) & 1;
        bits.push_back((lcr_ & 0x20) ? !even : (even ? ones_odd : !ones_odd));
    }
    bits.push_back(true);
    // The idle line is high, so the start bit is the first change reported; after that, bits equal
    // to the one before are skipped.
    bool level = true;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == level)
            continue;
        level = bits[i];
        // Each edge is computed from the frame's start and rounded to the nearest cycle, so
        // rounding does not add up. With 800-unit bits from time 0, the edges after one and two
        // bits fall at cycles 17 and 33.
        line_((start + i * bit_time() + kTimeScale / 2) / kTimeScale, 0, level);
    }
}

void Uart::transmit(uint8_t byte, uint64_t cycle)
{
    if (mcr_ & kMcrLoop)
        return;  // loopback: the character goes to the receiver, not the line
    const unsigned data_bits = 5 + (lcr_ & 3);
    if (bytes_)
        bytes_(cycle, static_cast<uint8_t>(byte & ((1u << data_bits) - 1)));
}

void Uart::clear_holding()
{
    // Clearing an already empty holding register must not raise a new THR-empty interrupt.
    if (holding_.empty())
        return;
    holding_.clear();
    thre_pending_ = true;
}

void Uart::clear_transmitter()
{
    clear_holding();
    // Without shifting_, finish_tx() does not run for the interrupted character, so it does not
    // reach the byte sink.
    shifting_ = false;
}

// Events are raised on a rising level only. At a trigger level of 8 the eighth character raises
// kRxEvent; further ones do not until the level has dropped, by reads for example. Since reset
// forces the tx level low, leaving reset with room raises kTxEvent. Any change to the state behind
// these levels needs a call here afterwards.
void Uart::update_events()
{
    const bool tx = !in_reset() && has_room();
    const bool rx = !rx_in_reset() && (rx_at_trigger() || timeout_);
    const bool interrupt = interrupt_id() != kIirNone;
    if (tx && !tx_level_)
        events_.raise(kTxEvent);
    if (rx && !rx_level_)
        events_.raise(kRxEvent);
    if (interrupt && !interrupt_level_)
        events_.raise(kInterruptEvent);
    tx_level_ = tx;
    rx_level_ = rx;
    interrupt_level_ = interrupt;
}

AccessResult Uart::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at)
{
    // Brings the line up to the moment of access first, so the registers show what has arrived or
    // left by then.
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    const bool dlab = lcr_ & kLcrDlab;
    uint32_t word = 0;
    switch (slice.word) {
    case kThr:
        if (dlab) {
            // Reading takes the character out, but only if the access covers the low byte; a read
            // of the upper bytes leaves the FIFO alone. An empty FIFO reads as 0.
            word = dll_;
        } else if (!rx_fifo_.empty() && (slice.mask & 0xFF)) {
            word = rx_fifo_.front();
            rx_fifo_.pop_front();
            // Characters still in the FIFO get a full timeout period from this read.
            rx_activity_ = time_ * kTimeScale;
            timeout_ = false;
        }
        break;
    case kIer: word = dlab ? dlh_ : ier_; break;
    case kIir: {
        const uint32_t id = interrupt_id();
        word = id | iir_bits();
        // Acknowledged only when it is the source being reported; one hidden behind a receive
        // interrupt stays pending.
        if (id == kIirThre && (slice.mask & 0xFF))
            thre_pending_ = false;  // reading the source acknowledges it
        break;
    }
    case kLcr: word = lcr_; break;
    case kMcr: word = mcr_; break;
    case kLsr:
        // The value is taken before OE is cleared, so this read still shows the overrun.
        word = lsr();
        if (slice.mask & 0xFF)
            overrun_ = false;
        break;
    case kMsr: word = msr_; break;
    case kScr: word = scr_; break;
    case kDll: word = dll_; break;
    case kDlh: word = dlh_; break;
    case kRevid1: word = kRevision1; break;
    case kPwremuMgmt: word = pwremu_ | kPwremuReserved; break;
    case kMdr: word = mdr_; break;
    // Offsets without a case, kRevid2 among them, read as 0.
    default: break;
    }
    value = slice.take(word);
    update_events();
    return {kReadCycles, {}};
}

AccessResult Uart::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at)
{
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    const bool low_byte = slice.mask & 0xFF;
    const uint32_t bits = slice.place(value);
    // Merges a partial write into the old value, then keeps the eight bits the register has.
    auto byte_register = [&](uint32_t& reg) { reg = slice.merge(reg, value) & 0xFF; };
    const bool dlab = lcr_ & kLcrDlab;
    unsigned cycles = 1;
    switch (slice.word) {
    case kThr:
        if (dlab) {
            byte_register(dll_);
            cycles = kDivisorWriteCycles;
        } else if (low_byte) {
            if (in_reset()) {
                warn_once(warnings_, warned_reset_,
                          "UART0: firmware wrote THR while the transmitter is held in reset "
                          "(PWREMU_MGMT.UTRST = 0); the character is dropped");
            } else if (!has_room()) {
                warn_once(warnings_, warned_overrun_,
                          "UART0: firmware wrote THR while the transmit holding register was "
                          "full (poll LSR.THRE first); the character is dropped");
            } else {
                holding_.push_back(static_cast<uint8_t>(bits));
                thre_pending_ = false;
            }
        }
        break;
    case kIer:
        if (dlab) {
            byte_register(dlh_);
            cycles = kDivisorWriteCycles;
        } else {
            const bool was_enabled = ier_ & kIerEtbei;
            ier_ = slice.merge(ier_, value) & 0x0F;
            // Enabling the interrupt while nothing is held makes it pending at once, so firmware
            // gets a first interrupt without having sent anything. Writing the bit again while it
            // is set has no such effect.
            if (!was_enabled && (ier_ & kIerEtbei) && holding_empty())
                thre_pending_ = true;
        }
        break;
    case kIir:  // FCR
        if (low_byte) {
            const bool fifo = bits & kFcrFifoEn;
            // Switching FIFO mode either way empties both directions. The separate clear bits
            // count only in a write that also has the FIFO enable bit set.
            if (fifo != fcr_fifo_ || (fifo && (bits & kFcrTxClr)))
                clear_holding();
            if (fifo != fcr_fifo_ || (fifo && (bits & kFcrRxClr))) {
                // LSR.OE is left as it is; reading LSR or resetting the receiver clears it.
                rx_fifo_.clear();
                timeout_ = false;
            }
            fcr_fifo_ = fifo;
            // The trigger bits are taken only with the FIFO enabled: 0x81 enables it with a level
            // of 8, while 0x80 keeps the old trigger.
            if (fifo)
                fcr_trigger_ = bits >> 6 & 3;
        }
        break;
    case kLcr: byte_register(lcr_); break;
    case kMcr: byte_register(mcr_); break;
    case kMsr: byte_register(msr_); break;
    case kScr: byte_register(scr_); break;
    case kDll:
        byte_register(dll_);
        cycles = kDivisorWriteCycles;
        break;
    case kDlh:
        byte_register(dlh_);
        cycles = kDivisorWriteCycles;
        break;
    case kPwremuMgmt: {
        // Both states are sampled before the merge, so the clearing happens on entering reset and
        // not on each write made during it.
        const bool was_reset = in_reset(), rx_was_reset = rx_in_reset();
        pwremu_ = slice.merge(pwremu_, value) & kPwremuWritable;
        if (!was_reset && in_reset())
            clear_transmitter();
        if (!rx_was_reset && rx_in_reset())
            clear_receiver();
        break;
    }
    case kMdr: mdr_ = slice.merge(mdr_, value) & kMdrOsm13; break;
    default: break;
    }
    // Done after any write, since THR, the divisor and PWREMU_MGMT can each affect whether a
    // character can go. It must precede update_events(), which looks at the room left afterwards.
    start_next(time_ * kTimeScale);
    update_events();
    return {cycles, {}};
}

uint64_t Uart::next_deadline() const
{
    const uint64_t next =
        std::min({shifting_ ? shift_end_ : kNever, rx_busy_ ? rx_land_ : kNever, rx_start_time(), rx_timeout_time()});
    // Rounded up because catch_up() handles only what is due by a whole cycle: an end at 832000
    // units is 17333 1/3 cycles, and cycle 17333 would be too early for it. kNever is passed
    // through unscaled to keep its meaning.
    return next == kNever ? next : (next + kTimeScale - 1) / kTimeScale;
}

}  // namespace pru_periph
