// SPDX-License-Identifier: MIT
// The ADC: registers and reset values, the module clock, the sequencer's timing, the FIFOs,
// write protection, the interrupt registers and event 53.
#include "adc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_per.h"
#include "cm_wkup.h"
#include "device_access.h"

namespace {

using pru_periph::Adc;
using pru_periph::CmWkup;
using namespace pru_periph::testing;

// The writable bit is part of the running value so that step registers can still be programmed
// after a test has switched the sequencer on, as the range check test does.
constexpr uint32_t kRunning = Adc::kCtrlEnable | Adc::kCtrlStepIdTag | Adc::kCtrlStepConfigWritable;

// A step converting `ain` single-ended, with the mode and averaging code given.
constexpr uint32_t config(unsigned ain, unsigned mode = 0, unsigned averaging = 0, unsigned fifo = 0)
{
    // The averaging code sits at bit 2, the input number at bit 19 and the FIFO choice at bit 26,
    // so config(7, 0, 4) gives 0x380010. Arguments are not masked: one too large for its field
    // spills into the next. Callers OR in further bits, such as bit 27 for the range check.
    return ain << 19 | averaging << 2 | mode | fifo << 26;
}

class AdcTest : public testing::Test {
protected:
    FakeIntc intc;
    // Handed to the ADC by address, so a test can change who owns event 53 in the middle of a run
    // by assigning to it.
    uint32_t mii_rt = 0;
    CmWkup clock;
    // Declared after intc, mii_rt and clock because its constructor uses all three: members are
    // initialised in declaration order, and block() needs a constructed intc.
    Adc adc{intc.block(), &mii_rt, &clock};
    std::vector<std::string> warnings;

    void SetUp() override
    {
        // With the module clock off every register access fails, so the clock has to be on before
        // a test touches the ADC.
        clock.set_adc_clock(true);
        adc.set_warning_sink([this](const std::string& text) { warnings.push_back(text); });
    }
    uint32_t rd(uint32_t offset, uint64_t cycle) { return read_at(adc, offset, cycle); }
    void wr(uint32_t offset, uint32_t value, uint64_t cycle) { write_at(adc, offset, value, cycle); }
    // Programs step n, numbered from 1. CTRL is read and written back with only the writable bit
    // added, so a running sequencer keeps its enable and tag bits. With the default delay of 0 and
    // no averaging, a step takes 15 ADC clocks, which is 125 cycles at divider 0.
    void step(unsigned n, uint32_t step_config, uint32_t delay = 0)
    {
        wr(Adc::kCtrl, rd(Adc::kCtrl, 0) | Adc::kCtrlStepConfigWritable, 0);
        wr(Adc::step_config(n), step_config, 0);
        wr(Adc::step_delay(n), delay, 0);
    }
    // FIFO0COUNT goes from 0 to 1 exactly at `cycle`.
    void expect_word_at(uint64_t cycle, unsigned fifo_count_reg = Adc::kFifo0Count)
    {
        // The earlier cycle is read first because simulated time moves forward with the accesses.
        // Reading the count leaves the word in the FIFO, so a test can still pop it afterwards.
        EXPECT_EQ(rd(fifo_count_reg, cycle - 1), 0u) << "a cycle early";
        EXPECT_EQ(rd(fifo_count_reg, cycle), 1u) << "at " << cycle;
    }
};

TEST_F(AdcTest, ResetAndBootedValues)
{
    const struct {
        uint32_t offset;
        uint32_t reset, booted;
    } cases[] = {
        {Adc::kRevision, 0x47300001, 0x47300001}, {Adc::kSysconfig, 0, 0}, {Adc::kIrqStatusRaw, 0, 0},
        {Adc::kIrqEnableSet, 0, 0}, {Adc::kCtrl, 0, 0x6}, {Adc::kAdcStat, 0x10, 0x10}, {Adc::kClkDiv, 0, 7},
        {Adc::kStepEnable, 0, 0}, {Adc::kChargeDelay, 1, 1}, {Adc::step_config(16), 0, 0},
        {Adc::step_delay(16), 0, 0}, {Adc::kFifo0Count, 0, 0}, {Adc::kFifo1Threshold, 0, 0},
    };
    // Shares the fixture's clock, which SetUp has enabled, but has no interrupt controller or
    // MII_RT word, so it can't disturb intc.
    Adc booted(nullptr, nullptr, &clock);
    booted.set_as_booted();
    // Both devices are read side by side. The booted one differs in just two rows: CTRL reads 0x6
    // and the divider reads 7.
    for (const auto& c : cases) {
        EXPECT_EQ(rd(c.offset, 0), c.reset) << std::hex << c.offset;
        EXPECT_EQ(read_at(booted, c.offset, 0), c.booted) << std::hex << c.offset;
    }
    uint32_t value = 0;
    EXPECT_EQ(adc.read(Adc::kRevision, 4, value, {0, 0}).cycles, Adc::kDefaultLoadCycles);
    // A reset drops the booted values too: CTRL goes from 0x6 back to 0.
    booted.reset();
    EXPECT_EQ(read_at(booted, Adc::kCtrl, 1), 0u);
}

TEST_F(AdcTest, TheModuleClockGatesEveryAccess)
{
    EXPECT_EQ(read_at(clock, CmWkup::kAdcTscClkCtrl, 0), 0x2u);
    write_at(clock, CmWkup::kAdcTscClkCtrl, 0, 0);
    EXPECT_EQ(read_at(clock, CmWkup::kAdcTscClkCtrl, 0), 0x30000u) << "IDLEST disabled";
    uint32_t value = 0;
    // Both accesses are made while the list is built, before the body first runs. Load and store
    // must each fail with a message naming the clock register that has to be set.
    for (const pru_core::AccessResult& result :
         {adc.read(Adc::kCtrl, 4, value, {1, 0}), adc.write(Adc::kCtrl, 4, 1, {1, 0})}) {
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.error.find("CM_WKUP_ADC_TSC_CLKCTRL (0x44E004BC)"), std::string::npos) << result.error;
    }
    write_at(clock, CmWkup::kAdcTscClkCtrl, 2, 2);
    EXPECT_EQ(read_at(clock, CmWkup::kAdcTscClkCtrl, 2), 0x2u);
    EXPECT_EQ(rd(Adc::kRevision, 3), Adc::kRevisionValue);
    EXPECT_EQ(read_at(clock, CmWkup::kClkStCtrl, 3), CmWkup::kClkStCtrlReset);
    // The domain's CLKTRCTRL (NO_SLEEP, SW_SLEEP, SW_WKUP) reads back as written.
    for (const uint32_t mode : {1u, 2u, 0u}) {
        // Only the low two bits are replaced, so the comparison also shows that the register's
        // other bits keep their reset values.
        const uint32_t value = (CmWkup::kClkStCtrlReset & ~3u) | mode;
        write_at(clock, CmWkup::kClkStCtrl, value, 3);
        EXPECT_EQ(read_at(clock, CmWkup::kClkStCtrl, 3), value) << "CLKTRCTRL " << mode;
    }
    // Only MODULEMODE is writable: the ADC has no optional clock, unlike the GPIO modules.
    write_at(clock, CmWkup::kAdcTscClkCtrl, 0xffffffff, 4);
    // 0x30003 is MODULEMODE 3 in bits 1:0 with IDLEST 3 in bits 17:16: all other written ones are
    // dropped, and a MODULEMODE of 3 still reads as disabled.
    EXPECT_EQ(read_at(clock, CmWkup::kAdcTscClkCtrl, 4), 0x30003u);
}

TEST_F(AdcTest, AOneShotStepLandsAtItsComputedCycle)
{
    // 1 + OpenDelay + N x (SampleDelay + 14) ADC clocks of 25/3 x (DIV + 1) PRU cycles each,
    // rounded up to the next PRU cycle.
    const struct {
        uint32_t div, open, sample, averaging;
        uint64_t cycles;
    } cases[] = {
        {0, 0, 0, 0, 125},         // 15 clocks at 24 MHz
        {7, 0, 0, 0, 1000},        // the 200 kS/s at 3 MHz
        {0, 0, 8, 0, 192},         // 23 clocks: 191.7
        {7, 0x98, 0, 4, 25134},    // the kernel's: 377 clocks at 3 MHz
        {1, 100, 255, 0, 6167},    // 370 clocks at 12 MHz: 6166.7
        {0, 0, 0, 7, 1875},        // code 7 averages 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "div " << c.div << " od " << c.open << " sd " << c.sample << " avg "
                                        << c.averaging);
        // A new device for each row keeps flags and FIFO words from one case out of the next. With
        // no clock module attached, its registers are accessible without any clock setup.
        Adc one(nullptr, nullptr, nullptr);
        write_at(one, Adc::kCtrl, kRunning, 0);
        write_at(one, Adc::kClkDiv, c.div, 0);
        write_at(one, Adc::step_config(1), config(0, 0, c.averaging), 0);
        // OpenDelay fills the low bits and SampleDelay starts at bit 24. SampleDelay is paid once
        // per conversion, OpenDelay once per step: the fourth row gives 1 + 152 + 16 x 14 = 377
        // clocks.
        write_at(one, Adc::step_delay(1), c.open | c.sample << 24, 0);
        // Bit n of STEPENABLE is step n, so 0x2 starts step 1. Time is counted from this write,
        // hence the 1000 added to each expected cycle.
        write_at(one, Adc::kStepEnable, 0x2, 1000);
        // The status carries the step number less one beside the busy flag, so step 1 shows as 0.
        EXPECT_EQ(read_at(one, Adc::kAdcStat, 1000), Adc::kAdcStatBusy | 0);
        EXPECT_EQ(read_at(one, Adc::kFifo0Count, 1000 + c.cycles - 1), 0u);
        EXPECT_EQ(read_at(one, Adc::kStepEnable, 1000 + c.cycles - 1), 0x2u);
        EXPECT_EQ(read_at(one, Adc::kFifo0Count, 1000 + c.cycles), 1u);
        EXPECT_EQ(read_at(one, Adc::kStepEnable, 1000 + c.cycles), 0u) << "one-shot: cleared";
        EXPECT_EQ(read_at(one, Adc::kAdcStat, 1000 + c.cycles), Adc::kAdcStatIdle);
        EXPECT_EQ(read_at(one, Adc::kIrqStatusRaw, 1000 + c.cycles),
                  uint32_t{Adc::kIrqEndOfSequence | Adc::kIrqFifo0Threshold})
            << "threshold 0: one word";
    }
}

TEST_F(AdcTest, ARoundOfEightStepsTagsEachWordWithItsStep)
{
    for (unsigned ain = 0; ain < 8; ++ain) {
        adc.set_input(ain, 0.2 * ain, 0);
        // Inputs rise by 0.2 V per channel and the steps read them in reverse, so a tag taken from
        // the input number would not match. Step 1 reads AIN7 at 1.4 V, code 3185.
        step(ain + 1, config(7 - ain));  // step n reads AIN(8 - n): the tag is the step, not the input
    }
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x1FE, 10);
    EXPECT_EQ(rd(Adc::kFifo0Count, 10 + 8 * 125 - 1), 7u);
    // One cycle before the round ends, the eighth step is still converting, so its ID is 7 and
    // seven words have landed.
    EXPECT_EQ(rd(Adc::kAdcStat, 10 + 8 * 125 - 1), Adc::kAdcStatBusy | 7);
    ASSERT_EQ(rd(Adc::kFifo0Count, 10 + 8 * 125), 8u);
    for (unsigned n = 0; n < 8; ++n) {
        const uint32_t word = rd(Adc::kFifo0Data, 2000);
        // The shift also brings down bits 31:20, so the comparison proves that nothing but the tag
        // sits above the code.
        EXPECT_EQ(word >> 16, n);
        EXPECT_EQ(word & 0xFFF, Adc::code_of(0.2 * (7 - n))) << "step " << n + 1;
    }
    EXPECT_EQ(rd(Adc::kFifo0Count, 2000), 0u);
    EXPECT_EQ(rd(Adc::kStepEnable, 2000), 0u);
}

TEST_F(AdcTest, FifoSelectAndTagging)
{
    adc.set_input(2, 1.8, 0);
    step(1, config(2, 0, 0, 1));
    // Written after step(), replacing the whole of CTRL, so the tag bit is certain to be off when
    // the step runs.
    wr(Adc::kCtrl, Adc::kCtrlEnable | Adc::kCtrlStepConfigWritable, 0);  // no ID tag
    wr(Adc::kStepEnable, 0x2, 0);
    expect_word_at(125, Adc::kFifo1Count);
    EXPECT_EQ(rd(Adc::kFifo0Count, 200), 0u);
    EXPECT_EQ(rd(Adc::kFifo1Data, 200), 4095u) << "bits 19:16 zero";
    // Any word of the data window reads the FIFO: an 8-word burst from 0x100 takes 8 words.
    step(1, config(2) | 1);  // continuous, FIFO0
    wr(Adc::kStepEnable, 0x2, 300);
    for (unsigned n = 0; n < 8; ++n)
        EXPECT_EQ(rd(Adc::kFifo0Data + 4 * n, 300 + 125 * 9), 4095u) << n;
    // Nine words have landed by cycle 300 + 9 x 125. The eight reads at different offsets each pop
    // one, which leaves one.
    EXPECT_EQ(rd(Adc::kFifo0Count, 300 + 125 * 9), 1u);
}

TEST_F(AdcTest, ContinuousCaptureFollowsARampAtEachSampleInstant)
{
    // Each step samples at the end of its SampleDelay + 1 clocks after the apply clock and
    // the open delay: with DIV 0, OD 10, SD 4 that is 16 clocks (133.3 cycles) into the
    // step of 1 + 10 + 18 = 29 clocks (241.7 cycles).
    wr(Adc::kClkDiv, 0, 0);
    // Mode 1 repeats the step without a new enable. The delay word packs OD 10 in the low bits and
    // SD 4 at bit 24.
    step(1, config(5, 1), 10 | 4u << 24);
    for (unsigned k = 0; k < 40; ++k)
        adc.set_input(5, 0.04 * k, 100 * k);  // a new level every 100 cycles
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x2, 0);
    std::vector<uint32_t> codes;
    // Polling every 50 cycles drains each word long before the 64-word FIFO could fill, so no
    // sample is lost to an overrun.
    for (uint64_t cycle = 0; cycle <= 3600; cycle += 50)
        while (rd(Adc::kFifo0Count, cycle))
            codes.push_back(rd(Adc::kFifo0Data, cycle) & 0xFFF);
    // The fifteenth word would land at 15 x 241.7 = 3625, just past the last poll at 3600.
    ASSERT_EQ(codes.size(), 14u);  // 14 x 241.7 = 3383
    for (unsigned n = 0; n < codes.size(); ++n) {
        // Integer division gives the cycle of the sample and then the ramp level in force. For n =
        // 1, (725 + 400) / 3 = 375, so level 3 applies: 0.12 V, code 273.
        const uint64_t sampled = (n * 29 * 25 + 16 * 25) / 3;
        EXPECT_EQ(codes[n], Adc::code_of(0.04 * (sampled / 100))) << "sample " << n << " at " << sampled;
    }
    EXPECT_EQ(rd(Adc::kStepEnable, 3600), 0x2u) << "continuous: kept";
}

TEST_F(AdcTest, OverrunStallsTheSequencerUntilEnabledAgain)
{
    // The threshold register holds the word count less one, so 9 raises the flag at the tenth
    // word, cycle 1250.
    wr(Adc::kFifo0Threshold, 9, 0);
    step(1, config(1, 1));
    adc.set_input(1, 0.5, 0);
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x2, 0);
    constexpr uint32_t kThreshold = Adc::kIrqFifo0Threshold;
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 9 * 125) & kThreshold, 0u);
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 10 * 125) & kThreshold, kThreshold) << "at THRESHOLD + 1 words";
    EXPECT_NE(rd(Adc::kIrqStatusRaw, 10 * 125) & Adc::kIrqEndOfSequence, 0u) << "each round ends one";
    EXPECT_EQ(rd(Adc::kFifo0Count, 64 * 125), 64u);
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 65 * 125 - 1) & Adc::kIrqFifo0Overrun, 0u);
    // The FIFO holds 64 words. The 65th, due at cycle 8125, finds no room, sets the overrun bit
    // and stops the sequencer.
    EXPECT_NE(rd(Adc::kIrqStatusRaw, 65 * 125) & Adc::kIrqFifo0Overrun, 0u);
    EXPECT_EQ(rd(Adc::kAdcStat, 65 * 125), Adc::kAdcStatIdle) << "stalled";
    for (unsigned n = 0; n < 10; ++n)
        rd(Adc::kFifo0Data, 20000);
    EXPECT_EQ(rd(Adc::kFifo0Count, 30000), 54u) << "room again, but the sequencer stays stalled";
    // Recovery takes a disable, a clearing of the flags and a fresh enable. STEPENABLE is not
    // written again: the continuous step kept its bit, so the next word lands 125 cycles after the
    // enable.
    wr(Adc::kCtrl, kRunning & ~Adc::kCtrlEnable, 30000);
    wr(Adc::kIrqStatus, Adc::kIrqBits, 30000);
    wr(Adc::kCtrl, kRunning, 30001);
    EXPECT_EQ(rd(Adc::kFifo0Count, 30001 + 125), 55u);
    // Only the end-of-sequence bit is masked off, so equality also shows that the overrun has not
    // come back.
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 30001 + 125) & ~Adc::kIrqEndOfSequence, kThreshold)
        << "still above the threshold: set again by the next word";
}

TEST_F(AdcTest, UnderflowReadsZeroAndSetsItsBit)
{
    EXPECT_EQ(rd(Adc::kFifo1Data, 5), 0u);
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 5), uint32_t{Adc::kIrqFifo1Underflow});
    EXPECT_EQ(rd(Adc::kFifo0Data, 6), 0u);
    // The flags accumulate: the FIFO1 underflow from the read before stays set beside the new one
    // for FIFO0.
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 6), uint32_t{Adc::kIrqFifo1Underflow | Adc::kIrqFifo0Underflow});
}

TEST_F(AdcTest, InterruptRegistersAndEvent53)
{
    wr(Adc::kIrqStatusRaw, Adc::kIrqFifo0Underflow | 0xFFFFF800u, 0);  // W1 sets, for tests
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 0), uint32_t{Adc::kIrqFifo0Underflow}) << "reserved bits stay 0";
    // IRQSTATUS shows the raw bits masked by the enabled ones, so a raised event stays invisible
    // here until its enable is set.
    EXPECT_EQ(rd(Adc::kIrqStatus, 0), 0u) << "not enabled";
    EXPECT_FALSE(intc.pending(Adc::kEvent));
    wr(Adc::kIrqEnableSet, Adc::kIrqFifo0Underflow | Adc::kIrqEndOfSequence, 1);
    EXPECT_EQ(rd(Adc::kIrqEnableClr, 1), uint32_t{Adc::kIrqFifo0Underflow | Adc::kIrqEndOfSequence});
    EXPECT_EQ(rd(Adc::kIrqStatus, 1), uint32_t{Adc::kIrqFifo0Underflow});
    EXPECT_TRUE(intc.pending(Adc::kEvent)) << "enabling a raised event raises 53";
    intc.clear(Adc::kEvent);
    wr(Adc::kIrqStatus, Adc::kIrqFifo0Underflow, 2);  // W1C
    EXPECT_EQ(rd(Adc::kIrqStatusRaw, 2), 0u);

    // End of sequence at the computed cycle, through the deadline.
    step(1, config(0));
    wr(Adc::kCtrl, kRunning, 10);
    wr(Adc::kStepEnable, 0x2, 10);
    // Started at cycle 10, the 15-clock step ends at 135. Running the deadlines to 134 must leave
    // the event clear, which fixes the exact cycle of the interrupt.
    EXPECT_EQ(adc.next_deadline(), 135u);
    run_deadlines(adc, 134);
    EXPECT_FALSE(intc.pending(Adc::kEvent));
    run_deadlines(adc, 135);
    EXPECT_TRUE(intc.pending(Adc::kEvent));
    // The one-shot step is done and no other is enabled, so nothing is left to wake up for.
    EXPECT_EQ(adc.next_deadline(), pru_core::kNever);

    // With MII_RT bit 0 set, event 53 is the MII link's.
    intc.clear(Adc::kEvent);
    wr(Adc::kIrqStatus, Adc::kIrqBits, 200);
    // End of sequence is still enabled from above. IRQSTATUS must latch it as before, while the
    // interrupt controller sees no event 53.
    mii_rt = 1;
    wr(Adc::kStepEnable, 0x2, 200);
    run_deadlines(adc, 400);
    EXPECT_EQ(rd(Adc::kIrqStatus, 400), uint32_t{Adc::kIrqEndOfSequence});
    EXPECT_FALSE(intc.pending(Adc::kEvent));
    wr(Adc::kIrqEnableClr, Adc::kIrqBits, 401);
    EXPECT_EQ(rd(Adc::kIrqStatus, 401), 0u);
}

TEST_F(AdcTest, NoDeadlineWithoutAnEnabledInterrupt)
{
    step(1, config(0, 1));
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x2, 0);
    // A continuous step would otherwise give a deadline every round. Only once an enabled
    // interrupt could fire does the ADC ask to be woken, here at the first word, cycle 125.
    EXPECT_EQ(adc.next_deadline(), pru_core::kNever);
    wr(Adc::kIrqEnableSet, Adc::kIrqFifo0Threshold, 0);
    EXPECT_EQ(adc.next_deadline(), 125u);
}

TEST_F(AdcTest, WriteProtectionDropsStepRegisterWritesInOneCountedWarning)
{
    const uint32_t protected_registers[] = {Adc::kIdleConfig, Adc::kChargeStepConfig, Adc::kChargeDelay,
                                            Adc::step_config(1), Adc::step_delay(9), Adc::step_config(16)};
    // Enable alone leaves the writable bit clear, so the six step register writes below are
    // dropped and the registers keep their reset values: 1 for the charge delay, 0 for the others.
    wr(Adc::kCtrl, Adc::kCtrlEnable, 0);
    for (uint32_t offset : protected_registers)
        wr(offset, 0x20 << 5, 1);
    for (uint32_t offset : protected_registers)
        EXPECT_EQ(rd(offset, 2), offset == Adc::kChargeDelay ? 1u : 0u) << std::hex << offset;
    wr(Adc::kAdcRange, 0x00FF0001, 3);
    wr(Adc::kFifo0Threshold, 5, 3);
    EXPECT_EQ(rd(Adc::kAdcRange, 3), 0x00FF0001u) << "not a step register";
    EXPECT_EQ(rd(Adc::kFifo0Threshold, 3), 5u);
    EXPECT_TRUE(warnings.empty()) << "counted, told at the end";
    adc.report_dropped_writes();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("6 writes"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("CTRL bit 2"), std::string::npos) << warnings[0];
    // Reporting empties the count, so a second report with no new drops adds no warning.
    adc.report_dropped_writes();
    EXPECT_EQ(warnings.size(), 1u);

    wr(Adc::kCtrl, Adc::kCtrlStepConfigWritable, 4);
    wr(Adc::step_config(1), 0xFFFFFFFF, 4);
    // STEPCONFIG keeps 28 bits. STEPDELAY below keeps 18 bits of OpenDelay and 8 of SampleDelay,
    // with the gap between them reading 0.
    EXPECT_EQ(rd(Adc::step_config(1), 4), 0x0FFFFFFFu);
    wr(Adc::step_delay(1), 0xFFFFFFFF, 4);
    EXPECT_EQ(rd(Adc::step_delay(1), 4), 0xFF03FFFFu);
}

TEST_F(AdcTest, AveragingTruncatesTheMeanOfItsConversions)
{
    // Four conversions 14 clocks (116.7 cycles) apart, sampling 2, 16, 30 and 44 clocks into
    // the step: at cycles 16, 133, 250 and 366.
    step(1, config(0, 0, 2));
    // Each voltage is chosen to convert to a known code, and each level spans just one of the four
    // sampling instants: 100, 101, 103 and 104 sum to 408, for a mean of 102.
    adc.set_input(0, Adc::kReferenceVolts * 100 / 4095, 0);
    adc.set_input(0, Adc::kReferenceVolts * 101 / 4095, 100);
    adc.set_input(0, Adc::kReferenceVolts * 103 / 4095, 200);
    adc.set_input(0, Adc::kReferenceVolts * 104 / 4095, 300);
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x2, 0);
    expect_word_at(475);  // 1 + 4 x 14 = 57 clocks
    EXPECT_EQ(rd(Adc::kFifo0Data, 500) & 0xFFF, (100u + 101 + 103 + 104) / 4);
}

TEST_F(AdcTest, RangeCheckRaisesOutOfRange)
{
    // The bounds themselves are in range.
    const unsigned low = Adc::code_of(0.5), high = Adc::code_of(1.5);
    // The inverse of code_of, used to place an input exactly on a bound or one code beyond it.
    auto at_code = [](unsigned code) { return Adc::kReferenceVolts * code / Adc::kMaxCode; };
    const struct {
        double volts;
        bool out;
    } cases[] = {{0.1, true}, {0.9, false}, {1.7, true}, {at_code(low), false}, {at_code(low - 1), true},
                 {at_code(high), false}, {at_code(high + 1), true}};
    wr(Adc::kAdcRange, high << 16 | low, 0);
    wr(Adc::kCtrl, kRunning, 0);
    step(1, config(3) | 1u << 27);
    uint64_t now = 0;
    for (const auto& c : cases) {
        adc.set_input(3, c.volts, now);
        // The flag latches, so it is cleared before each case; otherwise one out-of-range reading
        // would carry over to the next. The step is one-shot and is enabled again each time, with
        // 200 cycles allowed for its 125.
        wr(Adc::kIrqStatus, Adc::kIrqBits, now);
        wr(Adc::kStepEnable, 0x2, now);
        now += 200;
        EXPECT_EQ((rd(Adc::kIrqStatusRaw, now) & Adc::kIrqOutOfRange) != 0, c.out) << c.volts;
    }
}

TEST_F(AdcTest, NoiseIsSeededAndZeroUnlessAsked)
{
    // Returns the first 64 codes of a continuous step on a device of its own, so equal seeds start
    // from equal state. All 64 are read at cycle 8000, when the last lands and the FIFO is exactly
    // full.
    auto capture = [this](double lsb, uint64_t seed, unsigned ain = 0) {
        Adc noisy(nullptr, nullptr, nullptr);
        noisy.set_noise(lsb, seed);
        noisy.set_input(0, 0.9, 0);
        write_at(noisy, Adc::kCtrl, kRunning, 0);
        write_at(noisy, Adc::step_config(1), config(ain, 1), 0);
        write_at(noisy, Adc::kStepEnable, 0x2, 0);
        std::vector<uint32_t> codes;
        for (unsigned n = 0; n < 64; ++n)
            codes.push_back(read_at(noisy, Adc::kFifo0Data, 64 * 125) & 0xFFF);
        return codes;
    };
    const std::vector<uint32_t> quiet = capture(0, 1);
    // 0.9 V is half the reference, 2047.5 codes, which rounds up to 2048.
    EXPECT_EQ(quiet, std::vector<uint32_t>(64, 2048));
    const std::vector<uint32_t> a = capture(3, 7), b = capture(3, 7), c = capture(3, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    double sum = 0, squares = 0;
    for (uint32_t code : a) {
        // Subtracting a double keeps codes below 2048 from wrapping around as unsigned values
        // would.
        sum += code - 2048.0;
        squares += (code - 2048.0) * (code - 2048.0);
    }
    // With a deviation of 3 codes the mean of 64 samples varies by about 3 / 8 = 0.375, and the
    // variance should be near 9, so these limits leave ample room.
    EXPECT_LT(std::abs(sum / 64), 1.5);
    EXPECT_GT(squares / 64, 2.0);
    EXPECT_LT(squares / 64, 20.0);
    // Any seed, 0 as well, gives plain Gaussian noise: no code 5 standard deviations out.
    for (const uint64_t seed : {0u, 1u, 7u, 1000u}) {
        for (uint32_t code : capture(3, seed))
            EXPECT_LE(std::abs(static_cast<int>(code) - 2048), 15) << "seed " << seed;
    }
    // SEL_INP 8 and above select VREFN, the reference itself: 0 however noisy the inputs are.
    EXPECT_EQ(capture(3, 7, 8), std::vector<uint32_t>(64, 0));
    EXPECT_EQ(capture(3, 7, 15), std::vector<uint32_t>(64, 0));
}

TEST_F(AdcTest, InputsAndCodes)
{
    // Codes are rounded to the nearest: 0.0002 V is 0.45 of a code and gives 0, 0.0003 V is 0.68
    // and gives 1.
    const struct {
        double volts;
        unsigned code;
    } cases[] = {{0, 0}, {1.8, 4095}, {0.9, 2048}, {1.2, 2730}, {0.0002, 0}, {0.0003, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Adc::code_of(c.volts), c.code) << c.volts;
    EXPECT_THROW(adc.set_input(8, 1, 0), std::out_of_range);
    EXPECT_THROW(adc.set_input(0, 1.81, 0), std::out_of_range);
    EXPECT_THROW(adc.set_input(0, -0.1, 0), std::out_of_range);
    adc.set_input(4, 1.0, 50);
    // A level holds from its own cycle onwards, and an input that was never set reads 0 V.
    EXPECT_EQ(adc.input(4, 49), 0.0);
    EXPECT_EQ(adc.input(4, 50), 1.0);
}

TEST_F(AdcTest, UnmodelledModesAndReservedOffsetsWarnOnce)
{
    step(1, config(0, 2));  // hardware-synchronised
    step(2, config(1));
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x6, 0);
    // A skipped step takes no time: step 2's word lands at 125, as if it had been the first, and
    // carries tag 1.
    EXPECT_EQ(rd(Adc::kFifo0Count, 125), 1u) << "step 1 skipped";
    EXPECT_EQ(rd(Adc::kFifo0Data, 125) >> 16, 1u);
    // Enabling the unmodelled step a second time must not repeat its warning.
    wr(Adc::kStepEnable, 0x2, 200);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("hardware-synchronised"), std::string::npos) << warnings[0];
    EXPECT_EQ(rd(0x020, 300), 0u);
    wr(0x020, 1, 300);
    EXPECT_EQ(rd(0x300, 300), 0u);
    // The read and the write at 0x020 share one warning and 0x300 adds its own, which makes three
    // with the step's.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[1], "ADC_TSC at 0x44E0D020: offset 0x020 is reserved (reads 0, writes are ignored)");
}

TEST_F(AdcTest, ClearingEnableStopsAfterTheStepInProgress)
{
    step(1, config(0));
    step(2, config(1));
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x6, 0);
    // Cycle 60 is in the middle of step 1, which still delivers its word at 125. Step 2 keeps its
    // enable bit and runs when the sequencer is switched on again at 1000, landing at 1125.
    wr(Adc::kCtrl, kRunning & ~Adc::kCtrlEnable, 60);
    EXPECT_EQ(rd(Adc::kFifo0Count, 1000), 1u);
    EXPECT_EQ(rd(Adc::kStepEnable, 1000), 0x4u) << "step 2 still enabled";
    EXPECT_EQ(rd(Adc::kAdcStat, 1000), Adc::kAdcStatIdle);
    wr(Adc::kCtrl, kRunning, 1000);
    EXPECT_EQ(rd(Adc::kFifo0Count, 1125), 2u);
}

TEST_F(AdcTest, ADividerChangeAppliesFromTheNextStep)
{
    step(1, config(0));
    step(2, config(0));
    wr(Adc::kCtrl, kRunning, 0);
    wr(Adc::kStepEnable, 0x6, 0);
    // Written while step 1 is converting, so that step keeps its 125 cycles. Step 2 runs its 15
    // clocks at half the rate, 250 cycles, and lands at 375.
    wr(Adc::kClkDiv, 1, 10);
    expect_word_at(125);
    EXPECT_EQ(rd(Adc::kFifo0Count, 374), 1u);
    EXPECT_EQ(rd(Adc::kFifo0Count, 375), 2u) << "125 + 250";
}

}  // namespace
