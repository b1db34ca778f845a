// SPDX-License-Identifier: MIT
// UART0: registers, the character time from the divisor and the frame format, the holding
// register and FIFO, the transmitter reset, the receiver and its FIFO, and the events.
#include "uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_access.h"

namespace {

using pru_periph::Uart;
using namespace pru_periph::testing;

// Checks the UART model by writing its registers at given cycles, advancing it, and comparing sent
// bytes, received bytes, status and events with times computed in the tests. Times are summed in
// 1/48 cycles and rounded up once at the end, so that a row of characters does not gather rounding
// error. Output arrives through a byte sink, input is queued with receive, and dropped characters
// show up as warnings. Reads can change state: LSR clears the overrun flag, IIR acknowledges the
// transmitter-empty interrupt and RBR takes a character, so the order of the reads matters.
constexpr uint32_t kEnabled = Uart::kUtrst | 1u << 13;
// Ten bits are 20 half bits, and 20 * 16 * 104 * 25 = 832000, which is 17333.3 cycles. Counting in
// half bits lets 1.5 stop bits stay a whole number.
constexpr uint64_t k115200Time48 = 20 * 16 * 104 * 25;  // 8N1, divisor 104, in 1/48 cycles

struct Sent {
    uint64_t cycle;
    uint8_t byte;
    // Both the cycle and the byte must match, so comparing two vectors of Sent checks order,
    // content and timing at once.
    bool operator==(const Sent& other) const { return cycle == other.cycle && byte == other.byte; }
};
std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    return out << "'" << static_cast<char>(sent.byte) << "'@" << sent.cycle;
}

class UartTest : public testing::Test {
protected:
    FakeIntc intc;
    std::vector<Sent> sent;
    std::vector<std::string> warnings;
    // The sink pushes into sent through this. The vectors and intc are declared before uart, so
    // they exist before it is built and outlive it.
    Uart uart{intc.block(), [this](uint64_t cycle, uint8_t byte) { sent.push_back({cycle, byte}); }};

    void SetUp() override
    {
        uart.set_warning_sink([this](const std::string& text) { warnings.push_back(text); });
    }
    // Reading LSR is not a neutral probe: it brings the UART up to the given cycle and clears a
    // pending overrun.
    uint32_t lsr(uint64_t cycle) { return read_at(uart, Uart::kLsr, cycle); }
    // 115200 baud 8N1: divisor 104, 16x oversampling.
    void set_up(uint64_t cycle, uint32_t lcr = 3, uint32_t divisor = 104)
    {
        write_at(uart, Uart::kMdr, 0, cycle);
        // DLL and DLH have offsets of their own, so the divisor can be set without DLAB in LCR.
        write_at(uart, Uart::kDll, divisor & 0xFF, cycle);
        write_at(uart, Uart::kDlh, divisor >> 8, cycle);
        write_at(uart, Uart::kLcr, lcr, cycle);
        // Comes last, so the transmitter and receiver leave reset with the divisor and frame
        // format already in place.
        write_at(uart, Uart::kPwremuMgmt, kEnabled, cycle);
    }
    static uint64_t end_of(uint64_t start, unsigned characters)
    {
        // Rounds the sum up once. Three characters from cycle 0 end at exactly 52000, where
        // rounding each one up to 17334 would give 52002.
        return (start * 48 + characters * k115200Time48 + 47) / 48;
    }
};

TEST_F(UartTest, ResetValuesAndCosts)
{
    const struct {
        uint32_t offset;
        uint32_t value;
    } cases[] = {
        {Uart::kThr, 0}, {Uart::kIer, 0}, {Uart::kIir, 0x01}, {Uart::kLcr, 0}, {Uart::kMcr, 0},
        {Uart::kLsr, 0x60}, {Uart::kScr, 0}, {Uart::kDll, 0}, {Uart::kDlh, 0},
        {Uart::kRevid1, 0x11020002}, {Uart::kRevid2, 0}, {Uart::kPwremuMgmt, 0x1FFE}, {Uart::kMdr, 0},
        {0x38, 0},
    };
    for (const auto& c : cases) {
        // A start value that differs from nearly every expected one, so a read that failed to
        // store its result would show.
        uint32_t value = 1;
        const pru_core::AccessResult result = uart.read(c.offset, 4, value, {10, 0});
        EXPECT_EQ(value, c.value) << std::hex << c.offset;
        EXPECT_EQ(result.cycles, Uart::kReadCycles);
    }
    EXPECT_EQ(write_at(uart, Uart::kDll, 1, 0), Uart::kDivisorWriteCycles);
    EXPECT_EQ(write_at(uart, Uart::kDlh, 1, 0), Uart::kDivisorWriteCycles);
    EXPECT_EQ(write_at(uart, Uart::kScr, 1, 0), 1u);
    // Writing all ones shows which bits of this register exist: the low fifteen are kept and the
    // rest read 0.
    EXPECT_EQ(write_at(uart, Uart::kPwremuMgmt, 0xFFFFFFFF, 0), 1u);
    EXPECT_EQ(read_at(uart, Uart::kPwremuMgmt, 1), 0x7FFFu);
}

TEST_F(UartTest, OneCharacterTakesItsTimeOnTheLine)
{
    set_up(0);
    // With the transmitter idle the character goes straight to the shift register, so the holding
    // register is free again in the same cycle.
    write_at(uart, Uart::kThr, 'A', 1000);
    EXPECT_EQ(lsr(1000), Uart::kLsrThre) << "in the shift register: THRE set, TEMT clear";
    const uint64_t end = end_of(1000, 1);  // 17 333.3 cycles later
    EXPECT_EQ(end, 1000u + 17334);
    EXPECT_EQ(uart.next_deadline(), end);
    EXPECT_EQ(lsr(end - 1), Uart::kLsrThre);
    EXPECT_TRUE(sent.empty());
    // This read itself carries the UART to the end of the character, which is why the byte has
    // reached the sink by the next check.
    EXPECT_EQ(lsr(end), Uart::kLsrThre | Uart::kLsrTemt);
    EXPECT_EQ(sent, (std::vector<Sent>{{end, 'A'}}));
    EXPECT_EQ(uart.next_deadline(), pru_core::kNever);
}

TEST_F(UartTest, CharactersFollowEachOtherWithoutDrift)
{
    set_up(0);
    const std::string text = "hello";
    std::vector<Sent> expected;
    uint64_t now = 500;
    for (size_t i = 0; i < text.size(); ++i) {
        // The poll notices THRE up to 13 cycles late. That must not move the output, since the
        // next character already waits in the holding register when the shift register runs empty.
        while (!(lsr(now) & Uart::kLsrThre))
            now += 14;  // a polling loop's reads
        write_at(uart, Uart::kThr, static_cast<uint8_t>(text[i]), now);
        if (i == 1) {
            EXPECT_EQ(lsr(now), 0u) << "one in the holding register, one shifting";
        }
    }
    // Six character times for five characters, enough to let the last one leave.
    run_deadlines(uart, 500 + 6 * 17334);
    for (unsigned i = 0; i < text.size(); ++i)
        expected.push_back({end_of(500, i + 1), static_cast<uint8_t>(text[i])});
    EXPECT_EQ(sent, expected);
}

TEST_F(UartTest, FrameFormatAndOversamplingSetTheCharacterTime)
{
    // half_bits is twice the sum of start, data, parity and stop bits. For 7E1 that is 2 * (1 + 7
    // + 1 + 1) = 20, and for 5 data bits with 1.5 stop bits 2 * 7.5 = 15.
    const struct {
        uint32_t lcr;
        uint32_t mdr;
        uint32_t divisor;
        uint64_t half_bits;
    } cases[] = {
        {0x03, 0, 104, 20},  // 8N1
        {0x00, 0, 104, 14},  // 5N1
        {0x04, 0, 104, 15},  // 5 data bits, 1.5 stop bits
        {0x07, 0, 104, 22},  // 8N2
        {0x0A, 0, 104, 20},  // 7E1
        {0x0B, 1, 104, 22},  // 8E1, 13x oversampling
        {0x03, 0, 1250, 20}, // 9600 baud
        {0x03, 0, 0xFFFF, 20},
    };
    for (const auto& c : cases) {
        Uart line;
        std::vector<Sent> out;
        line.set_byte_sink([&](uint64_t cycle, uint8_t byte) { out.push_back({cycle, byte}); });
        write_at(line, Uart::kLcr, c.lcr, 0);
        write_at(line, Uart::kMdr, c.mdr, 0);
        write_at(line, Uart::kDll, c.divisor & 0xFF, 0);
        write_at(line, Uart::kDlh, c.divisor >> 8, 0);
        write_at(line, Uart::kPwremuMgmt, kEnabled, 0);
        write_at(line, Uart::kThr, 0xFF, 0);
        // For 8E1 at 13x this is 22 * 13 * 104 * 25 = 743600, or 15491.7 cycles, so the byte is
        // expected at cycle 15492.
        const uint64_t time48 = c.half_bits * (c.mdr ? 13 : 16) * c.divisor * 25;
        const uint64_t cycles = (time48 + 47) / 48;
        EXPECT_EQ(line.character_cycles(), cycles) << std::hex << "lcr " << c.lcr;
        run_deadlines(line, cycles);
        ASSERT_EQ(out.size(), 1u) << std::hex << "lcr " << c.lcr;
        EXPECT_EQ(out[0].cycle, cycles);
        // The low two bits of LCR give the data length less 5, so the 0xFF written comes out as
        // 0x1F with 5 data bits and 0x7F with 7.
        EXPECT_EQ(out[0].byte, (1u << (5 + (c.lcr & 3))) - 1) << "only the data bits";
    }
}

TEST_F(UartTest, TransmitterInResetDropsWithOneWarning)
{
    write_at(uart, Uart::kDll, 104, 0);
    write_at(uart, Uart::kLcr, 3, 0);
    write_at(uart, Uart::kThr, 'x', 10);
    write_at(uart, Uart::kThr, 'y', 20);
    // A dropped character leaves no trace in the status: THRE and TEMT both stay set.
    EXPECT_EQ(lsr(20), 0x60u);
    run_deadlines(uart, 100000);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("UTRST"), std::string::npos) << warnings[0];

    // Putting it in reset mid-character loses that character.
    write_at(uart, Uart::kPwremuMgmt, kEnabled, 100000);
    write_at(uart, Uart::kThr, 'z', 100000);
    // The character would end at 117334, so the reset falls in the middle of it and nothing may
    // reach the sink afterwards.
    write_at(uart, Uart::kPwremuMgmt, 0, 105000);
    run_deadlines(uart, 200000);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(uart.next_deadline(), pru_core::kNever);
}

TEST_F(UartTest, HoldingRegisterOrFifoFullDropsWithAWarning)
{
    // The first write moves straight on to the shift register, so one more fits than the holding
    // register or the 16-entry FIFO can take. The 20 writes below all come at cycle 0, before any
    // character can finish.
    const struct {
        bool fifo;
        unsigned accepted;  // the shift register and the holding register or FIFO
    } cases[] = {{false, 2}, {true, 17}};
    for (const auto& c : cases) {
        std::vector<Sent> out;
        std::vector<std::string> told;
        Uart line(nullptr, [&](uint64_t cycle, uint8_t byte) { out.push_back({cycle, byte}); });
        line.set_warning_sink([&](const std::string& text) { told.push_back(text); });
        write_at(line, Uart::kDll, 1, 0);
        write_at(line, Uart::kLcr, 3, 0);
        write_at(line, Uart::kPwremuMgmt, kEnabled, 0);
        if (c.fifo)
            write_at(line, Uart::kIir, 1, 0);  // FCR.FIFOEN
        for (unsigned i = 0; i < 20; ++i)
            write_at(line, Uart::kThr, 'a' + i, 0);
        run_deadlines(line, 100000);
        EXPECT_EQ(out.size(), c.accepted) << "fifo " << c.fifo;
        // Eighteen writes are dropped without the FIFO and three with it, yet there is one warning
        // in either case.
        EXPECT_EQ(told.size(), 1u);
        // The top two bits of IIR report that the FIFO is enabled. The write that enabled it went
        // to FCR, which shares this offset.
        EXPECT_EQ(read_at(line, Uart::kIir, 100000) & 0xC0, c.fifo ? 0xC0u : 0u);
    }
}

TEST_F(UartTest, DlabSwitchesTheFirstTwoRegistersToTheDivisor)
{
    // Bit 7 of LCR is DLAB; the low bits still select 8N1.
    write_at(uart, Uart::kLcr, 0x83, 0);
    write_at(uart, Uart::kThr, 0x34, 0);
    write_at(uart, Uart::kIer, 0x12, 0);
    EXPECT_EQ(read_at(uart, Uart::kDll, 1), 0x34u);
    EXPECT_EQ(read_at(uart, Uart::kDlh, 1), 0x12u);
    EXPECT_EQ(read_at(uart, Uart::kThr, 1), 0x34u);
    write_at(uart, Uart::kLcr, 0x03, 2);
    // Still 0, so the 0x12 written under DLAB went to the divisor and did not reach IER.
    EXPECT_EQ(read_at(uart, Uart::kIer, 3), 0u);
    EXPECT_EQ(read_at(uart, Uart::kThr, 3), 0u) << "RBR: nothing received";
}

TEST_F(UartTest, DivisorZeroHoldsTheCharacterUntilSet)
{
    write_at(uart, Uart::kLcr, 3, 0);
    write_at(uart, Uart::kPwremuMgmt, kEnabled, 0);
    write_at(uart, Uart::kThr, 'q', 10);
    // Neither THRE nor TEMT: without a bit clock the character cannot move into the shift register
    // and stays in the holding register.
    EXPECT_EQ(lsr(10), 0u);
    EXPECT_EQ(uart.next_deadline(), pru_core::kNever);
    EXPECT_EQ(warnings.size(), 1u);
    write_at(uart, Uart::kDll, 104, 2000);
    // The character time counts from the divisor write at 2000, not from the character's own write
    // at 10.
    EXPECT_EQ(uart.next_deadline(), end_of(2000, 1));
    run_deadlines(uart, end_of(2000, 1));
    EXPECT_EQ(sent, (std::vector<Sent>{{end_of(2000, 1), 'q'}}));
}

TEST_F(UartTest, LoopbackKeepsCharactersOffTheLine)
{
    set_up(0);
    write_at(uart, Uart::kMcr, 0x10, 0);
    write_at(uart, Uart::kThr, 'L', 0);
    run_deadlines(uart, 20000);
    EXPECT_TRUE(sent.empty());
    // 0x61 is the idle value 0x60 plus the data-ready bit.
    EXPECT_EQ(lsr(20000), 0x61u) << "received instead";
    EXPECT_EQ(read_at(uart, Uart::kThr, 20000), uint32_t{'L'});
}

TEST_F(UartTest, EventsForRoomAndTheThrEmptyInterrupt)
{
    set_up(0);
    EXPECT_TRUE(intc.pending(Uart::kTxEvent)) << "room once out of reset";
    EXPECT_FALSE(intc.pending(Uart::kInterruptEvent));
    write_at(uart, Uart::kIer, 0x02, 1);  // ETBEI with THR empty: pending at once
    EXPECT_TRUE(intc.pending(Uart::kInterruptEvent));
    EXPECT_EQ(read_at(uart, Uart::kIir, 2), 0x02u);
    EXPECT_EQ(read_at(uart, Uart::kIir, 3), 0x01u) << "the read acknowledged it";
    // Both events are cleared so that the checks after the first character can be met only by a
    // new rise.
    intc.clear(Uart::kInterruptEvent);
    intc.clear(Uart::kTxEvent);
    write_at(uart, Uart::kThr, 'a', 10);  // straight into the shift register
    write_at(uart, Uart::kThr, 'b', 10);  // held: no room
    EXPECT_EQ(read_at(uart, Uart::kIir, 11), 0x01u);
    // When 'a' ends, 'b' moves into the shift register and frees the holding register. That raises
    // the transmit event and the THR-empty interrupt together.
    run_deadlines(uart, end_of(10, 1));
    EXPECT_TRUE(intc.pending(Uart::kTxEvent));
    EXPECT_TRUE(intc.pending(Uart::kInterruptEvent));
    EXPECT_EQ(read_at(uart, Uart::kIir, end_of(10, 1)), 0x02u);
}

// Reception: a character lands at the middle of its stop bit, 1 + data + parity + 0.5 bit
// times after its start bit begins; the next starts a whole frame after it.
TEST_F(UartTest, ACharacterLandsAtTheMiddleOfItsStopBit)
{
    // land_half_bits runs from the start bit to the middle of the first stop bit, frame_half_bits
    // to the end of the frame. For 8N1 they are 2 * 9.5 = 19 and 20; a second stop bit lengthens
    // the frame to 22 and leaves the landing at 19.
    const struct {
        uint32_t lcr, mdr;
        uint64_t land_half_bits, frame_half_bits;
        uint8_t sent, received;
    } cases[] = {
        {0x03, 0, 19, 20, 'A', 'A'},   // 8N1
        {0x1A, 0, 19, 20, 'A', 'A'},   // 7E1
        {0x00, 0, 13, 14, 0xFF, 0x1F}, // 5N1: only the data bits
        {0x07, 0, 19, 22, 'q', 'q'},   // 8N2: the second stop bit spaces the frames
        {0x03, 1, 19, 20, 'z', 'z'},   // 13x oversampling
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "lcr " << c.lcr << " mdr " << c.mdr);
        Uart line;
        write_at(line, Uart::kMdr, c.mdr, 0);
        write_at(line, Uart::kDll, 104, 0);
        write_at(line, Uart::kLcr, c.lcr, 0);
        write_at(line, Uart::kPwremuMgmt, kEnabled, 0);
        // Two copies of the character go in at once, so the second one shows the spacing between
        // frames.
        line.receive(std::string(2, static_cast<char>(c.sent)), 1000);
        const uint64_t half_bit48 = (c.mdr ? 13 : 16) * 104 * 25;
        // At 16x, 19 half bits of 41600 make 16466.7 cycles, so the first character lands at 1000
        // + 16467 = 17467.
        const uint64_t first = 1000 + (c.land_half_bits * half_bit48 + 47) / 48;
        const uint64_t second = 1000 + ((c.frame_half_bits + c.land_half_bits) * half_bit48 + 47) / 48;
        run_deadlines(line, first - 1);
        EXPECT_EQ(read_at(line, Uart::kLsr, first - 1), 0x60u);
        run_deadlines(line, first);
        EXPECT_EQ(read_at(line, Uart::kLsr, first), 0x61u);
        EXPECT_EQ(read_at(line, Uart::kThr, first), c.received);
        EXPECT_EQ(read_at(line, Uart::kLsr, first), 0x60u) << "read: DR clears";
        // The start of the queued character is a deadline of its own, one full frame after the
        // first began and before anything new can be read.
        EXPECT_EQ(line.next_deadline(), 1000 + (c.frame_half_bits * half_bit48 + 47) / 48) << "its start";
        EXPECT_EQ(read_at(line, Uart::kLsr, second - 1), 0x60u);
        EXPECT_EQ(read_at(line, Uart::kLsr, second), 0x61u);
    }
}

TEST_F(UartTest, LoopbackReceivesWhatIsSent)
{
    set_up(0);
    write_at(uart, Uart::kMcr, 0x10, 0);
    write_at(uart, Uart::kThr, 'A', 100);
    // In loopback the character is received at the middle of its stop bit, half a bit before the
    // transmitter is done with it.
    const uint64_t lands = 100 + (19 * 16 * 104 * 25 + 47) / 48;  // 16 466.7 cycles later
    EXPECT_EQ(lsr(lands - 1) & Uart::kLsrDr, 0u);
    EXPECT_EQ(lsr(lands) & Uart::kLsrDr, Uart::kLsrDr);
    EXPECT_EQ(read_at(uart, Uart::kThr, lands), uint32_t{'A'});
    uart.receive("x", lands);  // the pin is disconnected
    run_deadlines(uart, lands + 40000);
    EXPECT_EQ(lsr(lands + 40000), 0x60u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("MCR.LOOP"), std::string::npos) << warnings[0];
}

TEST_F(UartTest, AFullReceiverOverrunsAndKeepsWhatItHas)
{
    // Without the FIFO a new character overwrites RBR, so the last of the twenty is left. A full
    // FIFO refuses new ones, so the first sixteen stay, ending in 'p'.
    const struct {
        bool fifo;
        unsigned kept;
        char last;  // what a read gives last
    } cases[] = {{false, 1, 't'}, {true, 16, 'p'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo ? "FIFO" : "RBR");
        Uart line;
        write_at(line, Uart::kDll, 1, 0);
        write_at(line, Uart::kLcr, 3, 0);
        write_at(line, Uart::kPwremuMgmt, kEnabled, 0);
        write_at(line, Uart::kIir, c.fifo ? 0x07 : 0, 0);
        line.receive("abcdefghijklmnopqrst", 0);
        // At divisor 1 a character takes 166.7 cycles, so all twenty have landed by this cycle.
        run_deadlines(line, 20 * 167 + 200);
        // Kept in a variable because the read clears OE; a second read could not check both bits.
        const uint32_t status = read_at(line, Uart::kLsr, 20 * 167 + 200);
        EXPECT_EQ(status & (Uart::kLsrDr | Uart::kLsrOe), Uart::kLsrDr | Uart::kLsrOe);
        EXPECT_EQ(read_at(line, Uart::kLsr, 20 * 167 + 200) & Uart::kLsrOe, 0u) << "the LSR read cleared OE";
        std::string got;
        while (read_at(line, Uart::kLsr, 20 * 167 + 300) & Uart::kLsrDr)
            got += static_cast<char>(read_at(line, Uart::kThr, 20 * 167 + 300));
        EXPECT_EQ(got.size(), c.kept);
        EXPECT_EQ(got.back(), c.last);
        if (c.fifo) {
            EXPECT_EQ(got, "abcdefghijklmnop");
        }
    }
}

TEST_F(UartTest, TriggerLevelTimeoutAndTheirInterrupts)
{
    set_up(0);
    write_at(uart, Uart::kIir, 0x81, 0);  // FIFO, trigger at 8
    write_at(uart, Uart::kIer, 0x01, 0);  // ERBI
    intc.clear(Uart::kTxEvent);
    uart.receive("abc", 0);
    // Two whole frames and then 19 half bits of the third: 2454400 / 48, rounded up to 51134.
    const uint64_t third = (2 * 20 * 16 * 104 * 25 + 19 * 16 * 104 * 25 + 47) / 48;
    run_deadlines(uart, third);
    EXPECT_EQ(read_at(uart, Uart::kIir, third), 0xC1u) << "3 of 8: nothing yet";
    EXPECT_FALSE(intc.pending(Uart::kRxEvent));
    // The timeout: four characters of 8 + 3 bits after the last one in.
    const uint64_t timeout = (2 * 20 * 16 * 104 * 25 + 19 * 16 * 104 * 25 + 4 * 11 * 2 * 16 * 104 * 25 + 47) / 48;
    // The idle time counts from the exact landing of the third character, not from its rounded
    // cycle. The sum is 6115200 / 48 = 127400 exactly; starting from the rounded 51134 would give
    // 127401.
    EXPECT_EQ(uart.next_deadline(), timeout);
    run_deadlines(uart, timeout);
    // 0xCC is the character timeout, 0xC4 further down the trigger level and 0xC1 nothing pending,
    // each with the two FIFO bits on top.
    EXPECT_EQ(read_at(uart, Uart::kIir, timeout), 0xCCu);
    EXPECT_TRUE(intc.pending(Uart::kRxEvent));
    EXPECT_TRUE(intc.pending(Uart::kInterruptEvent));
    EXPECT_EQ(read_at(uart, Uart::kThr, timeout), uint32_t{'a'});
    EXPECT_EQ(read_at(uart, Uart::kIir, timeout), 0xC1u) << "a read clears the timeout";
    intc.clear(Uart::kRxEvent);
    intc.clear(Uart::kInterruptEvent);

    uart.receive("defghi", timeout);  // 2 + 6 = 8 in the FIFO at the last one
    // Five frames and 19 half bits after the timeout, a whole cycle, so adding the rounded
    // remainder to it is exact.
    const uint64_t eighth = timeout + (5 * 20 * 16 * 104 * 25 + 19 * 16 * 104 * 25 + 47) / 48;
    run_deadlines(uart, eighth - 1);
    EXPECT_FALSE(intc.pending(Uart::kRxEvent));
    run_deadlines(uart, eighth);
    EXPECT_EQ(read_at(uart, Uart::kIir, eighth), 0xC4u);
    EXPECT_TRUE(intc.pending(Uart::kRxEvent));
    EXPECT_TRUE(intc.pending(Uart::kInterruptEvent));
    read_at(uart, Uart::kThr, eighth);
    EXPECT_EQ(read_at(uart, Uart::kIir, eighth), 0xC1u) << "below the trigger again";
    // Seven left and none read: the timeout again, which clearing the FIFO ends.
    const uint64_t idle = uart.next_deadline();
    run_deadlines(uart, idle);
    EXPECT_EQ(read_at(uart, Uart::kIir, idle), 0xCCu);
    // Clears the receive FIFO but keeps it enabled with the trigger at 8, so the FIFO bits stay
    // set in the IIR read that follows.
    write_at(uart, Uart::kIir, 0x83, idle);  // RXCLR
    EXPECT_EQ(lsr(idle) & Uart::kLsrDr, 0u);
    EXPECT_EQ(read_at(uart, Uart::kIir, idle), 0xC1u) << "an empty FIFO has no timeout";
}

TEST_F(UartTest, OverrunIsALineStatusInterruptAboveData)
{
    set_up(0, 3, 1);
    write_at(uart, Uart::kIer, 0x05, 0);  // ERBI, ELSI; no FIFO: RBR alone
    // At divisor 1 'a' lands after 158.3 cycles and 'b' at 325, so by cycle 400 the unread 'a' has
    // been overrun.
    uart.receive("ab", 0);
    run_deadlines(uart, 400);
    EXPECT_EQ(read_at(uart, Uart::kIir, 400), 0x06u);
    // Read for its side effect: clearing OE ends the line-status interrupt, which had hidden the
    // lower-priority data interrupt.
    lsr(400);
    EXPECT_EQ(read_at(uart, Uart::kIir, 400), 0x04u) << "OE read: data remains";
}

TEST_F(UartTest, AReceiverInResetLosesWhatArrives)
{
    write_at(uart, Uart::kDll, 1, 0);
    write_at(uart, Uart::kLcr, 3, 0);
    write_at(uart, Uart::kPwremuMgmt, Uart::kUtrst, 0);  // transmitter only
    uart.receive("lost", 0);
    run_deadlines(uart, 2000);
    EXPECT_EQ(lsr(2000), 0x60u);
    // Four characters are lost but one warning is given.
    EXPECT_EQ(warnings.size(), 1u);
    write_at(uart, Uart::kPwremuMgmt, kEnabled, 2000);
    // The UART already stands at cycle 2000, so the character starts there and lands 158.3 cycles
    // later, before the read at 2200.
    uart.receive("k", 1000);  // a cycle passed: from now
    run_deadlines(uart, 2200);
    EXPECT_EQ(read_at(uart, Uart::kThr, 2200), uint32_t{'k'});
    uart.receive("z", 2200);
    run_deadlines(uart, 2300);
    write_at(uart, Uart::kPwremuMgmt, Uart::kUtrst, 2300);  // reset clears what was received
    EXPECT_EQ(lsr(2300), 0x60u);
}

}  // namespace
