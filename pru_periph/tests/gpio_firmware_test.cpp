// SPDX-License-Identifier: MIT
// Firmware in our assembly on the in-memory board, reaching the GPIO modules and CM_PER
// through the OCP master port: a blinker's edges at their cycles, inputs read through DATAIN,
// the clock-enable idiom, and what a load from each module costs.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "assembler.h"
#include "peripherals.h"
#include "pin_change.h"
#include "pruss_intc.h"
#include "testing/memory_board.h"

namespace {

using pru_core::testing::MemoryBoard;
using pru_periph::Gpio;

constexpr unsigned kPru0 = 0;

// Every program starts by enabling the OCP master port (SYSCFG.STANDBY_INIT = 0).
const std::string kOcpEnable = R"(
        lbco    &r0, c4, 4, 4
        clr     r0, r0, 4
        sbco    &r0, c4, 4, 4
)";

class GpioFirmware : public ::testing::Test {
protected:
    void load(const std::string& body)
    {
        const pruss_asm::Assembly assembly = pruss_asm::assemble(kOcpEnable + body);
        for (const pruss_asm::Diagnostic& error : assembly.errors)
            ADD_FAILURE() << "line " << error.line << ": " << error.reason;
        ASSERT_TRUE(assembly.ok());
        board_.load_text(kPru0, assembly.text);
    }
    void record(unsigned module)
    {
        board_.peripherals().gpio(module).set_pin_sink(
            [this](uint64_t cycle, unsigned pin, bool level) { changes_.push_back({cycle, pin, level}); });
    }
    void run()
    {
        board_.start(kPru0);
        ASSERT_TRUE(board_.run_until_stopped(kPru0, 200000)) << "the firmware did not halt";
        const auto& error = board_.core(kPru0).error();
        ASSERT_FALSE(error) << error->message();
    }
    uint32_t data_word(unsigned index) const { return board_.read_word(pru_core::kDataRam[kPru0] + 4 * index); }

    MemoryBoard board_;
    std::vector<PinChange> changes_;
};

// USR0's pin on a BeagleBone: three pulses, high 102 cycles and low 104 (each half a 2-cycle
// loop of 50 passes, plus the store and the set-up around it).
TEST_F(GpioFirmware, ABlinkerOnGpio1DrivesItsEdgesAtTheExpectedCycles)
{
    load(R"(
        .set    GPIO1, 0x4804C100       // + 0x100: the registers within an 8-bit offset
        .set    OE, 0x34
        .set    CLEARDATAOUT, 0x90
        .set    SETDATAOUT, 0x94
        .set    PIN, 21
        .set    HALF, 50
        mov     r1, GPIO1
        lbbo    &r3, r1, OE, 4
        clr     r3, r3, PIN
        sbbo    &r3, r1, OE, 4
        mov     r2, 1 << PIN
        ldi     r5, 3
blink:  sbbo    &r2, r1, SETDATAOUT, 4
        ldi     r4, HALF
high:   sub     r4, r4, 1
        qbne    high, r4, 0
        sbbo    &r2, r1, CLEARDATAOUT, 4
        ldi     r4, HALF
low:    sub     r4, r4, 1
        qbne    low, r4, 0
        sub     r5, r5, 1
        qbne    blink, r5, 0
        halt
)");
    record(1);
    run();
    // The first SET: the OCP enable (load 3, two stores) 5, two MOVs 4, the OE load 34, CLR
    // and the OE store 2, LDI 1.
    const uint64_t first = 46, high = 102, period = 206;
    std::vector<PinChange> expected;
    for (uint64_t k = 0; k < 3; ++k) {
        expected.push_back({first + k * period, 21, true});
        expected.push_back({first + k * period + high, 21, false});
    }
    EXPECT_EQ(changes_, expected);
    EXPECT_EQ(board_.peripherals().gpio(1).oe(), ~(1u << 21));
    EXPECT_EQ(board_.peripherals().gpio(1).dataout(), 0u);
}

// Pin 4 of GPIO2 is an input; firmware polls DATAIN until it reads 1, counting its polls, then
// keeps DATAIN and the count in data RAM.
TEST_F(GpioFirmware, FirmwareWaitsForAnInputAppliedAtALaterCycle)
{
    load(R"(
        .set    GPIO2, 0x481AC100
        .set    DATAIN, 0x38
        mov     r1, GPIO2
        ldi     r3, 0
wait:   add     r3, r3, 1
        lbbo    &r2, r1, DATAIN, 4
        qbbc    wait, r2, 4
        sbco    &r2, c24, 0, 8
        halt
)");
    const uint64_t applied_at = 1000;
    Gpio& gpio2 = board_.peripherals().gpio(2);
    gpio2.set_input(7, true, 0);  // already there at the start
    gpio2.set_input(4, true, applied_at);
    run();
    EXPECT_EQ(data_word(0), 1u << 4 | 1u << 7);
    // Polls of 36 cycles (ADD, the 34-cycle load, QBBC), the first load at cycle 9 (after the
    // OCP enable, MOV, LDI and ADD): the last poll's load is the first to start at or after
    // the input.
    const uint64_t first_load = 9, poll = 36;
    const uint32_t polls = data_word(1);
    ASSERT_GE(polls, 2u);
    EXPECT_GE(first_load + (polls - 1) * poll, applied_at);
    EXPECT_LT(first_load + (polls - 2) * poll, applied_at);
}

// DATAIN shows an output's own level beside an input's (pin 3 driven high, pin 4 applied).
TEST_F(GpioFirmware, DataInReadsOutputsAndInputsAlike)
{
    load(R"(
        mov     r1, 0x4804C100
        mov     r2, ~(1 << 3)
        sbbo    &r2, r1, 0x34, 4        // OE: pin 3 an output
        ldi     r2, 1 << 3
        sbbo    &r2, r1, 0x94, 4        // SETDATAOUT
        lbbo    &r4, r1, 0x38, 4        // DATAIN
        sbco    &r4, c24, 0, 4
        halt
)");
    board_.peripherals().gpio(1).set_input(4, true, 0);
    board_.peripherals().gpio(1).set_input(3, false, 0);  // an output: its own level wins
    run();
    EXPECT_EQ(data_word(0), 1u << 3 | 1u << 4);
}

// A burst reaches consecutive registers, each with its own behaviour: one 8-byte store to
// CLEARDATAOUT and SETDATAOUT clears, then sets; one 12-byte load gives OE, DATAIN, DATAOUT.
TEST_F(GpioFirmware, BurstsReachConsecutiveRegisters)
{
    load(R"(
        mov     r1, 0x4804C100
        zero    &r2, 4
        sbbo    &r2, r1, 0x34, 4        // OE: every pin an output
        mov     r6, 0x000000FF          // CLEARDATAOUT
        mov     r7, 0x0000F00F          // SETDATAOUT
        fill    &r8, 4
        sbbo    &r8, r1, 0x3C, 4        // DATAOUT = all ones
        sbbo    &r6, r1, 0x90, 8
        lbbo    &r10, r1, 0x34, 12
        sbco    &r10, c24, 0, 12
        halt
)");
    run();
    EXPECT_EQ(data_word(0), 0u) << "OE";
    EXPECT_EQ(data_word(1), 0xFFFFFF0Fu) << "DATAIN";
    EXPECT_EQ(data_word(2), 0xFFFFFF0Fu) << "DATAOUT";
}

// The clock-enable idiom: CLKCTRL reads disabled at reset, MODULEMODE = 2, poll IDLEST until
// functional. GPIO1 answers before it too: the board takes the host as having enabled it.
TEST_F(GpioFirmware, TheClockEnableIdiomEndsAndGpioWorksEitherWay)
{
    load(R"(
        mov     r1, 0x44E000AC          // CM_PER_GPIO1_CLKCTRL
        lbbo    &r5, r1, 0, 4           // before: disabled
        mov     r6, 0x4804C000
        lbbo    &r7, r6, 0, 4           // GPIO1 REVISION, clock not enabled
        ldi     r2, 2
        sbbo    &r2, r1, 0, 4
poll:   lbbo    &r3, r1, 0, 4
        qbbs    poll, r3, 16
        qbbs    poll, r3, 17
        sbco    &r3, c24, 0, 4
        sbco    &r5, c24, 4, 4
        sbco    &r7, c24, 8, 4
        halt
)");
    run();
    EXPECT_EQ(data_word(0), 0x2u);
    EXPECT_EQ(data_word(1), 0x00030000u);
    EXPECT_EQ(data_word(2), Gpio::kRevisionValue);
    EXPECT_TRUE(board_.peripherals().cm_per().gpio_clock_enabled(1));
}

// GPIO0's line 0 as event 57, mapped to host 0: the core waits on R31 bit 30 for a rising
// edge on pin 5.
TEST_F(GpioFirmware, AGpio0EdgeWakesFirmwareWaitingOnEvent57)
{
    load(R"(
        mov     r1, 0x44E07000
        mov     r6, 0x44E07100
        ldi     r2, 1 << 5
        sbbo    &r2, r6, 0x48, 4        // RISINGDETECT
        sbbo    &r2, r1, 0x34, 4        // IRQSTATUS_SET_0
        wbs     r31, 30
        lbbo    &r3, r6, 0x38, 4        // DATAIN
        lbbo    &r4, r1, 0x2C, 4        // IRQSTATUS_0
        sbco    &r3, c24, 0, 8
        halt
)");
    // Event 57 to channel 0 (CMR14 bits 11:8), channel 0 to host 0; both enabled.
    volatile uint32_t* intc = board_.view().word(pru_core::kIntc);
    board_.write_word(pru_core::kIntc + PRUSS_INTC_CMR0 + 4 * 14, 0);
    board_.write_word(pru_core::kIntc + PRUSS_INTC_HMR0, 0);
    pruss_intc_write(intc, PRUSS_INTC_EISR, Gpio::kGpio0Event);
    pruss_intc_write(intc, PRUSS_INTC_HIEISR, 0);
    board_.write_word(pru_core::kIntc + PRUSS_INTC_GER, 1);
    const uint64_t edge_at = 2000;
    board_.peripherals().gpio(0).set_input(5, true, edge_at);
    run();
    EXPECT_EQ(data_word(0), 1u << 5);
    EXPECT_EQ(data_word(1), 1u << 5);
    EXPECT_TRUE(board_.event_pending(Gpio::kGpio0Event));
    EXPECT_GE(board_.core(kPru0).clock(), edge_at) << "woken by the edge, not before";
}

// What one load costs, from the core's CYCLE counter around it: 38 from GPIO0, 34 from
// GPIO1..3, 88 from CM_PER, 38 from the control module, and a changed cost is charged.
TEST_F(GpioFirmware, ALoadFromEachModuleCostsItsLatency)
{
    struct Case {
        uint32_t address;
        unsigned cycles;
        bool set_on_gpio1 = false;
    };
    const Case cases[] = {
        {0x44E07138, 38}, {0x4804C138, 34}, {0x481AC138, 34}, {0x481AE138, 34},
        {0x44E000AC, 88}, {0x44E10800, 38}, {0x4804C138, 50, true},
    };
    for (const Case& c : cases) {
        MemoryBoard board;
        if (c.set_on_gpio1)
            board.peripherals().gpio(1).set_load_cycles(c.cycles);
        // CYCLE is read before and after the load; the difference less the read of CYCLE
        // itself (a control-register load) is the load's cost.
        const pruss_asm::Assembly assembly = pruss_asm::assemble(kOcpEnable + R"(
        mov     r1, )" + std::to_string(c.address) + R"(
        mov     r9, 0x2200C             // PRU0 CYCLE
        lbbo    &r4, r9, 0, 4
        lbbo    &r2, r1, 0, 4
        lbbo    &r5, r9, 0, 4
        sub     r6, r5, r4
        sbco    &r6, c24, 0, 4
        halt
)");
        ASSERT_TRUE(assembly.ok());
        board.load_text(kPru0, assembly.text);
        board.write_control(kPru0, pru_core::kCounterEnable | pru_core::kEnable | pru_core::kSoftResetN);
        ASSERT_TRUE(board.run_until_stopped(kPru0, 10000));
        ASSERT_FALSE(board.core(kPru0).error()) << board.core(kPru0).error()->message();
        const uint32_t cycle_load = 4;
        EXPECT_EQ(board.read_word(pru_core::kDataRam[kPru0]), cycle_load + c.cycles)
            << "address 0x" << std::hex << c.address;
    }
}

// A load from a reserved offset of each module reads 0 and warns once, through the one sink
// of the board's peripherals.
TEST_F(GpioFirmware, ReservedOffsetsOfEveryModuleWarnThroughThePeripheralsSink)
{
    std::vector<std::string> warnings;
    board_.peripherals().set_warning_sink([&warnings](const std::string& text) { warnings.push_back(text); });
    load(R"(
        mov     r1, 0x44E07000
        mov     r2, 0x4804C000
        mov     r3, 0x481AC000
        mov     r4, 0x481AE000
        fill    &r10, 16
        lbbo    &r10, r1, 0x04, 4
        lbbo    &r11, r2, 0x04, 4
        lbbo    &r12, r3, 0x04, 4
        lbbo    &r13, r4, 0x04, 4
        lbbo    &r13, r4, 0x04, 4       // the same offset again: no second warning
        sbco    &r10, c24, 0, 16
        halt
)");
    run();
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(data_word(i), 0u) << "GPIO" << i;
    const std::vector<std::string> expected = {
        "GPIO0 at 0x44E07004: offset 0x004 is reserved (reads 0, writes are ignored)",
        "GPIO1 at 0x4804C004: offset 0x004 is reserved (reads 0, writes are ignored)",
        "GPIO2 at 0x481AC004: offset 0x004 is reserved (reads 0, writes are ignored)",
        "GPIO3 at 0x481AE004: offset 0x004 is reserved (reads 0, writes are ignored)",
    };
    EXPECT_EQ(warnings, expected);
}

TEST(BoardPeripherals, ThereAreFourGpioModules)
{
    MemoryBoard board;
    EXPECT_EQ(board.peripherals().gpio(3).module(), 3u);
    EXPECT_THROW(board.peripherals().gpio(4), std::out_of_range);
}

}  // namespace
