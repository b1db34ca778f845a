// SPDX-License-Identifier: MIT
// The GPIO modules on their own: register reads and writes, reset values, the set/clear
// protocol, DATAIN for inputs and outputs, pin changes with their cycles, load costs, inputs
// scheduled ahead, interrupt detection and GPIO0's event 57.
#include "gpio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "pin_change.h"
#include "pruss_intc.h"

namespace {

using pru_core::AccessContext;
using pru_periph::Gpio;

// One module with a fake INTC block and a record of its pin changes and warnings.
class GpioTest : public ::testing::Test {
protected:
    explicit GpioTest(unsigned module = 1) : intc_(PRUSS_INTC_SIZE / 4), gpio_(module, intc_.data())
    {
        gpio_.set_pin_sink([this](uint64_t cycle, unsigned pin, bool level) { changes_.push_back({cycle, pin, level}); });
        gpio_.set_warning_sink([this](const std::string& text) { warnings_.push_back(text); });
    }

    // Several tests leave cycle at 0 after accesses at later cycles. That reads the present state,
    // since an earlier cycle does not take the module back.
    uint32_t read(uint32_t offset, uint64_t cycle = 0, unsigned width = 4)
    {
        uint32_t value = 0xDEADBEEF;
        const pru_core::AccessResult result = gpio_.read(offset, width, value, AccessContext{cycle, 0});
        EXPECT_TRUE(result.ok()) << result.error;
        return value;
    }
    void write(uint32_t offset, uint32_t value, uint64_t cycle = 0, unsigned width = 4)
    {
        const pru_core::AccessResult result = gpio_.write(offset, width, value, AccessContext{cycle, 0});
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.cycles, 1u) << "stores are posted";
    }
    // Looks in the fake block for the event's raw status: one bit per event, 32 to a word. Event
    // 57 is bit 25 of the second word, SRSR1.
    bool event_pending(unsigned event) const
    {
        return (intc_[(PRUSS_INTC_SRSR0 + 4 * (event / 32)) / 4] >> (event % 32)) & 1;
    }
    // An input level applied at `cycle`, with the clock brought there.
    void input(unsigned pin, bool level, uint64_t cycle)
    {
        // For a cycle still ahead, set_input only queues the level. Advancing applies it, so the
        // pin change and any interrupt have happened when the helper returns, and event_pending,
        // which does not touch the module, can be asked at once.
        gpio_.set_input(pin, level, cycle);
        gpio_.advance(cycle);
    }
    // Zeroes the words for events 0 to 63 behind the module's back. The module's own status stays
    // latched, so its line remains asserted.
    void clear_events() { intc_[PRUSS_INTC_SRSR0 / 4] = intc_[PRUSS_INTC_SRSR0 / 4 + 1] = 0; }

    // Must stay above gpio_, which is constructed with its data pointer, and must not be resized
    // while gpio_ uses it.
    std::vector<uint32_t> intc_;
    Gpio gpio_;
    std::vector<PinChange> changes_;
    std::vector<std::string> warnings_;
};

class Gpio0Test : public GpioTest {
protected:
    Gpio0Test() : GpioTest(0) {}
};

TEST_F(GpioTest, RegistersReadTheirResetValues)
{
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {Gpio::kRevision, 0x50600801}, {Gpio::kSysconfig, 0}, {Gpio::kEoi, 0},
        {Gpio::kIrqStatusRaw0, 0}, {Gpio::kIrqStatusRaw1, 0}, {Gpio::kIrqStatus0, 0}, {Gpio::kIrqStatus1, 0},
        {Gpio::kIrqStatusSet0, 0}, {Gpio::kIrqStatusSet1, 0}, {Gpio::kIrqStatusClr0, 0}, {Gpio::kIrqStatusClr1, 0},
        {Gpio::kIrqWaken0, 0}, {Gpio::kIrqWaken1, 0}, {Gpio::kSysstatus, 1}, {Gpio::kCtrl, 0},
        {Gpio::kOe, 0xFFFFFFFF}, {Gpio::kDataIn, 0}, {Gpio::kDataOut, 0},
        {Gpio::kLevelDetect0, 0}, {Gpio::kLevelDetect1, 0}, {Gpio::kRisingDetect, 0}, {Gpio::kFallingDetect, 0},
        {Gpio::kDebounceEnable, 0}, {Gpio::kDebouncingTime, 0}, {Gpio::kClearDataOut, 0}, {Gpio::kSetDataOut, 0},
    };
    for (const auto& [offset, reset] : cases)
        EXPECT_EQ(read(offset), reset) << "offset 0x" << std::hex << offset;
    EXPECT_TRUE(warnings_.empty());
}

// One module takes all the rows in turn, so earlier stores stay in force: after the CTRL row its
// bit 0 is set, which stops detection but leaves the registers readable and writable.
TEST_F(GpioTest, WritesLandOnlyInTheBitsARegisterHas)
{
    struct Case {
        uint32_t offset, written, read_back;
    };
    // The first value, 0xFFFFFFFD, has bit 1 clear, so the row shows that only the bits of 0x1D
    // are kept without starting a reset.
    const Case cases[] = {
        {Gpio::kSysconfig, 0xFFFFFFFD, 0x1D},  // SOFTRESET (bit 1) is not kept
        {Gpio::kCtrl, 0xFFFFFFFF, 0x7},
        {Gpio::kDebouncingTime, 0x12345678, 0x78},
        {Gpio::kIrqWaken0, 0xA5A5A5A5, 0xA5A5A5A5},
        {Gpio::kIrqWaken1, 0x5A5A5A5A, 0x5A5A5A5A},
        {Gpio::kOe, 0x0000FFFF, 0x0000FFFF},
        {Gpio::kDataOut, 0x80000001, 0x80000001},
        {Gpio::kLevelDetect0, 0x11, 0x11},
        {Gpio::kLevelDetect1, 0x22, 0x22},
        {Gpio::kRisingDetect, 0x44, 0x44},
        {Gpio::kFallingDetect, 0x88, 0x88},
        {Gpio::kDebounceEnable, 0xF0F0F0F0, 0xF0F0F0F0},
        {Gpio::kRevision, 0, 0x50600801},  // read-only
        {Gpio::kSysstatus, 0, 1},
        {Gpio::kEoi, 1, 0},
    };
    for (const Case& c : cases) {
        write(c.offset, c.written);
        EXPECT_EQ(read(c.offset), c.read_back) << "offset 0x" << std::hex << c.offset;
    }
}

TEST_F(GpioTest, DataInIgnoresWrites)
{
    gpio_.set_input(2, true, 0);
    write(Gpio::kDataIn, 0);
    EXPECT_EQ(read(Gpio::kDataIn), 1u << 2);
}

TEST_F(GpioTest, SetAndClearChangeOnlyTheirOnesAndAllThreeAddressesReadDataOut)
{
    write(Gpio::kDataOut, 0x0F0F);
    // 0x0F0F | 0x00F0 = 0x0FFF, then 0x0FFF & ~0x0F00 = 0x00FF. Bits given as 0 are left alone at
    // both addresses, which the two stores of 0 check.
    write(Gpio::kSetDataOut, 0x00F0);
    EXPECT_EQ(read(Gpio::kDataOut), 0x0FFFu);
    write(Gpio::kClearDataOut, 0x0F00);
    EXPECT_EQ(read(Gpio::kDataOut), 0x00FFu);
    write(Gpio::kSetDataOut, 0);
    write(Gpio::kClearDataOut, 0);
    for (uint32_t offset : {Gpio::kDataOut, Gpio::kSetDataOut, Gpio::kClearDataOut})
        EXPECT_EQ(read(offset), 0x00FFu) << "offset 0x" << std::hex << offset;
}

TEST_F(GpioTest, InterruptEnablesAreOneRegisterPerLineBehindSetAndClear)
{
    write(Gpio::kIrqStatusSet0, 0x0000000F);
    write(Gpio::kIrqStatusSet0, 0x00000030);
    write(Gpio::kIrqStatusClr0, 0x00000005);
    write(Gpio::kIrqStatusSet1, 0x80000000);
    EXPECT_EQ(read(Gpio::kIrqStatusSet0), 0x3Au);
    EXPECT_EQ(read(Gpio::kIrqStatusClr0), 0x3Au);
    EXPECT_EQ(read(Gpio::kIrqStatusSet1), 0x80000000u);
    EXPECT_EQ(read(Gpio::kIrqStatusClr1), 0x80000000u);
}

TEST_F(GpioTest, DataInShowsWhatOutputsDriveAndWhatIsAppliedToInputs)
{
    write(Gpio::kOe, ~(1u << 3));       // pin 3 an output
    write(Gpio::kDataOut, 1u << 3 | 1u << 5);
    gpio_.set_input(4, true, 0);        // an input
    gpio_.set_input(3, false, 0);       // applied to an output: the output wins
    EXPECT_EQ(read(Gpio::kDataIn), 1u << 3 | 1u << 4) << "pin 5 is an input with nothing applied";
    write(Gpio::kOe, ~0u);              // pin 3 back to an input: its applied 0
    EXPECT_EQ(read(Gpio::kDataIn), 1u << 4);
    // Pin 4 now drives its DATAOUT bit, 0, over the applied 1, and pin 3 is an input with 0
    // applied, so only pin 5 is left high.
    write(Gpio::kOe, ~(1u << 4 | 1u << 5));  // now 4 and 5 drive DATAOUT
    EXPECT_EQ(read(Gpio::kDataIn), 1u << 5);
    EXPECT_EQ(gpio_.pins(), 1u << 5);
}

TEST_F(GpioTest, PinChangesAreReportedWithTheCycleOfTheWriteOrInput)
{
    write(Gpio::kSetDataOut, 1u << 21, 10);   // still an input: nothing on the pin
    // The cycle reported is that of the OE store which exposes the level, 20, not that of the
    // SETDATAOUT store at 10.
    write(Gpio::kOe, ~(1u << 21), 20);        // drives the 1 from now on
    write(Gpio::kSetDataOut, 1u << 21, 25);   // no change
    write(Gpio::kClearDataOut, 1u << 21, 30);
    gpio_.set_input(7, true, 40);
    gpio_.set_input(7, true, 41);             // no change
    gpio_.set_input(21, true, 42);            // an output: not seen
    write(Gpio::kDataOut, 1u << 21 | 1u << 22, 50);
    const std::vector<PinChange> expected = {{20, 21, true}, {30, 21, false}, {40, 7, true}, {50, 21, true}};
    EXPECT_EQ(changes_, expected);
}

TEST_F(GpioTest, SeveralPinsChangingAtOnceAreEachReported)
{
    write(Gpio::kOe, 0, 5);
    write(Gpio::kDataOut, 0x80000101, 6);
    // One store gives one report per changed bit, lowest pin first, all with the same cycle.
    const std::vector<PinChange> expected = {{6, 0, true}, {6, 8, true}, {6, 31, true}};
    EXPECT_EQ(changes_, expected);
}

TEST_F(GpioTest, NarrowAccessesTouchOnlyTheirBytes)
{
    write(Gpio::kDataOut, 0x11223344);
    EXPECT_EQ(read(Gpio::kDataOut + 1, 0, 1), 0x33u);
    EXPECT_EQ(read(Gpio::kDataOut + 2, 0, 2), 0x1122u);
    // Registers are little-endian, so the byte at +3 holds bits 31..24 and 0x80 there is bit 31.
    // 0x11223344 becomes 0x91223344, and the 16-bit clear at +0 then leaves 0x91220000.
    write(Gpio::kSetDataOut + 3, 0x80, 0, 1);      // bit 31
    write(Gpio::kClearDataOut + 0, 0xFFFF, 0, 2);  // bits 15..0
    EXPECT_EQ(read(Gpio::kDataOut), 0x91220000u);
    write(Gpio::kOe + 2, 0x00, 0, 1);              // pins 23..16 outputs
    EXPECT_EQ(read(Gpio::kOe), 0xFF00FFFFu);
}

TEST(GpioCost, LoadsCostTheSheetsLatencyPerModuleAndCanBeChanged)
{
    const unsigned expected[] = {38, 34, 34, 34};
    for (unsigned m = 0; m < 4; ++m) {
        Gpio gpio(m);
        uint32_t value = 0;
        EXPECT_EQ(gpio.read(Gpio::kDataIn, 4, value, AccessContext{}).cycles, expected[m]) << "GPIO" << m;
        gpio.set_load_cycles(50);
        EXPECT_EQ(gpio.read(Gpio::kDataIn, 4, value, AccessContext{}).cycles, 50u);
        EXPECT_EQ(gpio.read(0x800, 4, value, AccessContext{}).cycles, 50u) << "reserved offsets cost the same";
    }
}

TEST(GpioBounds, ModulesAndPinsOutsideTheRangeAreRefused)
{
    EXPECT_THROW(Gpio(4), std::out_of_range);
    Gpio gpio(3);
    EXPECT_NO_THROW(gpio.set_input(31, true, 0));
    EXPECT_THROW(gpio.set_input(32, true, 0), std::out_of_range);
}

TEST_F(GpioTest, AnInputForALaterCycleTakesEffectWhenTheClockGetsThere)
{
    gpio_.set_input(4, true, 100);
    gpio_.set_input(4, false, 150);
    gpio_.set_input(6, true, 100);
    EXPECT_EQ(gpio_.next_deadline(), 100u);
    EXPECT_EQ(read(Gpio::kDataIn, 99), 0u);
    // A read first brings the module to its own cycle, so inputs due at 100 are seen by a load at
    // 100 but not by one at 99.
    EXPECT_EQ(read(Gpio::kDataIn, 100), 1u << 4 | 1u << 6);
    EXPECT_EQ(gpio_.next_deadline(), 150u);
    // Moving past 150 in one step must still report the change with its own cycle, 150, not 200.
    gpio_.advance(200);
    EXPECT_EQ(gpio_.next_deadline(), pru_core::kNever);
    EXPECT_EQ(gpio_.pins(), 1u << 6);
    const std::vector<PinChange> expected = {{100, 4, true}, {100, 6, true}, {150, 4, false}};
    EXPECT_EQ(changes_, expected);
}

TEST_F(GpioTest, AnInputForACycleAlreadyPassedTakesEffectAtOnce)
{
    // This read moves the module's clock to 500, which makes cycle 10 a past one. The level is
    // then applied on the spot and reported with 500, leaving no deadline behind.
    EXPECT_EQ(read(Gpio::kDataIn, 500), 0u);
    gpio_.set_input(9, true, 10);
    EXPECT_EQ(gpio_.next_deadline(), pru_core::kNever);
    EXPECT_EQ(read(Gpio::kDataIn, 500), 1u << 9);
    const std::vector<PinChange> expected = {{500, 9, true}};
    EXPECT_EQ(changes_, expected);
}

TEST_F(GpioTest, SoftResetRestoresTheResetStateButKeepsWhatIsApplied)
{
    write(Gpio::kOe, 0);
    write(Gpio::kDataOut, 0xF0, 5);
    write(Gpio::kIrqStatusSet0, 1);
    write(Gpio::kRisingDetect, 1);
    gpio_.set_input(0, true, 6);  // an output now: not seen
    // The reset turns the pins back into inputs, so they show what is applied: pins 4 to 7 lose
    // their driven 1 and fall, while pin 0 shows the 1 applied at cycle 6 and rises. The changes
    // carry the cycle of this store, 7.
    write(Gpio::kSysconfig, 0x2, 7);
    EXPECT_EQ(read(Gpio::kSysconfig), 0u) << "SOFTRESET reads 0";
    EXPECT_EQ(read(Gpio::kOe), 0xFFFFFFFFu);
    EXPECT_EQ(read(Gpio::kDataOut), 0u);
    EXPECT_EQ(read(Gpio::kIrqStatusSet0), 0u);
    EXPECT_EQ(read(Gpio::kRisingDetect), 0u);
    EXPECT_EQ(read(Gpio::kSysstatus), 1u);
    EXPECT_EQ(read(Gpio::kDataIn), 1u) << "the applied level of pin 0, an input again";
    const std::vector<PinChange> expected = {{5, 4, true}, {5, 5, true}, {5, 6, true}, {5, 7, true},
                                             {7, 0, true}, {7, 4, false}, {7, 5, false}, {7, 6, false}, {7, 7, false}};
    EXPECT_EQ(changes_, expected);
}

TEST_F(GpioTest, ReservedOffsetsReadZeroIgnoreWritesAndWarnOncePerOffset)
{
    for (uint32_t offset : {0x004u, 0x11Cu, 0x164u, 0x198u, 0xFFCu}) {
        write(offset, 0xFFFFFFFF);
        EXPECT_EQ(read(offset), 0u) << "offset 0x" << std::hex << offset;
    }
    // Offset 0x164 has already warned in the loop, so the count stays at five: one per offset,
    // though each was both written and read.
    read(0x164);
    ASSERT_EQ(warnings_.size(), 5u);
    EXPECT_EQ(warnings_[2], "GPIO1 at 0x4804C164: offset 0x164 is reserved (reads 0, writes are ignored)");
    EXPECT_EQ(read(Gpio::kOe), 0xFFFFFFFFu) << "no register changed";
    EXPECT_EQ(read(Gpio::kDataOut), 0u);
}

// Interrupt detection, one module per row: configure a detector on pin 2, then drive the pin.
uint32_t raw_status(Gpio& gpio, uint32_t reg, uint64_t cycle)
{
    // The read brings the module to `cycle` first, so an input set for that cycle has taken effect
    // in the returned status.
    uint32_t value = 0;
    gpio.read(reg, 4, value, AccessContext{cycle, 0});
    return value;
}

TEST(GpioDetect, EachEdgeDetectorSetsTheRawStatusOfBothLinesOnItsEdgeOnly)
{
    struct Case {
        uint32_t detector;
        bool from, to;
        bool detected;
    };
    const Case cases[] = {
        {Gpio::kRisingDetect, false, true, true},
        {Gpio::kRisingDetect, true, false, false},
        {Gpio::kFallingDetect, true, false, true},
        {Gpio::kFallingDetect, false, true, false},
    };
    for (const Case& c : cases) {
        Gpio gpio(2);
        // The starting level goes on before the detector is enabled, so the change up to it cannot
        // be latched as an edge.
        gpio.set_input(2, c.from, 0);
        gpio.write(c.detector, 4, 1u << 2, AccessContext{});
        gpio.set_input(2, c.to, 1);
        const uint32_t raw0 = raw_status(gpio, Gpio::kIrqStatusRaw0, 1);
        EXPECT_EQ(raw0, c.detected ? 1u << 2 : 0u) << "detector 0x" << std::hex << c.detector << ", " << c.from
                                                    << " to " << c.to;
        EXPECT_EQ(raw_status(gpio, Gpio::kIrqStatusRaw1, 1), raw0) << "both lines see the same events";
    }
}

TEST(GpioDetect, LevelDetectorsRequestWhileTheirLevelHoldsEvenRightAfterAClear)
{
    struct Case {
        uint32_t detect0, detect1;
        bool level;
        bool requested;
    };
    const Case cases[] = {
        {1u << 2, 0, false, true}, {1u << 2, 0, true, false},
        {0, 1u << 2, true, true},  {0, 1u << 2, false, false},
        {1u << 2, 1u << 2, false, true}, {1u << 2, 1u << 2, true, true},  // both: always
    };
    for (const Case& c : cases) {
        Gpio gpio(2);
        const AccessContext at{};
        gpio.set_input(2, c.level, 0);
        gpio.write(Gpio::kLevelDetect0, 4, c.detect0, at);
        gpio.write(Gpio::kLevelDetect1, 4, c.detect1, at);
        // Clears whatever was latched while the detectors were being set up, so the status read
        // below shows only what the current level requests: LEVELDETECT0 asks on 0, LEVELDETECT1
        // on 1. A level that still holds sets its bit again at once.
        gpio.write(Gpio::kIrqStatus0, 4, ~0u, at);
        EXPECT_EQ(raw_status(gpio, Gpio::kIrqStatusRaw0, 0), c.requested ? 1u << 2 : 0u)
            << "LEVELDETECT0 0x" << std::hex << c.detect0 << ", LEVELDETECT1 0x" << c.detect1 << ", level " << c.level;
    }
}

TEST_F(GpioTest, StatusIsTheRawEventsThatAreEnabledAndWritingOneClearsThem)
{
    write(Gpio::kRisingDetect, 0x3);
    write(Gpio::kIrqStatusSet0, 0x1);
    write(Gpio::kIrqStatusSet1, 0x2);
    gpio_.set_input(0, true, 1);
    gpio_.set_input(1, true, 1);
    EXPECT_EQ(read(Gpio::kIrqStatusRaw0, 1), 0x3u);
    EXPECT_EQ(read(Gpio::kIrqStatus0, 1), 0x1u);
    EXPECT_EQ(read(Gpio::kIrqStatus1, 1), 0x2u);
    EXPECT_TRUE(gpio_.line(0));
    EXPECT_TRUE(gpio_.line(1));
    write(Gpio::kIrqStatus0, 0x1, 2);
    EXPECT_EQ(read(Gpio::kIrqStatusRaw0, 2), 0x2u);
    EXPECT_FALSE(gpio_.line(0));
    EXPECT_EQ(read(Gpio::kIrqStatus1, 2), 0x2u) << "line 1 keeps its own request";
    write(Gpio::kIrqStatus1, 0x0, 3);
    EXPECT_EQ(read(Gpio::kIrqStatus1, 3), 0x2u) << "writing 0 clears nothing";
}

TEST_F(GpioTest, ALevelRequestEndsWithItsLevelOnceCleared)
{
    write(Gpio::kLevelDetect1, 1u << 8);
    gpio_.set_input(8, true, 1);
    // Both changes are queued, and the read at 3 applies them in order. The request came from the
    // high level between 1 and 3 and outlives it; the clear at 4 sticks because that level is
    // gone.
    gpio_.set_input(8, false, 3);
    EXPECT_EQ(read(Gpio::kIrqStatusRaw0, 3), 1u << 8) << "latched until cleared";
    write(Gpio::kIrqStatus0, 1u << 8, 4);
    EXPECT_EQ(read(Gpio::kIrqStatusRaw0, 4), 0u);
}

TEST_F(GpioTest, AnOutputPinsEdgeIsDetectedToo)
{
    write(Gpio::kOe, ~(1u << 21));
    write(Gpio::kRisingDetect, 1u << 21);
    write(Gpio::kSetDataOut, 1u << 21, 3);
    EXPECT_EQ(read(Gpio::kIrqStatusRaw0, 3), 1u << 21);
}

TEST_F(GpioTest, DisableModuleStopsDetection)
{
    write(Gpio::kRisingDetect, 1);
    // Bit 0 of CTRL disables the module. The detector is already configured, so only this bit
    // keeps the edge from being latched.
    write(Gpio::kCtrl, 1);
    gpio_.set_input(0, true, 1);
    EXPECT_EQ(read(Gpio::kIrqStatusRaw0, 1), 0u);
    EXPECT_EQ(read(Gpio::kDataIn, 1), 1u) << "the bus interface still works";
}

TEST_F(GpioTest, OtherModulesRaiseNoPrussEvent)
{
    write(Gpio::kIrqStatusSet0, 1);
    write(Gpio::kIrqStatusRaw0, 1);
    EXPECT_TRUE(gpio_.line(0));
    for (unsigned event = 0; event < 64; ++event)
        EXPECT_FALSE(event_pending(event)) << event;
}

TEST_F(Gpio0Test, TheFirstLineRaisesEvent57WhenItStartsRequesting)
{
    write(Gpio::kFallingDetect, 1u << 5);
    write(Gpio::kIrqStatusSet0, 1u << 5);
    input(5, true, 10);
    EXPECT_FALSE(event_pending(57)) << "a rising edge, not detected";
    input(5, false, 20);
    EXPECT_TRUE(event_pending(57));
    EXPECT_EQ(intc_[(PRUSS_INTC_SRSR0 + 4) / 4], 1u << 25) << "SRSR1 bit 25 and nothing else";

    // While the line stays asserted, the INTC sees no new edge.
    clear_events();
    input(5, true, 30);
    input(5, false, 40);
    EXPECT_FALSE(event_pending(57));
    // Acknowledged, the next falling edge raises it again.
    write(Gpio::kIrqStatus0, 1u << 5, 50);
    input(5, true, 60);
    input(5, false, 70);
    EXPECT_TRUE(event_pending(57));
}

TEST_F(Gpio0Test, TheSecondLineAndDisabledEventsRaiseNothing)
{
    write(Gpio::kRisingDetect, 0x3);
    write(Gpio::kIrqStatusSet1, 0x1);  // pin 0 only on line 1
    input(0, true, 1);
    input(1, true, 1);       // detected, enabled nowhere
    EXPECT_FALSE(event_pending(57));
    write(Gpio::kIrqStatusSet0, 0x2, 2);  // enabling a pending event asserts the line
    EXPECT_TRUE(event_pending(57));
}

TEST_F(Gpio0Test, ARawWriteRaisesTheEventWhenEnabled)
{
    write(Gpio::kIrqStatusSet0, 1u << 31);
    // Raw bit 30 is set but not enabled, so the line stays down. It also stays out of IRQSTATUS_0
    // at the end: 0xC0000000 & 0x80000000 leaves bit 31.
    write(Gpio::kIrqStatusRaw0, 1u << 30);
    EXPECT_FALSE(event_pending(57));
    write(Gpio::kIrqStatusRaw0, 1u << 31);
    EXPECT_TRUE(event_pending(57));
    EXPECT_EQ(read(Gpio::kIrqStatus0), 1u << 31);
}

TEST_F(Gpio0Test, AnInputScheduledAheadRaisesTheEventWhenAdvancedToIt)
{
    write(Gpio::kRisingDetect, 1);
    write(Gpio::kIrqStatusSet0, 1);
    gpio_.set_input(0, true, 1000);
    gpio_.advance(999);
    EXPECT_FALSE(event_pending(57));
    // next_deadline() gives 1000, the cycle of the queued input. Advancing there applies it,
    // latches the edge and raises the event with no register access in between.
    gpio_.advance(gpio_.next_deadline());
    EXPECT_TRUE(event_pending(57));
}

}  // namespace
