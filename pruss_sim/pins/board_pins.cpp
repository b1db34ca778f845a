// SPDX-License-Identifier: MIT
#include "board_pins.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "board.h"

namespace pruss_sim {
namespace {

constexpr unsigned kGpioScope = 2;  // after pru0 and pru1
constexpr unsigned kEcapScope = kGpioScope + kGpioModules;
constexpr unsigned kR31Wire = 32;   // a core's r31_N after its r30_0..31

}  // namespace

BoardPins::BoardPins(pru_core::Pruss& pruss, std::string board_dir) : pruss_(pruss), dir_(std::move(board_dir))
{
    for (unsigned n = 0; n < 2; ++n)
        r30_[n] = pruss_.core(n).registers().reg(30);
}

void BoardPins::attach(pru_periph::Peripherals& peripherals)
{
    for (unsigned m = 0; m < kGpioModules; ++m)
        attach_gpio(peripherals.gpio(m));
    peripherals.ecap().set_pin_sink([this](uint64_t cycle, unsigned, bool level) { apwm_changed(cycle, level); });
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
    for (unsigned n = 0; n < 2; ++n) {
        for (unsigned bit = 0; bit < 32; ++bit)
            vcd.change(pruss_.clock(), n, bit, r30_[n] >> bit & 1);
    }
}

void BoardPins::set_stimulus(std::vector<StimulusEvent> events)
{
    stimulus_ = std::move(events);
    next_event_ = 0;
}

std::vector<VcdScope> BoardPins::vcd_scopes()
{
    std::vector<VcdScope> scopes;
    for (unsigned n = 0; n < 2; ++n) {
        VcdScope core{"pru" + std::to_string(n), {}};
        for (unsigned bit = 0; bit < 32; ++bit)
            core.wires.push_back("r30_" + std::to_string(bit));
        for (unsigned bit = 0; bit < kGpiInputs; ++bit)
            core.wires.push_back("r31_" + std::to_string(bit));
        scopes.push_back(core);
    }
    for (unsigned m = 0; m < kGpioModules; ++m) {
        VcdScope module{"gpio" + std::to_string(m), {}};
        for (unsigned bit = 0; bit < 32; ++bit)
            module.wires.push_back("pin" + std::to_string(bit));
        scopes.push_back(module);
    }
    scopes.push_back({"ecap0", {"apwm"}});
    return scopes;
}

void BoardPins::apply(const Pin& pin, bool level, uint64_t cycle)
{
    const uint32_t bit = 1u << pin.bit;
    if (pin.kind == PinKind::r31) {
        r31_[pin.unit] = level ? r31_[pin.unit] | bit : r31_[pin.unit] & ~bit;
        pruss_.core(pin.unit).set_gpi(r31_[pin.unit]);
        if (vcd_)
            vcd_->change(cycle, pin.unit, kR31Wire + pin.bit, level);
    } else if (pin.kind == PinKind::gpio) {
        gpio_in_[pin.unit] = level ? gpio_in_[pin.unit] | bit : gpio_in_[pin.unit] & ~bit;
        // The module reports what the pin does with it: an input shows it, an output its DATAOUT.
        if (gpio_[pin.unit])
            gpio_[pin.unit]->set_input(pin.bit, level, cycle);
        else if (vcd_)
            vcd_->change(cycle, kGpioScope + pin.unit, pin.bit, level);
    }
}

void BoardPins::set_input(const Pin& pin, bool level)
{
    const std::string why = why_not_an_input(pin);
    if (!why.empty())
        throw std::invalid_argument(why);
    apply(pin, level, pruss_.clock());
}

void BoardPins::apply_due_stimulus()
{
    const uint64_t now = pruss_.clock();
    for (; next_event_ < stimulus_.size() && stimulus_[next_event_].cycle <= now; ++next_event_)
        apply(stimulus_[next_event_].pin, stimulus_[next_event_].level, now);
}

void BoardPins::apply_settings(const InputLevels& levels, bool all)
{
    for (const InputSetting& setting : levels.pins) {
        if (all || setting.write > seen_write_)
            apply(setting.pin, setting.level, pruss_.clock());
    }
    seen_write_ = levels.write;
}

void BoardPins::start()
{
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
    const bool first = seen_file_.size < 0;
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
    apply_due_stimulus();
    while (pruss_.clock() < end) {
        uint64_t stop = end;
        if (next_event_ < stimulus_.size() && stimulus_[next_event_].cycle < stop)
            stop = stimulus_[next_event_].cycle;
        pruss_.run(stop - pruss_.clock());
        apply_due_stimulus();
        if (pruss_.stopped_early())
            break;  // for whoever stopped it
    }
    if (vcd_)
        vcd_->flush();
}

PinWords BoardPins::words() const
{
    PinWords words;
    words.cycle = pruss_.clock();
    for (unsigned n = 0; n < 2; ++n) {
        words.r30[n] = pruss_.core(n).registers().reg(30);
        words.r31[n] = r31_[n];
    }
    for (unsigned m = 0; m < kGpioModules; ++m) {
        if (gpio_[m]) {
            words.gpio_oe[m] = gpio_[m]->oe();
            words.gpio_out[m] = gpio_[m]->dataout();
        }
        words.gpio_in[m] = gpio_in_[m];
    }
    words.apwm = apwm_;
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
    if (vcd_)
        vcd_->finish(pruss_.clock());
    publish();
}

void BoardPins::r30_changed(unsigned core, uint64_t cycle, uint32_t r30)
{
    const uint32_t changed = r30 ^ r30_[core & 1];
    r30_[core & 1] = r30;
    if (!vcd_)
        return;
    for (uint32_t bits = changed; bits; bits &= bits - 1) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(bits));
        vcd_->change(cycle, core & 1, bit, r30 >> bit & 1);
    }
}

void BoardPins::gpio_changed(unsigned module, uint64_t cycle, unsigned pin, bool level)
{
    if (vcd_)
        vcd_->change(cycle, kGpioScope + module % kGpioModules, pin, level);
}

void BoardPins::apwm_changed(uint64_t cycle, bool level)
{
    apwm_ = level;
    if (vcd_)
        vcd_->change(cycle, kEcapScope, 0, level);
}

}  // namespace pruss_sim
