/* SPDX-License-Identifier: MIT */
// A stimulus: input levels to apply at given cycles of a run, for repeatable input tests.
// One change a line, `CYCLE PIN VALUE` (cycle of the 200 MHz clock from the run's start,
// decimal; an input pin; 0 or 1, or volts such as 1.2V or 900mV for adc.ainN), or
// `CYCLE uart0 "TEXT"`: characters arriving on UART0's RX pin from that cycle (escapes \n,
// \r, \t, \\, \", \xHH). `#` outside quotes starts a comment; blank lines are ignored.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "pins.h"

namespace pruss_sim {

struct StimulusEvent {
    uint64_t cycle = 0;
    Pin pin;
    bool level = false;
    double volts = 0;  // adc.ainN
    bool uart = false; // characters for UART0 instead of a pin level
    std::string text = {};
};

// The events in time order (lines of one cycle in file order). A bad line is a BoardError
// "NAME:LINE: why".
std::vector<StimulusEvent> parse_stimulus(std::istream& in, const std::string& name);
std::vector<StimulusEvent> read_stimulus(const std::string& path);
// Text with the stimulus' escapes (\n \r \t \\ \" \xHH) resolved, or nullopt with the reason.
std::optional<std::string> unescape_text(const std::string& text, std::string& why);

}  // namespace pruss_sim
