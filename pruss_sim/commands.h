/* SPDX-License-Identifier: MIT */
// The subcommands of pruss-sim. Each takes the words after its name and returns the
// exit status; usage mistakes throw UsageError, board failures pruss_sim::BoardError.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"

namespace pruss_sim {

using Args = std::vector<std::string>;

struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& message) : std::runtime_error(with_nuls_shown(message)) {}
};

struct Command {
    const char* name;
    const char* synopsis;  // arguments, for --help
    const char* summary;
    int (*run)(const Args& args);
};

// Runs the command named by args[0] (pruss-sim's command line without the program name) and
// returns the exit status: 0, 1 when the board fails, 2 for a usage mistake, 3 when run saw a
// program error. Never throws.
int dispatch(const Args& args);

// "0x..." or decimal, at most 32 bits; throws UsageError naming `what`.
uint32_t parse_u32(const std::string& text, const std::string& what);

// The word after option args[i], moving i to it; throws UsageError when there is none.
const std::string& option_value(const Args& args, size_t& i);

// What a command that goes on until stopped (run, leds --watch, uart --watch) polls: set by
// the signals it catches, or by run itself, so that it ends in order.
extern volatile std::sig_atomic_t stop_requested;
void request_stop(int signal);
// leds --watch and uart --watch: SIGINT and SIGTERM set stop_requested (no SA_RESTART).
void stop_on_interrupt();

int run_create(const Args& args);
int run_read(const Args& args);
int run_write(const Args& args);
int run_show(const Args& args);
int run_run(const Args& args);       // run.cpp
int run_disasm(const Args& args);    // run.cpp
int run_leds(const Args& args);      // leds.cpp
int run_pins(const Args& args);      // pins_command.cpp
int run_load(const Args& args);      // core_commands.cpp
int run_start(const Args& args);     // core_commands.cpp
int run_halt(const Args& args);      // core_commands.cpp
int run_uart(const Args& args);      // uart.cpp
int run_devmem(const Args& args);    // core_commands.cpp

// The DDR pool's address as the host library reads it (sysfs map1/addr), if the board has one.
class Board;
std::optional<uint32_t> ddr_address(const Board& board);  // run.cpp

}  // namespace pruss_sim
