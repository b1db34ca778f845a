// SPDX-License-Identifier: MIT
// `pruss-sim leds`: the colours a chain of WS2812 LEDs on one of PRU1's pins would show, from
// the pin log that `pruss-sim run` keeps in the board.
#include "board.h"
#include "commands.h"
#include "led_view.h"
#include "pin_log.h"
#include "ws2812.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Decodes the newest LED frame from PRU1's pin log and prints it once, also saves it as a picture,
// or keeps following it until a signal arrives. Both modes go through the same decoding step,
// which reads the log file afresh, picks out one pin's trace and looks for the last frame in it. A
// frame that cannot be decoded comes back as a reason text, while an unreadable log throws: the
// single run lets that exception out, and watching shows it and tries again.
constexpr unsigned kLedPru = 1;
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

struct LedsOptions {
    std::string board_root;
    unsigned pin = pruss_sim::kDefaultLedPin;
    bool watch = false;
    std::string png;
};

LedsOptions parse_options(const pruss_sim::Args& args)
{
    LedsOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        auto value = [&]() -> const std::string& { return pruss_sim::option_value(args, i); };
        if (option == "--pin") {
            options.pin = pruss_sim::parse_u32(value(), "pin");
            if (options.pin > 31)
                throw pruss_sim::UsageError("pin " + args[i] + " is not an R30 bit (0 to 31)");
        } else if (option == "--watch") {
            options.watch = true;
        } else if (option == "--png") {
            options.png = value();
            if (options.png.empty())
                throw pruss_sim::UsageError("--png needs a file name");
        } else if (options.board_root.empty() && !option.empty() && option[0] != '-') {
            options.board_root = option;
        } else {
            throw pruss_sim::UsageError("unexpected argument '" + option + "'");
        }
    }
    if (options.board_root.empty())
        throw pruss_sim::UsageError("leds needs a board directory");
    if (options.watch && !options.png.empty())
        throw pruss_sim::UsageError("--png takes one picture; leave out --watch");
    return options;
}

// A frame cut inside an LED is what a halt of the core leaves (the strip latches what it got);
// while the core still runs, the firmware sent it so: a fault.
ws2812::Decoded decode(const pruss_sim::Board& board, const std::string& log, unsigned pin, std::string& note)
{
    ws2812::Decoded decoded = ws2812::last_frame(pruss_sim::pin_trace(pruss_sim::read_pin_log(log), pin));
    note.clear();
    if (decoded.problem == ws2812::Problem::cut_short && !board.pru(kLedPru).running) {
        note = "R30 bit " + std::to_string(pin) + ": the last frame was cut by PRU" + std::to_string(kLedPru) +
               "'s halt inside LED " + std::to_string(decoded.led) + ": LEDs before it show that frame, the " +
               "others keep the one before";
        decoded.problem = ws2812::Problem::none;
    }
    if (decoded.problem == ws2812::Problem::cut_short)
        decoded.problem = ws2812::Problem::out_of_tolerance;
    if (decoded.problem != ws2812::Problem::none)
        decoded.reason = "R30 bit " + std::to_string(pin) + ": " + decoded.reason;
    if (decoded.problem == ws2812::Problem::no_frame)
        decoded.reason += " (is LED firmware running on PRU1, started by pru-runner, while "
                          "`pruss-sim run` runs the board?)";
    return decoded;
}

// Until SIGINT or SIGTERM: on a terminal one line redrawn in place, otherwise a line for each
// change, so a script sees every new frame and nothing twice.
int watch(const pruss_sim::Board& board, const std::string& log, unsigned pin)
{
    pruss_sim::stop_on_interrupt();
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    std::string shown;
    while (!pruss_sim::stop_requested) {
        std::string line;
        std::string problem;
        try {
            std::string note;
            const ws2812::Decoded decoded = decode(board, log, pin, note);
            if (decoded.problem == ws2812::Problem::none)
                line = terminal ? pruss_sim::terminal_row(decoded.leds) : pruss_sim::hex_line(decoded.leds);
            else
                problem = decoded.reason;
        } catch (const pruss_sim::BoardError& error) {
            problem = error.what();  // no log yet: `run` may not have started
        }
        const std::string now = line.empty() ? problem : line;
        if (now != shown) {
            if (terminal)
                std::printf("\r\x1b[K%s", now.c_str());
            else if (!line.empty())
                std::printf("%s\n", line.c_str());
            else
                std::fprintf(stderr, "pruss-sim leds: %s\n", problem.c_str());
            std::fflush(stdout);
            shown = now;
        }
        std::this_thread::sleep_for(kWatchInterval);
    }
    if (terminal)
        std::printf("\n");
    return 0;
}

}  // namespace

namespace pruss_sim {

int run_leds(const Args& args)
{
    const LedsOptions options = parse_options(args);
    const Board board(options.board_root);
    const std::string log = pin_log_path(board.dir(), kLedPru);
    if (options.watch)
        return watch(board, log, options.pin);

    std::string note;
    const ws2812::Decoded decoded = decode(board, log, options.pin, note);
    if (decoded.problem != ws2812::Problem::none) {
        std::fprintf(stderr, "pruss-sim leds: %s\n", decoded.reason.c_str());
        return 1;
    }
    if (!note.empty())
        std::fprintf(stderr, "pruss-sim leds: %s\n", note.c_str());
    if (!options.png.empty())
        write_ring_png(options.png, decoded.leds);
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    std::printf("%s\n", (terminal ? terminal_row(decoded.leds) : hex_line(decoded.leds)).c_str());
    return 0;
}

}  // namespace pruss_sim
