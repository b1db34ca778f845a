// SPDX-License-Identifier: MIT
#include "uart.h"

#include <utility>

#include "word_slice.h"

namespace pru_periph {
namespace {

constexpr uint32_t kRevision1 = 0x11020002;
constexpr uint32_t kPwremuWritable = 0x6001;  // UTRST, URRST, FREE
constexpr uint32_t kPwremuReserved = 0x1FFE;  // bits 12:1, printed as reading 1
constexpr uint32_t kLcrDlab = 1u << 7;
constexpr uint32_t kIerEtbei = 1u << 1;
constexpr uint32_t kFcrFifoEn = 1u << 0;
constexpr uint32_t kFcrTxClr = 1u << 2;
constexpr uint32_t kMcrLoop = 1u << 4;
constexpr uint32_t kMdrOsm13 = 1u << 0;

}  // namespace

Uart::Uart(volatile uint32_t* intc, ByteSink bytes) : events_(intc), bytes_(std::move(bytes)) {}

// Start bit, 5..8 data bits, parity, and 1, 1.5 (five data bits) or 2 stop bits, counted in
// half bits; a half bit is oversampling x divisor / 2 clocks of 192 MHz, which is
// oversampling x divisor x 25 of our 1/48-cycle units.
uint64_t Uart::character_time() const
{
    const uint64_t data = 5 + (lcr_ & 3);
    const uint64_t parity = lcr_ >> 3 & 1;
    const uint64_t stop = (lcr_ & 4) ? (data == 5 ? 3 : 4) : 2;
    const uint64_t half_bits = 2 * (1 + data + parity) + stop;
    const uint64_t oversampling = (mdr_ & kMdrOsm13) ? 13 : 16;
    return half_bits * oversampling * divisor() * 25;
}

uint64_t Uart::character_cycles() const
{
    return (character_time() + kTimeScale - 1) / kTimeScale;
}

uint32_t Uart::lsr() const
{
    if (in_reset())
        return kLsrThre | kLsrTemt;
    uint32_t value = 0;
    if (holding_empty())
        value |= kLsrThre;
    if (holding_empty() && !shifting_)
        value |= kLsrTemt;
    return value;
}

void Uart::catch_up(uint64_t cycle)
{
    while (shifting_ && shift_end_ <= cycle * kTimeScale) {
        shifting_ = false;
        transmit(shift_, (shift_end_ + kTimeScale - 1) / kTimeScale);
        start_next(shift_end_);
        update_events();
    }
    if (cycle > time_)
        time_ = cycle;
}

void Uart::start_next(uint64_t start)
{
    if (shifting_ || holding_.empty())
        return;
    if (divisor() == 0) {
        warn(warned_divisor_, "UART0: the divisor (DLL/DLH) is 0, so the transmitter stands still "
                              "until firmware sets it");
        return;
    }
    shift_ = holding_.front();
    holding_.pop_front();
    shifting_ = true;
    shift_end_ = start + character_time();
    if (holding_.empty())
        thre_pending_ = true;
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
    if (holding_.empty())
        return;
    holding_.clear();
    thre_pending_ = true;
}

void Uart::clear_transmitter()
{
    clear_holding();
    shifting_ = false;
}

void Uart::update_events()
{
    const bool tx = !in_reset() && has_room();
    const bool interrupt = !in_reset() && (ier_ & kIerEtbei) && thre_pending_;
    if (tx && !tx_level_)
        events_.raise(kTxEvent);
    if (interrupt && !interrupt_level_)
        events_.raise(kInterruptEvent);
    tx_level_ = tx;
    interrupt_level_ = interrupt;
}

void Uart::warn(bool& given, const std::string& text)
{
    if (given)
        return;
    given = true;
    if (warnings_)
        warnings_(text);
}

AccessResult Uart::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at)
{
    catch_up(at.cycle);
    const WordSlice slice(offset, width);
    const bool dlab = lcr_ & kLcrDlab;
    uint32_t word = 0;
    switch (slice.word) {
    case kThr: word = dlab ? dll_ : 0; break;
    case kIer: word = dlab ? dlh_ : ier_; break;
    case kIir:
        if ((ier_ & kIerEtbei) && thre_pending_ && !in_reset()) {
            word = 0x02 | iir_bits();
            if (slice.mask & 0xFF)
                thre_pending_ = false;  // reading the source acknowledges it
        } else {
            word = 0x01 | iir_bits();
        }
        break;
    case kLcr: word = lcr_; break;
    case kMcr: word = mcr_; break;
    case kLsr: word = lsr(); break;
    case kMsr: word = msr_; break;
    case kScr: word = scr_; break;
    case kDll: word = dll_; break;
    case kDlh: word = dlh_; break;
    case kRevid1: word = kRevision1; break;
    case kPwremuMgmt: word = pwremu_ | kPwremuReserved; break;
    case kMdr: word = mdr_; break;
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
                warn(warned_reset_, "UART0: firmware wrote THR while the transmitter is held in reset "
                                    "(PWREMU_MGMT.UTRST = 0); the character is dropped");
            } else if (!has_room()) {
                warn(warned_overrun_, "UART0: firmware wrote THR while the transmit holding register was "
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
            if (!was_enabled && (ier_ & kIerEtbei) && holding_empty())
                thre_pending_ = true;
        }
        break;
    case kIir:  // FCR
        if (low_byte) {
            const bool fifo = bits & kFcrFifoEn;
            if (fifo != fcr_fifo_ || (bits & kFcrTxClr))
                clear_holding();
            fcr_fifo_ = fifo;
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
        const bool was_reset = in_reset();
        pwremu_ = slice.merge(pwremu_, value) & kPwremuWritable;
        if (!was_reset && in_reset())
            clear_transmitter();
        break;
    }
    case kMdr: mdr_ = slice.merge(mdr_, value) & kMdrOsm13; break;
    default: break;
    }
    start_next(time_ * kTimeScale);
    update_events();
    return {cycles, {}};
}

uint64_t Uart::next_deadline() const
{
    if (!shifting_)
        return kNever;
    return (shift_end_ + kTimeScale - 1) / kTimeScale;
}

void Uart::advance(uint64_t cycle)
{
    catch_up(cycle);
}

}  // namespace pru_periph
