// SPDX-License-Identifier: MIT
// Firmware in our assembly on the in-memory board sampling the ADC as PRU firmware does: a
// one-shot round of eight steps, a continuous capture of a ramp, averaging against noise, an
// overrun and its recovery, the threshold interrupt through the INTC; and a UART0 echo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "adc.h"
#include "firmware_board.h"
#include "uart_firmware.h"

namespace {

using pru_core::testing::MemoryBoard;
using pru_periph::Adc;

constexpr unsigned kPru0 = 0;

// Opens the OCP master port, points r10 at the ADC and stops it (CTRL bit 0 only, keeping
// the step-ID tag and the writable step registers a booted board has), ADC_CLKDIV 0.
const char* const kPrologue = R"(
        lbco    &r0, c4, 4, 4
        clr     r0, r0, 4
        sbco    &r0, c4, 4, 4
        ldi32   r10, 0x44e0d000
        lbbo    &r0, r10, 0x40, 4
        clr     r0, r0, 0
        sbbo    &r0, r10, 0x40, 4       // CTRL: stopped
        ldi     r0, 0
        sbbo    &r0, r10, 0x4c, 4       // ADC_CLKDIV: 24 MHz
)";

class AdcFirmware : public pru_periph::testing::FirmwareTest {
protected:
    void load(const std::string& body) { FirmwareTest::load(std::string(kPrologue) + body); }
    Adc& adc() { return board_.peripherals().adc(); }
};

// Steps 1..8 read AIN0..7 one-shot; the firmware polls FIFO0COUNT until 8 and reads 8 words.
TEST_F(AdcFirmware, AOneShotRoundOfEightStepsGivesEachInputsCode)
{
    const double volts[8] = {0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.8};
    for (unsigned ain = 0; ain < 8; ++ain)
        adc().set_input(ain, volts[ain], 0);
    load(R"(
        ldi     r1, 0
        ldi     r2, 0                   // AIN
        ldi     r3, 0x64                // STEPCONFIG1
steps:  lsl     r4, r2, 19              // SEL_INP
        sbbo    &r4, r10, r3, 4
        add     r5, r3, 4
        sbbo    &r1, r10, r5, 4         // STEPDELAY: no delays
        add     r3, r3, 8
        add     r2, r2, 1
        qbgt    steps, r2, 8
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4       // CTRL: enable, ID tag, writable
        ldi     r1, 0x1fe
        sbbo    &r1, r10, 0x54, 4       // STEPENABLE: steps 1..8
wait:   lbbo    &r6, r10, 0xe4, 4       // FIFO0COUNT
        qbgt    wait, r6, 8
        ldi     r9, 0x100
        ldi     r8, 0
read:   lbbo    &r7, r10, r9, 4         // FIFO0DATA
        sbbo    &r7, r8, 0, 4
        add     r8, r8, 4
        qbgt    read, r8, 32
        lbbo    &r7, r10, 0x54, 4
        sbco    &r7, c24, 32, 4         // STEPENABLE after the round
        halt
)");
    std::vector<uint64_t> polls;
    const pruss_asm::Assembly poll = pruss_asm::assemble("lbbo &r6, r10, 0xe4, 4");
    const pruss_asm::Assembly arm = pruss_asm::assemble("sbbo &r1, r10, 0x54, 4");
    uint64_t armed = 0;
    board_.core(kPru0).set_trace_observer([&](const pru_core::TraceRecord& record) {
        if (record.word == poll.text[0])
            polls.push_back(record.cycle);
        if (record.word == arm.text[0])
            armed = record.cycle;
    });
    run();
    for (unsigned n = 0; n < 8; ++n)
        EXPECT_EQ(data_word(n), n << 16 | Adc::code_of(volts[n])) << "step " << n + 1;
    EXPECT_EQ(data_word(8), 0u) << "one-shot bits cleared";
    // Eight steps of 15 ADC clocks at 24 MHz: the round ends 1000 cycles after the arming
    // store, and the poll that saw 8 was the first to start at or after it.
    ASSERT_GE(polls.size(), 2u);
    EXPECT_GE(polls.back(), armed + 1000);
    EXPECT_LT(polls[polls.size() - 2], armed + 1000);
}

// One continuous step on AIN3 while a ramp climbs; the firmware takes eight words at a time
// with one burst from FIFO0DATA, 32 in all.
TEST_F(AdcFirmware, AContinuousCaptureFollowsARampAtTheComputedCycles)
{
    auto ramp = [](uint64_t cycle) { return std::min(1.8, 0.004 * static_cast<double>(cycle / 200)); };
    for (uint64_t cycle = 0; cycle < 60000; cycle += 200)
        adc().set_input(3, ramp(cycle), cycle);
    load(R"(
        ldi32   r1, (3 << 19) | 1       // AIN3, continuous
        sbbo    &r1, r10, 0x64, 4
        ldi     r1, 0
        sbbo    &r1, r10, 0x68, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4
        ldi     r1, 0x2
        sbbo    &r1, r10, 0x54, 4       // STEPENABLE: step 1
        ldi     r11, 0                  // where in data RAM
        ldi     r9, 0x100
wait:   lbbo    &r6, r10, 0xe4, 4
        qbgt    wait, r6, 8
        lbbo    &r0, r10, r9, 32        // eight words
        sbbo    &r0, r11, 0, 32
        add     r11, r11, 32
        qbgt    wait, r11, 128
        halt
)");
    watch_instruction("sbbo &r1, r10, 0x54, 4");
    run();
    ASSERT_EQ(watched_.size(), 1u);
    const uint64_t start = watched_[0] * 3;  // thirds of a cycle
    for (unsigned k = 0; k < 32; ++k) {
        // Word k: 15 clocks of 25/3 cycles per step, sampled 2 clocks into it.
        const uint64_t sampled = (start + (15 * k + 2) * 25) / 3;
        EXPECT_EQ(data_word(k), Adc::code_of(ramp(sampled))) << "word " << k << " sampled at " << sampled;
    }
    EXPECT_NE(data_word(0), data_word(31)) << "the ramp moved";
}

// With 4 LSB of noise, step 1 averages 16 conversions and step 2 takes one: the averaged
// codes spread far less. Both read the same input, one-shot, 32 rounds.
TEST_F(AdcFirmware, AveragingNarrowsTheNoise)
{
    adc().set_noise(4, 1234);
    adc().set_input(0, 0.9, 0);
    load(R"(
        ldi     r1, 4 << 2              // AIN0, 16 conversions
        sbbo    &r1, r10, 0x64, 4
        ldi     r1, 0                   // AIN0, one
        sbbo    &r1, r10, 0x6c, 4
        sbbo    &r1, r10, 0x68, 4
        sbbo    &r1, r10, 0x70, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4
        ldi     r11, 0
        ldi     r12, 256
        ldi     r9, 0x100
round:  ldi     r1, 0x6
        sbbo    &r1, r10, 0x54, 4
wait:   lbbo    &r6, r10, 0xe4, 4
        qbgt    wait, r6, 2
        lbbo    &r0, r10, r9, 8
        sbbo    &r0, r11, 0, 8
        add     r11, r11, 8
        qbgt    round, r11, r12
        halt
)");
    run(2000000);
    double spread[2] = {0, 0};
    for (unsigned round = 0; round < 32; ++round) {
        for (unsigned s = 0; s < 2; ++s) {
            const uint32_t word = data_word(2 * round + s);
            ASSERT_EQ(word >> 16, s);
            const double off = static_cast<double>(word & 0xFFF) - 2048;
            spread[s] += off * off / 32;
        }
    }
    EXPECT_GT(spread[1], 6.0) << "single conversions show the noise";
    EXPECT_LT(spread[0], spread[1] / 4) << "16 averaged";
}

// A continuous step nobody reads: 64 words, then the overrun stops the sequencer; the
// firmware drains the FIFO, clears the status, re-enables and sees a new word.
TEST_F(AdcFirmware, AnOverrunStopsTheSequencerUntilItIsReEnabled)
{
    adc().set_input(1, 1.0, 0);
    load(R"(
        ldi32   r1, (1 << 19) | 1
        sbbo    &r1, r10, 0x64, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4
        ldi     r1, 0x2
        sbbo    &r1, r10, 0x54, 4
        ldi32   r2, 10000
idle:   sub     r2, r2, 1               // 20 000 cycles: 160 words' time
        qbne    idle, r2, 0
        lbbo    &r3, r10, 0x24, 4       // IRQSTATUS_RAW
        lbbo    &r4, r10, 0xe4, 4       // FIFO0COUNT
        lbbo    &r5, r10, 0x44, 4       // ADCSTAT
        sbco    &r3, c24, 0, 12
        ldi     r9, 0x100
drain:  lbbo    &r6, r10, r9, 4
        sub     r4, r4, 1
        qbne    drain, r4, 0
        ldi     r1, 6
        sbbo    &r1, r10, 0x40, 4       // CTRL: stopped
        ldi     r1, 0x7ff
        sbbo    &r1, r10, 0x28, 4       // IRQSTATUS: clear all
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4       // enabled again
        ldi     r2, 100
pause:  sub     r2, r2, 1
        qbne    pause, r2, 0
        lbbo    &r4, r10, 0xe4, 4
        lbbo    &r6, r10, r9, 4
        sbco    &r4, c24, 12, 4
        sbco    &r6, c24, 16, 4
        halt
)");
    run();
    EXPECT_NE(data_word(0) & Adc::kIrqFifo0Overrun, 0u);
    EXPECT_EQ(data_word(1), 64u);
    EXPECT_EQ(data_word(2), Adc::kAdcStatIdle);
    EXPECT_EQ(data_word(3), 1u) << "converting again";
    EXPECT_EQ(data_word(4), Adc::code_of(1.0));
}

// FIFO0's threshold (4 words) raises event 53 once MII_RT gives it to the ADC; the INTC
// maps it to host 0 and the firmware waits on R31 bit 30.
TEST_F(AdcFirmware, TheThresholdInterruptReachesR31)
{
    load(R"(
        ldi     r1, 0
        sbco    &r1, c4, 0x2c, 4        // CFG MII_RT: event 53 is the ADC's
        ldi     r1, 53
        sbco    &r1, c0, 0x28, 4        // EISR
        ldi     r1, 0
        sbco    &r1, c0, 0x34, 4        // HIEISR: host 0
        ldi     r1, 1
        sbco    &r1, c0, 0x10, 4        // GER
        ldi     r1, 3
        sbbo    &r1, r10, 0xe8, 4       // FIFO0THRESHOLD: 4 words
        ldi     r1, 1 << 2
        sbbo    &r1, r10, 0x2c, 4       // IRQENABLE_SET: FIFO0 threshold
        ldi32   r1, (2 << 19) | 1
        sbbo    &r1, r10, 0x64, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4
        ldi     r1, 0x2
        sbbo    &r1, r10, 0x54, 4
        wbs     r31, 30
        lbbo    &r4, r10, 0xe4, 4
        sbco    &r4, c24, 0, 4
        halt
)");
    watch_instruction("sbbo &r1, r10, 0x54, 4");
    run();
    EXPECT_EQ(data_word(0), 4u) << "the count read right after the event";
    ASSERT_EQ(watched_.size(), 1u);
}

// Echo firmware: UART0 at 115200 8N1 with its FIFO; each character received is sent back,
// until a newline.
TEST(UartFirmware, EchoesWhatItReceives)
{
    MemoryBoard board;
    const pruss_asm::Assembly assembly = pruss_asm::assemble(pruss_test::uart0_setup(true) + pruss_test::kUartEchoOne + R"(
        qbne    next, r2.b0, 10
temt:   lbco    &r3, c7, 0x14, 4
        qbbc    temt, r3, 6
        halt
)");
    ASSERT_TRUE(assembly.ok());
    board.load_text(kPru0, assembly.text);
    std::string echoed;
    std::vector<uint64_t> sent_at;
    board.peripherals().uart().set_byte_sink([&](uint64_t cycle, uint8_t byte) {
        echoed += static_cast<char>(byte);
        sent_at.push_back(cycle);
    });
    board.peripherals().uart().receive("echo me\n", 1000);
    board.start(kPru0);
    ASSERT_TRUE(board.run_until_stopped(kPru0, 2000000));
    ASSERT_FALSE(board.core(kPru0).error());
    EXPECT_EQ(echoed, "echo me\n");
    // Each comes back a character time after it landed (9.5 bits after its start, the
    // characters a frame apart from cycle 1000), plus the firmware's polling.
    ASSERT_EQ(sent_at.size(), 8u);
    constexpr uint64_t kHalfBit48 = 16 * 104 * 25;
    for (uint64_t k = 0; k < sent_at.size(); ++k) {
        const uint64_t landed = 1000 + ((20 * k + 19) * kHalfBit48 + 47) / 48;
        EXPECT_GE(sent_at[k], landed + 17333) << k;
        EXPECT_LT(sent_at[k], landed + 17333 + 150) << k;
    }
}

// The cycle-by-cycle run and the run-ahead scheduler give the same board with the ADC and
// UART0 in use: PRU0 captures a ramp through the threshold interrupt, PRU1 echoes what UART0
// receives.
TEST(AdcUartDifferential, ExactAndRunAheadAgree)
{
    const pruss_asm::Assembly capture = pruss_asm::assemble(std::string(kPrologue) + R"(
        ldi     r1, 0
        sbco    &r1, c4, 0x2c, 4        // MII_RT: event 53 is the ADC's
        ldi     r1, 53
        sbco    &r1, c0, 0x28, 4
        ldi     r1, 0
        sbco    &r1, c0, 0x34, 4
        ldi     r1, 1
        sbco    &r1, c0, 0x10, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0xe8, 4       // threshold: 8 words
        ldi     r1, 1 << 2
        sbbo    &r1, r10, 0x2c, 4
        ldi32   r1, (6 << 19) | (2 << 2) | 1
        sbbo    &r1, r10, 0x64, 4       // AIN6, 4 averaged, continuous
        ldi32   r1, 5 | (3 << 24)
        sbbo    &r1, r10, 0x68, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4
        ldi     r1, 0x2
        sbbo    &r1, r10, 0x54, 4
        ldi     r11, 0
        ldi     r9, 0x100
        ldi     r12, 512
wait:   wbs     r31, 30
        lbbo    &r0, r10, r9, 32
        sbbo    &r0, r11, 0, 32
        ldi     r1, 1 << 2
        sbbo    &r1, r10, 0x28, 4       // IRQSTATUS: clear the threshold
        ldi     r1, 53
        sbco    &r1, c0, 0x24, 4        // SICR
        add     r11, r11, 32
        qbgt    wait, r11, r12
        halt
)");
    const pruss_asm::Assembly echo = pruss_asm::assemble(R"(
        ldi     r1, 1
        sbco    &r1, c7, 0x20, 4        // DLL: 12 Mbaud
        ldi     r1, 0x07
        sbco    &r1, c7, 0x08, 4
        ldi     r1, 3
        sbco    &r1, c7, 0x0c, 4
        ldi     r1, 0x6001
        sbco    &r1, c7, 0x30, 4
        ldi     r4, 0
next:   lbco    &r3, c7, 0x14, 4
        qbbc    next, r3, 0
        lbco    &r2, c7, 0, 4
        sbbo    &r2, r4, 0, 1
        add     r4, r4, 1
thre:   lbco    &r3, c7, 0x14, 4
        qbbc    thre, r3, 5
        sbco    &r2, c7, 0, 4
        jmp     next
)");
    ASSERT_TRUE(capture.ok() && echo.ok());
    struct Rig {
        MemoryBoard board;
        std::vector<std::pair<uint64_t, uint8_t>> sent;
        Rig(bool exact, pru_core::Engine engine, const pruss_asm::Assembly& pru0, const pruss_asm::Assembly& pru1)
        {
            board.pruss().set_exact(exact);
            board.pruss().set_engine(engine);
            for (uint64_t cycle = 0; cycle < 100000; cycle += 150)
                board.peripherals().adc().set_input(6, 0.0001 * static_cast<double>(cycle / 10), cycle);
            board.peripherals().uart().set_byte_sink(
                [this](uint64_t cycle, uint8_t byte) { sent.emplace_back(cycle, byte); });
            board.peripherals().uart().receive("the same either way", 3000);
            board.load_text(0, pru0.text);
            board.load_text(1, pru1.text);
            board.start(0);
            board.start(1);
        }
    };
    // The reference, cycle by cycle and interpreted, against running ahead on either engine.
    using pru_core::Engine;
    Rig exact(true, Engine::interpreter, capture, echo);
    Rig interpreted(false, Engine::interpreter, capture, echo), compiled(false, Engine::jit, capture, echo);
    for (unsigned chunk = 0; chunk < 40; ++chunk) {
        for (Rig* rig : {&exact, &interpreted, &compiled})
            rig->board.run(2500 + 37 * chunk);
    }
    for (Rig* fast : {&interpreted, &compiled}) {
        SCOPED_TRACE(fast == &compiled ? "compiled" : "interpreted");
        for (unsigned n = 0; n < 2; ++n) {
            SCOPED_TRACE("PRU" + std::to_string(n));
            EXPECT_EQ(exact.board.core(n).clock(), fast->board.core(n).clock());
            EXPECT_EQ(exact.board.core(n).pc(), fast->board.core(n).pc());
            EXPECT_EQ(0, std::memcmp(exact.board.core(n).registers().bytes, fast->board.core(n).registers().bytes, 128));
            EXPECT_EQ(exact.board.read_bytes(pru_core::kDataRam[n], 512),
                      fast->board.read_bytes(pru_core::kDataRam[n], 512));
        }
        EXPECT_EQ(exact.sent, fast->sent);
    }
    ASSERT_EQ(exact.sent.size(), 19u) << "the echo ran";
    EXPECT_FALSE(exact.board.core(0).enabled()) << "the capture ran to its end";
    EXPECT_NE(exact.board.read_word(0), exact.board.read_word(4 * 127)) << "the ramp moved";
}

}  // namespace
