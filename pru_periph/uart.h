/* SPDX-License-Identifier: MIT */
// UART0 of the PRU-ICSS (local 0x28000). Transmit: the holding register (a 16-byte FIFO
// with FCR.FIFOEN) and the shift register, each character taking its time on the line from
// the divisor, the oversampling (MDR) and the frame format (LCR). A character goes to the
// byte sink at the cycle its last stop bit ends. PWREMU_MGMT.UTRST = 0 holds the
// transmitter in reset: what firmware writes then is dropped, with a warning. Receive:
// characters sent to the RX pin (receive()) or, with MCR.LOOP, from the transmitter, each
// landing in RBR or the 16-byte RX FIFO at its stop bit's middle, with LSR.DR and OE, the
// trigger level, the character timeout, and events 4 and 6; URRST = 0 holds the receiver in
// reset.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "device.h"
#include "warning.h"

namespace pru_periph {

class Uart final : public LocalDevice {
public:
    static constexpr uint32_t kLocalBase = 0x28000;
    static constexpr unsigned kReadCycles = 14;
    static constexpr unsigned kDivisorWriteCycles = 3;  // two wait states
    static constexpr unsigned kTxEvent = 5;             // room in the holding register / FIFO
    static constexpr unsigned kRxEvent = 4;             // RX FIFO at its trigger level, or timed out
    static constexpr unsigned kInterruptEvent = 6;      // whatever IIR shows, as IER enables it
    static constexpr unsigned kRxFifoDepth = 16;

    // Register offsets.
    static constexpr uint32_t kThr = 0x00;  // RBR on read; DLL while LCR.DLAB = 1
    static constexpr uint32_t kIer = 0x04;  // DLH while LCR.DLAB = 1
    static constexpr uint32_t kIir = 0x08;  // FCR on write
    static constexpr uint32_t kLcr = 0x0C;
    static constexpr uint32_t kMcr = 0x10;
    static constexpr uint32_t kLsr = 0x14;
    static constexpr uint32_t kMsr = 0x18;
    static constexpr uint32_t kScr = 0x1C;
    static constexpr uint32_t kDll = 0x20;
    static constexpr uint32_t kDlh = 0x24;
    static constexpr uint32_t kRevid1 = 0x28;
    static constexpr uint32_t kRevid2 = 0x2C;
    static constexpr uint32_t kPwremuMgmt = 0x30;
    static constexpr uint32_t kMdr = 0x34;

    static constexpr uint32_t kLsrDr = 1u << 0;
    static constexpr uint32_t kLsrOe = 1u << 1;
    static constexpr uint32_t kLsrThre = 1u << 5;
    static constexpr uint32_t kLsrTemt = 1u << 6;
    static constexpr uint32_t kUrrst = 1u << 13;
    static constexpr uint32_t kUtrst = 1u << 14;

    // A transmitted character and the cycle its stop bit ended.
    using ByteSink = std::function<void(uint64_t cycle, uint8_t byte)>;

    explicit Uart(volatile uint32_t* intc = nullptr, ByteSink bytes = {});
    void set_byte_sink(ByteSink bytes) { bytes_ = std::move(bytes); }
    // The transmit line (UART0_TXD, high when idle): each change, with the cycle it happens
    // at, told when the character starts, so the cycles may lie ahead of the board's clock.
    void set_line_sink(PinSink line) { line_ = std::move(line); }
    // What firmware did that the board drops (a character written while the transmitter is in
    // reset, or into a full FIFO), once per kind.
    void set_warning_sink(WarningSink warnings) { warnings_ = std::move(warnings); }

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;
    uint64_t next_deadline() const override;

    // Characters arriving on the RX pin, back to back from `cycle` on (or after those still
    // arriving), at the baud rate and frame format firmware has set when each starts. A cycle
    // the UART has passed means now. Lost (with a warning) while the receiver is in reset, the
    // divisor is 0 or MCR.LOOP disconnects the pin.
    void receive(const std::string& bytes, uint64_t cycle);

    // PRU cycles one character takes with the current divisor, oversampling and frame
    // format (rounded up), or 0 while the divisor is 0 (the baud clock stands still).
    uint64_t character_cycles() const;

private:
    // Time on the line in 1/48 of a PRU cycle: a half bit of the 192 MHz clock is a whole
    // number of those, so character ends never drift.
    static constexpr uint64_t kTimeScale = 48;
    uint64_t character_time() const;
    uint32_t divisor() const { return dll_ | dlh_ << 8; }
    bool in_reset() const { return !(pwremu_ & kUtrst); }
    bool fifo() const { return fcr_fifo_; }
    bool holding_empty() const { return holding_.empty(); }
    bool has_room() const { return holding_.size() < (fifo() ? 16u : 1u); }
    uint64_t bit_time() const;  // in kTimeScale units
    bool rx_in_reset() const { return !(pwremu_ & kUrrst); }
    unsigned rx_trigger() const;
    bool rx_at_trigger() const { return fifo() ? rx_fifo_.size() >= rx_trigger() : !rx_fifo_.empty(); }
    uint32_t lsr() const;
    uint32_t iir_bits() const { return fifo() ? 0xC0u : 0u; }
    uint32_t interrupt_id() const;  // IIR bits 3:0

    // The next thing the line or the receiver does, in kTimeScale units, or kNever.
    uint64_t rx_start_time() const;
    uint64_t rx_timeout_time() const;
    void start_rx(uint64_t at);
    void land(uint64_t at);
    void clear_receiver();

    void catch_up(uint64_t cycle) override;
    void finish_tx();
    void start_next(uint64_t start);  // moves the next held character into the shift register
    void transmit(uint8_t byte, uint64_t cycle);
    void drive_line(uint64_t start);
    void clear_holding();
    void clear_transmitter();
    void update_events();

    ByteSink bytes_;
    PinSink line_;
    WarningSink warnings_;

    uint32_t dll_ = 0, dlh_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scr_ = 0, mdr_ = 0;
    uint32_t pwremu_ = 0;
    bool fcr_fifo_ = false;
    uint32_t fcr_trigger_ = 0;  // FCR bits 7:6

    std::deque<uint8_t> holding_;
    bool shifting_ = false;
    uint8_t shift_ = 0;
    uint64_t shift_end_ = 0;  // in kTimeScale units
    uint64_t time_ = 0;
    bool thre_pending_ = false;  // THR-empty interrupt, until IIR is read or THR written
    bool tx_level_ = false;
    bool interrupt_level_ = false;
    bool warned_reset_ = false;
    bool warned_overrun_ = false;
    bool warned_divisor_ = false;

    struct Arriving {
        uint64_t not_before;  // in kTimeScale units
        uint8_t byte;
    };
    std::deque<Arriving> arriving_;  // on the pin, not started yet
    uint64_t line_free_ = 0;         // the end of the last frame started on the pin
    bool rx_busy_ = false;           // a character in the receive shift register
    uint8_t rx_byte_ = 0;
    uint64_t rx_land_ = 0;
    std::deque<uint8_t> rx_fifo_;    // RBR alone holds one without FIFOEN
    bool overrun_ = false;           // LSR.OE, until LSR is read
    uint64_t rx_activity_ = 0;       // the last character in or read: the timeout counts from it
    bool timeout_ = false;
    bool rx_level_ = false;
    bool warned_rx_lost_ = false;
};

}  // namespace pru_periph
