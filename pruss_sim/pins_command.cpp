// SPDX-License-Identifier: MIT
// `pruss-sim pins`: the board's pin levels, and input levels applied to them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "adc.h"
#include "board.h"
#include "board_state.h"
#include "commands.h"
#include "pins.h"
#include "pruss_intc.h"

namespace pruss_sim {
namespace {

// A running board takes a new setting within a chunk of its run; this is for a busy machine.
constexpr auto kTakePatience = std::chrono::seconds(5);

struct PinsOptions {
    std::string dir;
    std::vector<Pin> pins;
    std::vector<PinSetting> settings;
};

PinsOptions parse_pins_options(const Args& args)
{
    if (args.empty())
        throw UsageError("pins needs a board directory");
    PinsOptions options;
    options.dir = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        std::string why;
        if (args[i] == "--set") {
            if (i + 1 >= args.size())
                throw UsageError("--set needs PIN=0 or PIN=1 (PIN=1.2V for adc.ainN)");
            const auto setting = parse_assignment(args[++i], why);
            if (!setting)
                throw UsageError(why);
            options.settings.push_back(*setting);
        } else if (!args[i].empty() && args[i][0] == '-') {
            throw UsageError("unknown option '" + args[i] + "' for pins");
        } else {
            const std::optional<Pin> pin = parse_pin(args[i], why);
            if (!pin)
                throw UsageError(why);
            options.pins.push_back(*pin);
        }
    }
    return options;
}

// The pins now: what a running board last published; without one, the outputs as the last
// run left them and the inputs as the next run starts with them: the levels that run kept in
// board.state (all 0 without it: the next run starts from reset), then every level of pins.in.
PinWords current_words(const Board& board, bool running)
{
    PinWords words = read_pin_state(board.dir()).value_or(PinWords{});
    if (running)
        return words;
    const InputLevels levels = read_input_levels(board.dir());
    std::error_code error;
    if (!std::filesystem::exists(board_state_path(board), error)) {
        for (unsigned n = 0; n < 2; ++n)
            words.r31[n] = 0;
        for (unsigned m = 0; m < kGpioModules; ++m)
            words.gpio_in[m] = 0;
        for (double& volts : words.ain)
            volts = 0;
    }
    for (const InputSetting& setting : levels.pins) {
        if (setting.pin.kind == PinKind::ain) {
            words.ain[setting.pin.bit % kAdcInputs] = setting.volts;
            continue;
        }
        uint32_t& word = setting.pin.kind == PinKind::r31 ? words.r31[setting.pin.unit] : words.gpio_in[setting.pin.unit];
        word = (word & ~(1u << setting.pin.bit)) | static_cast<uint32_t>(setting.level) << setting.pin.bit;
    }
    return words;
}

// R31 bits 31 and 30: the interrupt controller's host 1 and host 0 lines, from the board.
uint32_t host_bits(const Board& board)
{
    if (board.intc_offset() + PRUSS_INTC_SIZE > board.window_size())
        return 0;
    std::vector<uint32_t> intc = board.read_words(board.intc_offset(), PRUSS_INTC_SIZE / 4);
    return static_cast<uint32_t>(pruss_intc_host_asserted(intc.data(), 1)) << 31 |
           static_cast<uint32_t>(pruss_intc_host_asserted(intc.data(), 0)) << 30;
}

// `words` are the GPIO modules as the running board has them, or as the next run continues
// with them (`saved`: from board.state).
void refuse_outputs(const PinsOptions& options, const PinWords& words, bool saved)
{
    for (const PinSetting& setting : options.settings) {
        const Pin& pin = setting.pin;
        if (pin.kind == PinKind::gpio && !(words.gpio_oe[pin.unit] >> pin.bit & 1))
            throw UsageError(pin_name(pin) + " is configured as an output (GPIO" + std::to_string(pin.unit) +
                             " OE bit " + std::to_string(pin.bit) + " is 0" +
                             (saved ? " in the board state the next run continues from" : "") +
                             "): the firmware drives it, only an input takes a level");
    }
}

// False when the run is there but has not taken them (stopped, SIGSTOP): the levels are in the
// file, for the run if it goes on and for the next, but not on the pins now.
bool wait_until_taken(const Board& board, uint64_t write)
{
    const auto deadline = std::chrono::steady_clock::now() + kTakePatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<PinWords> words = read_pin_state(board.dir());
        if (words && words->input_write >= write)
            return true;
        if (!read_run_status(board))
            return true;  // the run ended: the next one starts with the levels
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "pruss-sim pins: the running board has not taken the levels within 5 s (is the run "
                         "stopped?); they stay in pins.in for it and for the next run\n");
    return false;
}

void print_words(const PinWords& words)
{
    for (unsigned n = 0; n < 2; ++n)
        std::printf("pru%u r30 0x%08x r31 0x%08x\n", n, words.r30[n], words.r31[n]);
    for (unsigned m = 0; m < kGpioModules; ++m)
        std::printf("gpio%u pins 0x%08x oe 0x%08x\n", m, words.gpio_level(m), words.gpio_oe[m]);
    std::printf("ecap0 apwm %d\n", words.apwm ? 1 : 0);
    for (unsigned n = 0; n < kAdcInputs; ++n)
        std::printf("adc ain%u %s code %u\n", n, format_volts(words.ain[n]).c_str(),
                    pru_periph::Adc::code_of(words.ain[n]));
}

}  // namespace

int run_pins(const Args& args)
{
    const PinsOptions options = parse_pins_options(args);
    const Board board(options.dir);
    const bool running = read_run_status(board).has_value();
    if (!options.settings.empty()) {
        // A stopped board's next run continues from board.state, its GPIO outputs still
        // outputs; without that file it starts from reset, every pin an input.
        std::error_code error;
        const bool saved = !running && std::filesystem::exists(board_state_path(board), error);
        if (running || saved)
            refuse_outputs(options, current_words(board, running), saved);
        const uint64_t write = write_input_levels(board.dir(), options.settings);
        if (running && !wait_until_taken(board, write))
            return 1;
    }
    if (options.pins.empty() && !options.settings.empty())
        return 0;
    PinWords words = current_words(board, running);
    const uint32_t hosts = host_bits(board);
    for (unsigned n = 0; n < 2; ++n)
        words.r31[n] = (words.r31[n] & kGpiMask) | hosts;
    if (options.pins.empty())
        print_words(words);
    for (const Pin& pin : options.pins) {
        if (pin.kind == PinKind::ain)
            std::printf("%s %s code %u\n", pin_name(pin).c_str(), format_volts(words.ain[pin.bit]).c_str(),
                        pru_periph::Adc::code_of(words.ain[pin.bit]));
        else
            std::printf("%s %d\n", pin_name(pin).c_str(), words.level(pin) ? 1 : 0);
    }
    return 0;
}

}  // namespace pruss_sim
