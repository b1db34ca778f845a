// SPDX-License-Identifier: MIT
#include "board_pins.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "board.h"

namespace pruss_sim {
namespace {

// Moves pin levels between the board's inputs, the simulated cores and devices, and a waveform
// dump. Input levels from the settings file, a stimulus, schedule() or the setters funnel through
// apply(), which keeps a copy and hands the level to the core or device concerned. Output changes
// come back through r30_changed(), gpio_changed() and apwm_changed(), which record them and then
// tell the watchers added with on(). run() cuts the simulation into slices that end at the next
// due input, so a level scheduled from a watcher still lands on its cycle. Attach the GPIO modules
// before record_to(), which writes first levels only for those it knows.
constexpr unsigned kGpioScope = 2;  // after pru0 and pru1
// Scope numbers count in the order vcd_scopes() pushes its scopes, with each one built on the one
// before. Moving a scope there without moving its number here would put changes on another scope's
// wires.
constexpr unsigned kEcapScope = kGpioScope + kGpioModules;
constexpr unsigned kAdcScope = kEcapScope + 1;
constexpr unsigned kUartScope = kAdcScope + 1;
// More changes of UART0's line than the characters its FIFO and shift register hold make.
constexpr uint32_t kMaxLineChanges = 17 * 12;
// Bit 5 of R31 is therefore wire 32 + 5 = 37 of its core's scope.
constexpr unsigned kR31Wire = 32;   // a core's r31_N after its r30_0..31

}  // namespace

BoardPins::BoardPins(pru_core::Pruss& pruss, std::string board_dir) : pruss_(pruss), dir_(std::move(board_dir))
{
    // Starts the copy from the register, so that the first r30_changed() reports just the bits
    // that really differ.
    for (unsigned n = 0; n < 2; ++n)
        r30_[n] = pruss_.core(n).registers().reg(30);
}

void BoardPins::attach(pru_periph::Peripherals& peripherals)
{
    for (unsigned m = 0; m < kGpioModules; ++m)
        attach_gpio(peripherals.gpio(m));
    // The sinks set here and in attach_gpio() capture `this`, so the object must stay alive at its
    // address as long as the devices can call them.
    peripherals.ecap().set_pin_sink([this](uint64_t cycle, unsigned, bool level) { apwm_changed(cycle, level); });
    adc_ = &peripherals.adc();
    uart_ = &peripherals.uart();
    // Kept without a VCD too: a character under way when the run ends goes on in the next one.
    uart_->set_line_sink([this](uint64_t cycle, unsigned, bool level) { uart_line_.emplace_back(cycle, level); });
}

void BoardPins::attach_gpio(pru_periph::Gpio& gpio)
{
    const unsigned module = gpio.module() % kGpioModules;
    gpio_[module] = &gpio;
    gpio.set_pin_sink([this, module](uint64_t cycle, unsigned pin, bool level) { gpio_changed(module, cycle, pin, level); });
}

void BoardPins::record_to(VcdWriter& vcd)
{
    vcd_ = &vcd;
    const uint64_t now = pruss_.clock();
    // The levels that follow are all stamped with the present clock: they give the wires a known
    // value before their first change.
    vcd.start_at(now);  // a run that continues another goes on with its time
    for (unsigned n = 0; n < 2; ++n) {
        for (unsigned bit = 0; bit < 32; ++bit)
            vcd.change(now, n, bit, r30_[n] >> bit & 1);
        for (unsigned bit = 0; bit < kGpiInputs; ++bit)
            vcd.change(now, n, kR31Wire + bit, r31_[n] >> bit & 1);
    }
    for (unsigned m = 0; m < kGpioModules; ++m) {
        for (unsigned bit = 0; bit < 32 && gpio_[m]; ++bit)
            vcd.change(now, kGpioScope + m, bit, gpio_[m]->pins() >> bit & 1);
    }
    vcd.change(now, kEcapScope, 0, apwm_);
    vcd.change(now, kUartScope, 0, txd_);
}

// The UART tells its line's changes when a character starts: into the dump once the clock
// has passed them, so that the dump's times only go forward.
void BoardPins::record_uart_line(uint64_t until)
{
    // Changes after `until` stay queued. txd_ follows what leaves the queue even without a dump,
    // so a later record_to() or save() starts from the right level.
    while (!uart_line_.empty() && uart_line_.front().first <= until) {
        if (vcd_)
            vcd_->change(uart_line_.front().first, kUartScope, 0, uart_line_.front().second);
        txd_ = uart_line_.front().second;
        uart_line_.pop_front();
    }
}

// The order of the puts is the format: restore() reads the same fields in the same order, so a
// field added or moved here must be added or moved there too.
void BoardPins::save(pru_core::StateWriter& out) const
{
    out.put(r30_);
    out.put(r31_);
    out.put(gpio_in_);
    out.put(apwm_);
    out.put(ain_);
    // A character under way at the end: its later bits go into the next run's dump.
    out.put(txd_);
    out.put(static_cast<uint32_t>(uart_line_.size()));
    for (const auto& [cycle, level] : uart_line_) {
        out.put(cycle);
        out.put(level);
    }
}

// The Pruss must have its saved clock back before this is called, since the queued UART changes
// are checked against it. Only the copies held here are filled: no level is passed on to a core or
// a device.
void BoardPins::restore(pru_core::StateReader& in)
{
    in.get(r30_);
    in.get(r31_);
    in.get(gpio_in_);
    in.get(apwm_);
    in.get(ain_);
    for (double volts : ain_) {
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused too.
        if (!(volts >= 0 && volts <= pru_periph::Adc::kReferenceVolts))
            throw pru_core::StateError("the saved state holds an analog level outside 0..1.8 V");
    }
    in.get(txd_);
    const uint32_t changes = in.get<uint32_t>();
    // Checked before the loop, so a damaged count cannot make it queue millions of entries; the
    // limit is 17 * 12 = 204.
    if (changes > kMaxLineChanges)
        throw pru_core::StateError("the saved state holds " + std::to_string(changes) + " changes of uart0.txd");
    uart_line_.clear();
    for (uint32_t n = 0; n < changes; ++n) {
        const uint64_t cycle = in.get<uint64_t>();
        // The first change may not lie before the clock, nor a later one before its predecessor;
        // equal cycles pass. With the clock at 1000, the changes 1200, 1200, 1500 are taken, while
        // 1200, 1100 throws.
        if (cycle < (uart_line_.empty() ? pruss_.clock() : uart_line_.back().first))
            throw pru_core::StateError("the saved state holds a change of uart0.txd before the board's clock");
        uart_line_.emplace_back(cycle, in.get<bool>());
    }
}

// The events must be sorted by cycle: run() and apply_due_stimulus() look only at the one
// next_event_ points to, so an early event behind a late one would wait for it.
void BoardPins::set_stimulus(std::vector<StimulusEvent> events)
{
    stimulus_ = std::move(events);
    next_event_ = 0;
}

// Each wire's name is unique in the dump (pru1_r30_5, gpio1_pin13), since tools that read it
// (sigrok) drop the scopes; `pins` selects them by pin name (pru1.r30.5, gpio1.*, uart0.txd)
// or by the wire name a viewer shows.
std::vector<VcdScope> BoardPins::vcd_scopes(const std::vector<std::string>& pins)
{
    std::vector<VcdScope> scopes;
    std::vector<bool> used(pins.size(), false);
    auto kept = [&](const std::string& pin, const std::string& wire) {
        bool keep = pins.empty();
        // Goes on after a match on purpose: each pattern that fits must be marked as used, or an
        // overlapping one such as gpio1.13 beside gpio1.* would be refused at the end.
        for (size_t i = 0; i < pins.size(); ++i) {
            if (::fnmatch(pins[i].c_str(), pin.c_str(), 0) == 0 || ::fnmatch(pins[i].c_str(), wire.c_str(), 0) == 0)
                keep = used[i] = true;
        }
        return keep;
    };
    // A wire not selected is still pushed and only flagged in left_out, so the wire numbers given
    // to change() stay the same whatever `pins` selects.
    auto add = [&](VcdScope& scope, const std::string& wire, const std::string& pin) {
        scope.wires.push_back(scope.name + "_" + wire);
        scope.left_out.push_back(!kept(pin, scope.wires.back()));
    };
    for (unsigned n = 0; n < 2; ++n) {
        VcdScope core{"pru" + std::to_string(n), {}, {}, {}};
        for (unsigned bit = 0; bit < 32; ++bit)
            add(core, "r30_" + std::to_string(bit), pin_name({PinKind::r30, n, bit}));
        for (unsigned bit = 0; bit < kGpiInputs; ++bit)
            add(core, "r31_" + std::to_string(bit), pin_name({PinKind::r31, n, bit}));
        scopes.push_back(core);
    }
    for (unsigned m = 0; m < kGpioModules; ++m) {
        VcdScope module{"gpio" + std::to_string(m), {}, {}, {}};
        for (unsigned bit = 0; bit < 32; ++bit)
            add(module, "pin" + std::to_string(bit), pin_name({PinKind::gpio, m, bit}));
        scopes.push_back(module);
    }
    VcdScope ecap{"ecap0", {}, {}, {}};
    add(ecap, "apwm", "ecap0.apwm");
    scopes.push_back(ecap);
    VcdScope adc{"adc", {}, {}, {}};
    for (unsigned n = 0; n < kAdcInputs; ++n) {
        adc.reals.push_back("adc_ain" + std::to_string(n));
        adc.left_out.push_back(!kept(pin_name({PinKind::ain, 0, n}), adc.reals.back()));
    }
    scopes.push_back(adc);
    VcdScope uart{"uart0", {}, {}, {}};
    add(uart, "txd", "uart0.txd");
    scopes.push_back(uart);
    for (size_t i = 0; i < pins.size(); ++i) {
        // A pattern that matched nothing is an error, so a mistyped name does not end in a dump
        // that silently lacks the pin.
        if (!used[i])
            throw std::invalid_argument("'" + pins[i] + "' names no pin or wire (pru0.r30.5, pru0_r30_5, gpio1.13, "
                                        "gpio1.*, ecap0.apwm, adc.ain0, uart0.txd, ...)");
    }
    return scopes;
}

// The common way in for input levels, at the cycle the caller gives. Pins of kind r30 and apwm
// match no branch and change nothing, so callers that take pins from outside refuse outputs first.
void BoardPins::apply(const Pin& pin, bool level, double volts, uint64_t cycle)
{
    if (pin.kind == PinKind::ain) {
        ain_[pin.bit % kAdcInputs] = volts;
        if (adc_)
            adc_->set_input(pin.bit, volts, cycle);
        if (vcd_)
            vcd_->change_real(cycle, kAdcScope, pin.bit, volts);
        return;
    }
    const uint32_t bit = 1u << pin.bit;
    if (pin.kind == PinKind::r31) {
        // The old level decides only whether watchers are called: applying 1 to a bit that is
        // already 1 still reaches the core and the dump, but is no edge.
        const bool was = r31_[pin.unit] & bit;
        r31_[pin.unit] = level ? r31_[pin.unit] | bit : r31_[pin.unit] & ~bit;
        pruss_.core(pin.unit).set_gpi(r31_[pin.unit]);
        if (vcd_)
            vcd_->change(cycle, pin.unit, kR31Wire + pin.bit, level);
        if (was != level)
            notify(pin, cycle, level);
    } else if (pin.kind == PinKind::gpio) {
        const bool was = gpio_in_[pin.unit] & bit;
        gpio_in_[pin.unit] = level ? gpio_in_[pin.unit] | bit : gpio_in_[pin.unit] & ~bit;
        // The module reports what the pin does with it: an input shows it, an output its DATAOUT.
        if (gpio_[pin.unit]) {
            // Recording and notifying are left to gpio_changed(), which the module's sink calls;
            // doing them here as well would report one change twice.
            gpio_[pin.unit]->set_input(pin.bit, level, cycle);
        } else {
            if (vcd_)
                vcd_->change(cycle, kGpioScope + pin.unit, pin.bit, level);
            if (was != level)
                notify(pin, cycle, level);
        }
    }
}

void BoardPins::set_input(const Pin& pin, bool level)
{
    const std::string why = why_not_an_input(pin);
    if (!why.empty())
        throw std::invalid_argument(why);
    if (pin.kind == PinKind::ain)  // a 0 or 1 is no level for it: refused, not taken as 0 V
        throw std::invalid_argument(pin_name(pin) + " is an analog input: its level is in volts (set_analog_input)");
    apply(pin, level, 0, pruss_.clock());
}

void BoardPins::set_analog_input(unsigned ain, double volts)
{
    // The index is checked here because apply() reduces it modulo the number of inputs: with eight
    // of them, 9 would quietly become ain1. The negated range refuses NaN as well.
    if (ain >= kAdcInputs || !(volts >= 0 && volts <= 1.8))
        throw std::invalid_argument("adc.ain0..7 take 0 to 1.8 V");
    apply(Pin{PinKind::ain, 0, ain}, false, volts, pruss_.clock());
}

// What is due at the board's clock: the stimulus' lines first, then the scheduled levels in
// the order they were scheduled (those they trigger come later: at least a cycle after).
void BoardPins::apply_due_stimulus()
{
    const uint64_t now = pruss_.clock();
    // Events already passed are applied at the clock, not at their own cycle. With the clock at
    // 500 and events at 480, 500 and 600, the first two are applied at 500 and next_event_ is left
    // on the third.
    for (; next_event_ < stimulus_.size() && stimulus_[next_event_].cycle <= now; ++next_event_) {
        const StimulusEvent& event = stimulus_[next_event_];
        if (!event.uart)
            apply(event.pin, event.level, event.volts, now);
        else if (uart_)
            uart_->receive(event.text, now);
    }
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        // Copied and erased before it is applied: apply() can call a watcher that schedules
        // another level, and begin() might then be a different entry.
        const ScheduledLevel due = scheduled_.begin()->second;
        scheduled_.erase(scheduled_.begin());
        if (!due.uart)
            apply(due.pin, due.level, due.volts, now);
        else if (uart_)
            uart_->receive(due.text, now);
    }
}

void BoardPins::on(const Pin& pin, Edge edge, EdgeCallback callback)
{
    watches_.push_back({pin, edge, std::move(callback)});
    if (pin.kind == PinKind::r30)
        pruss_.core(pin.unit & 1).set_pins_watched(true);  // the other core must not run past its edges
}

void BoardPins::schedule(uint64_t cycle, const Pin& pin, bool level, double volts)
{
    const std::string why = why_not_an_input(pin);
    if (!why.empty())
        throw std::invalid_argument(why);
    scheduled_.emplace(cycle, ScheduledLevel{pin, level, volts, false, {}});
    stop_for(cycle);
}

void BoardPins::schedule_text(uint64_t cycle, const std::string& text)
{
    // The pin, level and volts are placeholders: with `uart` set, apply_due_stimulus() reads
    // nothing but the text.
    scheduled_.emplace(cycle, ScheduledLevel{Pin{}, false, 0, true, text});
    stop_for(cycle);
}

void BoardPins::stop_for(uint64_t cycle)
{
    // A cycle already reached needs no stop, as the next apply_due_stimulus() takes it.
    if (cycle > pruss_.clock()) {
        // A run under way (this is called at an edge) ends there; whichever core made the
        // edge stops after its instruction.
        own_stops_.insert(cycle);
        // A level for cycle 1000 asks for a stop after 999, so that the clock then stands at 1000,
        // the value run() looks up in own_stops_. The subtraction cannot wrap, since `cycle` is
        // above the clock and so at least 1.
        pruss_.stop_after(cycle - 1);
        pruss_.core(0).yield_now();
        pruss_.core(1).yield_now();
    }
}

void BoardPins::add_reactions(const std::vector<Reaction>& reactions)
{
    for (const Reaction& reaction : reactions) {
        // The steps are captured by copy, so `reactions` need not outlive this call.
        on(reaction.pin, reaction.edge, [this, steps = reaction.steps](uint64_t cycle, bool) {
            uint64_t at = cycle;
            for (const ReactionStep& step : steps) {
                // Delays add up from step to step: an edge at 100 with delays 5 and 10 schedules
                // 105 and 115. A sum that would overflow is held at kNever instead of wrapping
                // round to a cycle already passed.
                at = at > pru_core::kNever - step.delay ? pru_core::kNever : at + step.delay;
                if (step.uart)
                    schedule_text(at, step.text);
                else
                    schedule(at, step.pin, step.level, step.volts);
            }
        });
    }
}

void BoardPins::notify(const Pin& pin, uint64_t cycle, bool level)
{
    for (const Watch& watch : watches_) {
        // A rise watch needs the level high; one for neither change nor rise needs it low.
        if (watch.pin == pin && (watch.edge == Edge::change || (watch.edge == Edge::rise) == level))
            watch.callback(cycle, level);
    }
}

void BoardPins::apply_settings(const InputLevels& levels, bool all)
{
    for (const InputSetting& setting : levels.pins) {
        // With seen_write_ at 4, a setting of write 3 is skipped and one of write 5 applied.
        // seen_write_ moves only after the loop, so all settings are compared with the same old
        // number.
        if (all || setting.write > seen_write_)
            apply(setting.pin, setting.level, setting.volts, pruss_.clock());
    }
    seen_write_ = levels.write;
}

void BoardPins::start()
{
    // Settings go first, so a stimulus line for the same pin at the starting cycle has the last
    // word.
    take_new_settings();
    apply_due_stimulus();
}

bool BoardPins::take_new_settings()
{
    struct stat status {};
    if (::stat(input_levels_path(dir_).c_str(), &status) != 0)
        return false;  // nothing set, or removed: the levels stay as they are
    const FileId id{status.st_ino, status.st_size,
                    static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
    if (id == seen_file_)
        return false;
    // The initial size of -1 belongs to no real file, so it marks that none has been read yet.
    const bool first = seen_file_.size < 0;
    // Remembered before the file is read: if reading throws, the same file is not tried and
    // reported again at the next call.
    seen_file_ = id;
    try {
        const InputLevels levels = read_input_levels(dir_);
        // A file made anew (removed, then set again) starts its numbers again: all of it is new.
        const bool all = first || levels.write < seen_write_;
        if (!all && levels.write == seen_write_)
            return false;
        apply_settings(levels, all);
        return true;
    } catch (const BoardError& error) {
        std::fprintf(stderr, "pruss-sim run: input levels not taken: %s\n", error.what());
        return false;
    }
}

void BoardPins::run(uint64_t cycles)
{
    const uint64_t end = pruss_.clock() + cycles;
    // Takes what is due already, so that whatever is left lies after the clock. Each slice in the
    // loop is therefore longer than zero and `stop - clock` cannot wrap. From clock 0 for 1000
    // cycles, with inputs at 300 and 700, the slices are 300, 400 and 300.
    apply_due_stimulus();
    while (pruss_.clock() < end) {
        uint64_t stop = end;
        if (next_event_ < stimulus_.size() && stimulus_[next_event_].cycle < stop)
            stop = stimulus_[next_event_].cycle;
        if (!scheduled_.empty() && scheduled_.begin()->first < stop)
            stop = scheduled_.begin()->first;
        pruss_.run(stop - pruss_.clock());  // returns early at a level scheduled meanwhile
        record_uart_line(pruss_.clock());
        // A stop made by stop_for() must not end this loop, so it is told from others by finding
        // the clock among own_stops_. The next line drops those that have been passed.
        const bool ours = own_stops_.erase(pruss_.clock()) > 0;
        own_stops_.erase(own_stops_.begin(), own_stops_.upper_bound(pruss_.clock()));
        apply_due_stimulus();
        if (pruss_.stopped_early() && !ours)
            break;  // for whoever else stopped it
    }
    if (vcd_)
        vcd_->flush();
}

PinWords BoardPins::words() const
{
    PinWords words;
    words.cycle = pruss_.clock();
    for (unsigned n = 0; n < 2; ++n) {
        // Read from the core itself, as r30_ moves only when r30_changed() is called.
        words.r30[n] = pruss_.core(n).registers().reg(30);
        words.r31[n] = r31_[n];
    }
    for (unsigned m = 0; m < kGpioModules; ++m) {
        // Without a module its direction and output words keep PinWords' defaults; the input word
        // comes from gpio_in_ either way.
        if (gpio_[m]) {
            words.gpio_oe[m] = gpio_[m]->oe();
            words.gpio_out[m] = gpio_[m]->dataout();
        }
        words.gpio_in[m] = gpio_in_[m];
    }
    words.apwm = apwm_;
    for (unsigned n = 0; n < kAdcInputs; ++n)
        words.ain[n] = ain_[n];
    words.input_write = seen_write_;
    return words;
}

void BoardPins::publish() const
{
    write_pin_state(dir_, words());
    if (vcd_)
        vcd_->sync();
}

void BoardPins::finish()
{
    // Line changes up to the clock must reach the dump before it is closed; later ones stay queued
    // for save().
    record_uart_line(pruss_.clock());
    if (vcd_)
        vcd_->finish(pruss_.clock());
    publish();
}

void BoardPins::r30_changed(unsigned core, uint64_t cycle, uint32_t r30)
{
    // Going from 0101 to 0110 gives 0011, so bit 0 is reported as falling, then bit 1 as rising.
    // The loop clears the lowest set bit each time and does nothing when the value is unchanged.
    const uint32_t changed = r30 ^ r30_[core & 1];
    r30_[core & 1] = r30;
    for (uint32_t bits = changed; bits; bits &= bits - 1) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(bits));
        if (vcd_)
            vcd_->change(cycle, core & 1, bit, r30 >> bit & 1);
        if (!watches_.empty())
            notify(Pin{PinKind::r30, core & 1, bit}, cycle, r30 >> bit & 1);
    }
}

// Passes each call on as a change: unlike r30_changed(), it does not compare with an earlier
// level.
void BoardPins::gpio_changed(unsigned module, uint64_t cycle, unsigned pin, bool level)
{
    if (vcd_)
        vcd_->change(cycle, kGpioScope + module % kGpioModules, pin, level);
    notify(Pin{PinKind::gpio, module % kGpioModules, pin}, cycle, level);
}

void BoardPins::apwm_changed(uint64_t cycle, bool level)
{
    // Kept for words(), save() and the first level record_to() writes.
    apwm_ = level;
    if (vcd_)
        vcd_->change(cycle, kEcapScope, 0, level);
    notify(Pin{PinKind::apwm, 0, 0}, cycle, level);
}

}  // namespace pruss_sim
