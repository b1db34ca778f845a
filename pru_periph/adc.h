/* SPDX-License-Identifier: MIT */
// The SoC's touchscreen/ADC subsystem (TSC_ADC_SS) as an 8-input 12-bit ADC: the step
// sequencer with its sixteen software-enabled steps (one-shot and continuous), averaging,
// open and sample delays, the ADC clock from ADC_CLKDIV, the two 64-word FIFOs with their
// counts, thresholds, overrun and underflow, and the interrupt registers, raising PRU-ICSS
// event 53. Time is kept in thirds of a PRU cycle (an ADC clock at 24 MHz is 25/3 cycles);
// a step's word enters its FIFO at the first PRU cycle at or after the step's end, computed
// when the module is accessed or at its deadline, never cycle by cycle. Every access needs
// the module clock (CM_WKUP's ADC_TSC CLKCTRL): without it the access is refused.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "warning.h"

namespace pru_periph {

class CmWkup;

class Adc : public SocModule {
public:
    static constexpr uint32_t kAddress = 0x44E0D000;
    static constexpr uint32_t kSize = 0x2000;
    // No measured figure; the wake-up interconnect's GPIO0 costs 38 and a round of eight
    // reads measured on a board suggests about twice that.
    static constexpr unsigned kDefaultLoadCycles = 64;
    static constexpr unsigned kInputs = 8;
    static constexpr unsigned kSteps = 16;
    static constexpr unsigned kFifoDepth = 64;
    static constexpr unsigned kEvent = 53;  // gen_intr_pend, with CFG MII_RT bit 0 clear
    static constexpr double kReferenceVolts = 1.8;
    static constexpr unsigned kMaxCode = 4095;

    enum Register : uint32_t {
        kRevision = 0x000, kSysconfig = 0x010, kIrqStatusRaw = 0x024, kIrqStatus = 0x028,
        kIrqEnableSet = 0x02C, kIrqEnableClr = 0x030, kIrqWakeup = 0x034, kDmaEnableSet = 0x038,
        kDmaEnableClr = 0x03C, kCtrl = 0x040, kAdcStat = 0x044, kAdcRange = 0x048, kClkDiv = 0x04C,
        kMisc = 0x050, kStepEnable = 0x054, kIdleConfig = 0x058, kChargeStepConfig = 0x05C,
        kChargeDelay = 0x060, kStepConfig1 = 0x064, kStepDelay1 = 0x068, kFifo0Count = 0x0E4,
        kFifo0Threshold = 0x0E8, kDma0Req = 0x0EC, kFifo1Count = 0x0F0, kFifo1Threshold = 0x0F4,
        kDma1Req = 0x0F8, kFifo0Data = 0x100, kFifo1Data = 0x200,
    };
    static constexpr uint32_t step_config(unsigned step) { return kStepConfig1 + 8 * (step - 1); }  // 1..16
    static constexpr uint32_t step_delay(unsigned step) { return kStepDelay1 + 8 * (step - 1); }
    static constexpr uint32_t kRevisionValue = 0x47300001;

    // CTRL bits.
    static constexpr uint32_t kCtrlEnable = 1u << 0, kCtrlStepIdTag = 1u << 1, kCtrlStepConfigWritable = 1u << 2,
                              kCtrlPowerDown = 1u << 4;
    // Interrupt bits.
    enum Irq : uint32_t {
        kIrqEndOfSequence = 1u << 1, kIrqFifo0Threshold = 1u << 2, kIrqFifo0Overrun = 1u << 3,
        kIrqFifo0Underflow = 1u << 4, kIrqFifo1Threshold = 1u << 5, kIrqFifo1Overrun = 1u << 6,
        kIrqFifo1Underflow = 1u << 7, kIrqOutOfRange = 1u << 8,
    };
    static constexpr uint32_t kIrqBits = 0x7FF;
    static constexpr uint32_t kAdcStatIdle = 0x10, kAdcStatBusy = 1u << 5;

    // `intc`: the PRU-ICSS INTC block that takes event 53 (null: no event); `mii_rt`: CFG's
    // MII_RT word, whose bit 0 gives event 53 to the MII link instead (null: always the ADC);
    // `clock`: where the module clock is (null: always on).
    Adc(volatile uint32_t* intc, const volatile uint32_t* mii_rt, const CmWkup* clock);

    // The state a board has after the kernel's ADC driver has run: STEP-ID tagging and the
    // step registers writable (CTRL 0x6), the 3 MHz ADC clock (ADC_CLKDIV 7). The module clock
    // is CM_WKUP's. Without it, every register at its reset value.
    void set_as_booted();
    // Every register at its reset value, the FIFOs empty, the sequencer idle (the inputs,
    // the noise and the sinks stay).
    void reset();

    void set_warning_sink(WarningSink sink) { warn_ = std::move(sink); }
    // The one warning of dropped step-register writes, with their count, if there were any;
    // for the end of a run.
    void report_dropped_writes();

    // The level on input `ain` (0..7) in volts, from `cycle` on; a conversion sampling at or
    // after it sees it. Throws std::out_of_range for an input above 7 or a level outside
    // 0..1.8 V.
    void set_input(unsigned ain, double volts, uint64_t cycle);
    // The level an input has at `cycle` (the latest set at or before it, 0 V at first).
    double input(unsigned ain, uint64_t cycle) const;
    // The code a level converts to: the nearest of the 4096 steps of 1.8 V / 4095.
    static unsigned code_of(double volts);
    // Gaussian noise of `lsb` codes (standard deviation) on each conversion, from `seed`:
    // the same seed gives the same codes. 0: none.
    void set_noise(double lsb, uint64_t seed);

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;
    uint64_t next_deadline() const override;
    void advance(uint64_t cycle) override;

    // For tests and the board's state: the words waiting in FIFO `n`.
    const std::deque<uint32_t>& fifo(unsigned n) const { return fifo_[n & 1]; }

private:
    static constexpr uint64_t kThirds = 3;  // time units per PRU cycle
    struct Change {
        uint64_t cycle;
        double volts;
    };
    struct Running {
        unsigned step = 0;       // 0..15
        uint64_t start = 0;      // in thirds
        uint64_t end = 0;
        uint64_t clock = 0;      // thirds per ADC clock, as the step started
        uint32_t config = 0, delay = 0;
    };

    bool clock_on() const;
    static AccessResult clock_off();
    bool clocked_at(uint64_t cycle);  // clock_on(), having caught up to `cycle` when it is
    uint32_t& reg(uint32_t offset) { return words_[offset / 4]; }
    uint32_t reg(uint32_t offset) const { return words_[offset / 4]; }
    uint32_t read_register(uint32_t word);
    void write_register(uint32_t word, uint32_t mask, uint32_t bits);
    bool step_register(uint32_t word) const { return word >= kIdleConfig && word < kFifo0Count; }

    void catch_up(uint64_t cycle);
    void start_round(uint64_t at);           // in thirds
    bool start_step(unsigned from, uint64_t at);  // the next runnable step from `from`, or false
    void finish_step();
    unsigned convert(const Running& run, unsigned conversion);
    void push(unsigned fifo, uint32_t word);
    void raise(uint32_t bits);
    void update_event();
    bool runnable(unsigned step);
    void warn_reserved(uint32_t word);

    IntcEvents events_;
    const volatile uint32_t* mii_rt_;
    const CmWkup* clock_;
    WarningSink warn_;

    uint32_t words_[0x100 / 4] = {};  // the registers below the FIFO data, as kept
    uint32_t shadow_enable_ = 0;      // the steps of the round in progress
    bool busy_ = false;               // a step is converting
    bool stopping_ = false;           // Enable cleared: idle after the step in progress
    bool stalled_ = false;            // a FIFO overran: nothing runs until Enable is set again
    Running running_;
    uint64_t now_ = 0;                // in thirds
    std::array<std::deque<uint32_t>, 2> fifo_;
    bool event_level_ = false;

    std::array<std::vector<Change>, kInputs> inputs_;
    double noise_lsb_ = 0;
    uint64_t noise_seed_ = 0;
    uint64_t conversions_ = 0;

    uint64_t dropped_writes_ = 0;
    bool warned_hw_mode_ = false, warned_differential_ = false;
    std::set<uint32_t> warned_offsets_;
};

}  // namespace pru_periph
