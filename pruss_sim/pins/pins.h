/* SPDX-License-Identifier: MIT */
// The pins of the simulated board: their names, the input levels a user applies to them
// (kept in the board, so that a running board takes them at once), and the pin words a
// running board publishes for `pruss-sim pins`.
//
// Names: pru0.r30.N, pru0.r31.N, pru1.r30.N, pru1.r31.N (N 0..31), gpioM.N (M 0..3, N 0..31),
// ecap0.apwm, adc.ainN (N 0..7). Inputs are R31 bits 0..29 of either core, GPIO pins and the
// ADC's analog inputs (levels in volts, 0 to 1.8 V); R30 and the APWM output are driven by
// the board, R31 bits 30 and 31 by the interrupt controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pruss_sim {

enum class PinKind { r30, r31, gpio, apwm, ain };

struct Pin {
    PinKind kind = PinKind::r30;
    unsigned unit = 0;  // the core (r30, r31) or the GPIO module; 0 for the APWM output and the ADC
    unsigned bit = 0;   // 0..31; 0 for the APWM output; the ADC's input 0..7

    bool operator==(const Pin& other) const
    {
        return kind == other.kind && unit == other.unit && bit == other.bit;
    }
    bool operator!=(const Pin& other) const { return !(*this == other); }
};

constexpr unsigned kGpioModules = 4;
constexpr unsigned kGpiInputs = 30;  // R31 bits 0..29 are inputs
constexpr uint32_t kGpiMask = (1u << kGpiInputs) - 1;
constexpr unsigned kAdcInputs = 8;

// A level for an input: 0 or 1, or volts for an analog input.
struct PinSetting {
    Pin pin;
    bool level = false;
    double volts = 0;
};

// The pin `text` names, or nullopt with the reason in `why`.
std::optional<Pin> parse_pin(const std::string& text, std::string& why);
std::string pin_name(const Pin& pin);
// Empty when a level can be applied to the pin; otherwise why it cannot.
std::string why_not_an_input(const Pin& pin);
// Why `on PIN` cannot react to the pin (empty when it can): an analog input's level never
// rises or falls as a bit does, and the host interrupt lines (R31 bits 30, 31) are the
// interrupt controller's, whose changes are not watched as a pin's.
std::string why_no_edges(const Pin& pin);
// "pru0.r31.3=1", "adc.ain3=1.2V": the pin and the level, or nullopt with the reason in `why`.
std::optional<PinSetting> parse_assignment(const std::string& text, std::string& why);
// An analog input's level for `pin`: "1.2V", "900mV", 0 to 1.8 V; nullopt with the reason in
// `why` when it is no level or out of range.
std::optional<double> parse_volts(const std::string& text, const Pin& pin, std::string& why);
// "1.2V": the shortest text that reads back as the same volts.
std::string format_volts(double volts);

// Every pin word of the board at one cycle.
struct PinWords {
    uint64_t cycle = 0;
    uint32_t r30[2] = {};
    uint32_t r31[2] = {};  // the input bits 0..29 (30 and 31 are the INTC's host lines)
    uint32_t gpio_oe[kGpioModules] = {~0u, ~0u, ~0u, ~0u};  // 1: input, as after a reset
    uint32_t gpio_out[kGpioModules] = {};
    uint32_t gpio_in[kGpioModules] = {};  // the levels applied from outside
    bool apwm = false;
    double ain[kAdcInputs] = {};  // volts
    uint64_t input_write = 0;  // the latest `pins --set` write taken (see InputLevels)

    // What each pin of a module is at: driven by DATAOUT when an output, applied when an input.
    uint32_t gpio_level(unsigned module) const
    {
        return (gpio_oe[module] & gpio_in[module]) | (~gpio_oe[module] & gpio_out[module]);
    }
    bool level(const Pin& pin) const;
};

// The input levels set with `pruss-sim pins --set`, in DIR/pins.in. Each write has a number,
// one more than the last; each pin keeps the number of the write that last set it, so that a
// running board applies exactly the settings it has not seen yet, whatever else drove the pin
// meanwhile (a stimulus).
struct InputSetting {
    Pin pin;
    bool level = false;
    uint64_t write = 0;
    double volts = 0;  // an analog input's
};

struct InputLevels {
    uint64_t write = 0;  // the latest write; 0 when nothing was ever set
    std::vector<InputSetting> pins;
};

std::string input_levels_path(const std::string& board_dir);
// The file's text, or nullopt with the reason in `why` when it is damaged.
std::optional<InputLevels> parse_input_levels(const std::string& text, std::string& why);
std::string format_input_levels(const InputLevels& levels);
// Nothing set when the file is missing; BoardError when it is damaged or unreadable.
InputLevels read_input_levels(const std::string& board_dir);
// Applies `settings` as one new write (under a lock, so that two at once both count), puts
// the file in place whole and returns the write's number.
uint64_t write_input_levels(const std::string& board_dir, const std::vector<PinSetting>& settings);

// The pin words a running board last published (DIR/pins.state), replaced whole each time.
std::string pin_state_path(const std::string& board_dir);
std::string format_pin_words(const PinWords& words);
std::optional<PinWords> parse_pin_words(const std::string& text);
void write_pin_state(const std::string& board_dir, const PinWords& words);
// nullopt when missing or damaged.
std::optional<PinWords> read_pin_state(const std::string& board_dir);

}  // namespace pruss_sim
