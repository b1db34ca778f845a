// SPDX-License-Identifier: MIT
// Firmware in our assembly on the in-memory board, using the IEP timer, eCAP0 and UART0 as
// firmware does: a timing loop on COUNT, a periodic tick through event 7 and the INTC, a PWM
// on the APWM pin, and "hello" on the serial line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_board.h"
#include "uart_firmware.h"

namespace {


class TimersFirmware : public pru_periph::testing::FirmwareTest {
protected:
    void run(uint64_t max_cycles = 200000) { FirmwareTest::run(max_cycles); }
};

// Poll COUNT (by 1 per cycle from cycle 3) until it reaches 1000: six cycles a poll, the
// first at cycle 7 reading 4, so the 167th reads 1000 at cycle 1003; the loop ends at 1007,
// the two stores follow and HALT starts at cycle 1010.
TEST_F(TimersFirmware, AnIepTimingLoopEndsAfterTheExpectedCycles)
{
    load(R"(
        ldi     r0, 0x111               // CNT_ENABLE, DEFAULT_INC 1, CMP_INC 1
        sbco    &r0, c26, 0, 4
        fill    &r4, 4
        sbco    &r4, c26, 0x0c, 4       // COUNT = 0 (write 1s to clear)
        ldi     r7, 1000
        ldi     r6, 0
wait:   add     r6, r6, 1
        lbco    &r5, c26, 0x0c, 4
        qbgt    wait, r5, r7            // while COUNT < 1000
        sbco    &r5, c24, 0, 4
        sbco    &r6, c24, 4, 4
        halt
)");
    watch_instruction("halt");
    run();
    EXPECT_EQ(data_word(0), 1000u) << "COUNT at the last poll";
    EXPECT_EQ(data_word(1), 167u) << "polls";
    ASSERT_EQ(watched_.size(), 1u);
    EXPECT_EQ(watched_[0], 1010u);
}

// CMP0 = 99 with the counter reset: a hit every 100 cycles, seen as host interrupt 0 in R31
// bit 30. Each wake-up reads eCAP0's free-running TSCTR as a time base, clears CMP_STATUS and
// then the event (that order, or the next hit is lost).
TEST_F(TimersFirmware, TheIepTicksThroughEventSevenEveryHundredCycles)
{
    load(R"(
        ldi     r1, 7
        sbco    &r1, c0, 0x28, 4        // EISR: enable event 7 (CMR1 and HMR0 map it to host 0)
        ldi     r1, 0
        sbco    &r1, c0, 0x34, 4        // HIEISR: host 0
        ldi     r1, 1
        sbco    &r1, c0, 0x10, 4        // GER
        ldi     r1, 0x10
        sbco    &r1, c3, 0x2a, 2        // eCAP0 TSCTR runs
        ldi     r1, 99
        sbco    &r1, c26, 0x48, 4       // CMP0
        ldi     r1, 3
        sbco    &r1, c26, 0x40, 4       // CMP0 enabled, resets the count
        fill    &r4, 4
        sbco    &r4, c26, 0x0c, 4
        ldi     r0, 0x111
        sbco    &r0, c26, 0, 4
        ldi     r8, 0
tick:   wbs     r31, 30
        lbco    &r2, c3, 0, 4           // TSCTR
        sbbo    &r2, r8, 0, 4
        ldi     r1, 1
        sbco    &r1, c26, 0x44, 4       // CMP_STATUS: clear hit 0
        ldi     r1, 7
        sbco    &r1, c0, 0x24, 4        // SICR: clear event 7
        add     r8, r8, 4
        qbgt    tick, r8, 20            // five ticks
        halt
)");
    run();
    for (unsigned k = 1; k < 5; ++k)
        EXPECT_EQ(data_word(k) - data_word(k - 1), 100u) << "tick " << k;
}

struct Edge {
    uint64_t cycle;
    bool level;
};

// The usual APWM set-up, mode first: period 10, high 3; then CAP4 = 5, taken at the next period.
TEST_F(TimersFirmware, AnEcapPwmHasItsPeriodAndDutyOnThePin)
{
    load(R"(
        ldi     r0, 0x0200
        sbco    &r0, c3, 0x2a, 2        // ECCTL2: APWM mode, counter stopped
        ldi     r6, 9
        ldi     r7, 3
        sbco    &r6, c3, 0x08, 8        // CAP1 = 9 (period - 1), CAP2 = 3, and their shadows
        zero    &r8, 4
        sbco    &r8, c3, 0, 4           // TSCTR = 0
        ldi     r0, 0x0210
        sbco    &r0, c3, 0x2a, 2        // TSCTRSTOP: the pin toggles
        ldi     r9, 100
w1:     sub     r9, r9, 1
        qbne    w1, r9, 0
        ldi     r6, 5
        sbco    &r6, c3, 0x14, 4        // CAP4: the next period is high for 5
        ldi     r9, 100
w2:     sub     r9, r9, 1
        qbne    w2, r9, 0
        halt
)");
    std::vector<Edge> edges;
    board_.peripherals().ecap().set_pin_sink([&](uint64_t cycle, unsigned pin, bool level) {
        EXPECT_EQ(pin, 0u);
        edges.push_back({cycle, level});
    });
    watch_instruction("sbco &r6, c3, 0x14, 4");
    run();
    ASSERT_EQ(watched_.size(), 1u);
    const uint64_t duty_written = watched_[0];
    ASSERT_GT(edges.size(), 40u);
    // The first high phase starts with the CAP2 store, before the counter runs; from the first
    // period match on, every period is 10 cycles.
    unsigned before = 0, after = 0;
    for (size_t i = 4; i + 1 < edges.size(); i += 2) {
        ASSERT_TRUE(edges[i].level && !edges[i + 1].level) << "edge " << i;
        EXPECT_EQ(edges[i].cycle - edges[i - 2].cycle, 10u) << "period at edge " << i;
        const uint64_t high = edges[i + 1].cycle - edges[i].cycle;
        if (edges[i].cycle <= duty_written) {
            EXPECT_EQ(high, 3u) << "edge " << i;
            ++before;
        } else {
            EXPECT_EQ(high, 5u) << "edge " << i;
            ++after;
        }
    }
    EXPECT_GT(before, 15u);
    EXPECT_GT(after, 15u);
}

// "hello" at 115 200 baud, 8N1: THRE polled before each character, TEMT before HALT. The
// characters go back to back, each 17 333.3 cycles after the one before.
TEST_F(TimersFirmware, UartHelloArrivesAtTheExpectedCycles)
{
    load(R"(
        .data
text:   .byte   0x68, 0x65, 0x6c, 0x6c, 0x6f
        .text
)" + pruss_test::uart0_setup() + pruss_test::uart0_send_text(5) + R"(
temt:   lbco    &r3, c7, 0x14, 4
        qbbc    temt, r3, 6
        halt
)");
    struct Sent {
        uint64_t cycle;
        char c;
    };
    std::vector<Sent> sent;
    board_.peripherals().uart().set_byte_sink([&](uint64_t cycle, uint8_t byte) {
        sent.push_back({cycle, static_cast<char>(byte)});
    });
    watch_instruction("sbco &r2, c7, 0, 4");
    run();
    std::string text;
    for (const Sent& s : sent)
        text += s.c;
    EXPECT_EQ(text, "hello");
    ASSERT_EQ(sent.size(), 5u);
    ASSERT_EQ(watched_.size(), 5u);
    constexpr uint64_t kCharacter48 = 20 * 16 * 104 * 25;  // in 1/48 cycles
    for (unsigned k = 0; k < 5; ++k)
        EXPECT_EQ(sent[k].cycle, (watched_[0] * 48 + (k + 1) * kCharacter48 + 47) / 48) << "character " << k;
    EXPECT_GE(last_cycle_, sent[4].cycle) << "HALT waited for TEMT";
    EXPECT_LT(last_cycle_, sent[4].cycle + 20);
}

}  // namespace
