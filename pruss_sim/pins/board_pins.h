/* SPDX-License-Identifier: MIT */
// The pins of a running board: input levels applied to the cores' R31, the GPIO modules and
// the ADC's analog inputs (from `pruss-sim pins --set`, taken at once, and from a stimulus,
// at its cycles), a stimulus' characters sent to UART0, every change of a pin recorded in a
// VCD, and the pin words published for `pruss-sim pins`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "peripherals.h"
#include "pins.h"
#include "pruss.h"
#include "stimulus.h"
#include "vcd.h"

namespace pruss_sim {

class BoardPins {
public:
    BoardPins(pru_core::Pruss& pruss, std::string board_dir);

    // The board's devices with pins: levels applied to GPIO pins go to their module, analog
    // levels to the ADC, a stimulus' text to UART0, and the modules' and the eCAP's pin
    // changes to the VCD (this takes over their pin sinks).
    void attach(pru_periph::Peripherals& peripherals);
    void attach_gpio(pru_periph::Gpio& gpio);
    void record_to(VcdWriter& vcd);
    void stop_recording() { vcd_ = nullptr; }
    void set_stimulus(std::vector<StimulusEvent> events);

    // An input level from the board's owner, at the board's clock (an output pin is refused
    // with why_not_an_input's reason, as std::invalid_argument; so is an analog input, whose
    // level set_analog_input takes in volts, 0 to 1.8).
    void set_input(const Pin& pin, bool level);
    void set_analog_input(unsigned ain, double volts);

    // Calls `callback` with the cycle of each `edge` of `pin` (any pin: an output as it is
    // driven, an input as it is applied) when it happens. The run can still stop at any later
    // cycle then: inputs scheduled from the callback for the cycle after the edge or later
    // land exactly there, in the fast run as in the exact one.
    using EdgeCallback = std::function<void(uint64_t cycle, bool level)>;
    void on(const Pin& pin, Edge edge, EdgeCallback callback);
    // Input `pin` at `level` from `cycle` on, exactly as a stimulus line: the run stops at that
    // cycle to apply it (one already passed is taken at the board's clock). An output pin is
    // refused with why_not_an_input's reason, as std::invalid_argument. `volts`: an analog
    // input's level.
    void schedule(uint64_t cycle, const Pin& pin, bool level, double volts = 0);
    // Characters arriving on UART0's RX pin from `cycle` on, scheduled the same way.
    void schedule_text(uint64_t cycle, const std::string& text);
    // The earliest cycle a level is scheduled for (schedule()), if any.
    std::optional<uint64_t> next_scheduled() const
    {
        return scheduled_.empty() ? std::nullopt : std::optional<uint64_t>(scheduled_.begin()->first);
    }
    // A stimulus' reactions, through on() and schedule(): each edge schedules its steps.
    void add_reactions(const std::vector<Reaction>& reactions);

    // The pins' levels as this run leaves them, for one that continues it.
    void save(pru_core::StateWriter& out) const;
    void restore(pru_core::StateReader& in);

    // Applies the levels set before the run and the stimulus' changes at the board's clock.
    void start();
    // Runs the board `cycles` further, stopping at each stimulus cycle to apply it, then
    // writes what the VCD has buffered. Returns early when the Pruss's run was stopped.
    void run(uint64_t cycles);
    // Applies the settings of `pruss-sim pins --set` not taken yet, at the board's clock;
    // true when there were any. A damaged file is reported once and left alone.
    bool take_new_settings();
    PinWords words() const;
    // DIR/pins.state, and what the VCD holds so far to the system.
    void publish() const;
    // The end of the run: the VCD's last time and the pins' last words.
    void finish();

    // Where changes go: the cores' pin observers and the devices' pin sinks.
    void r30_changed(unsigned core, uint64_t cycle, uint32_t r30);
    void gpio_changed(unsigned module, uint64_t cycle, unsigned pin, bool level);
    void apwm_changed(uint64_t cycle, bool level);

    // pru0, pru1 (r30_0..31, r31_0..29), gpio0..gpio3 (pin0..31), ecap0 (apwm), adc (the
    // reals ain0..ain7, in volts).
    // With `pins` (names or globs: pru1.r30.5, gpio1.*, uart0.txd), only the wires they name;
    // one that names none is a std::invalid_argument. Wire names are unique in the file
    // (pru0_r30_5, gpio1_pin13, ecap0_apwm, uart0_txd: UART0's transmit line).
    static std::vector<VcdScope> vcd_scopes(const std::vector<std::string>& pins = {});

private:
    void apply(const Pin& pin, bool level, double volts, uint64_t cycle);
    void apply_due_stimulus();
    void notify(const Pin& pin, uint64_t cycle, bool level);
    void record_uart_line(uint64_t until);
    void apply_settings(const InputLevels& levels, bool all);

    pru_core::Pruss& pruss_;
    std::string dir_;
    pru_periph::Gpio* gpio_[kGpioModules] = {};
    pru_periph::Adc* adc_ = nullptr;
    pru_periph::Uart* uart_ = nullptr;
    VcdWriter* vcd_ = nullptr;
    std::vector<StimulusEvent> stimulus_;
    size_t next_event_ = 0;
    struct Watch {
        Pin pin;
        Edge edge;
        EdgeCallback callback;
    };
    std::vector<Watch> watches_;
    std::deque<std::pair<uint64_t, bool>> uart_line_;  // UART0_TXD's changes not yet recorded
    bool txd_ = true;                                  // the level last recorded; the line idles high
    struct ScheduledLevel {
        Pin pin;
        bool level;
        double volts;
        bool uart;  // text for UART0 instead of a level
        std::string text;
    };
    void stop_for(uint64_t cycle);
    std::multimap<uint64_t, ScheduledLevel> scheduled_;  // one cycle's in the order scheduled
    std::set<uint64_t> own_stops_;  // where schedule() ended a run, not another watcher

    uint32_t r30_[2] = {};
    uint32_t r31_[2] = {};
    uint32_t gpio_in_[kGpioModules] = {};
    bool apwm_ = false;
    double ain_[kAdcInputs] = {};

    // The input file as last read: which file it was, and the latest write taken from it.
    struct FileId {
        ino_t inode = 0;
        off_t size = -1;
        int64_t mtime_ns = -1;
        bool operator==(const FileId& o) const { return inode == o.inode && size == o.size && mtime_ns == o.mtime_ns; }
    };
    FileId seen_file_;
    uint64_t seen_write_ = 0;
};

}  // namespace pruss_sim
