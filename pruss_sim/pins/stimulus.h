/* SPDX-License-Identifier: MIT */
// A stimulus: input levels to apply at given cycles of a run, for repeatable input tests, and
// inputs that react to the board's pins. One change a line, `CYCLE PIN VALUE` (cycle of the
// 200 MHz clock from the run's start, decimal; an input pin; 0 or 1, or volts such as 1.2V or
// 900mV for adc.ainN), `CYCLE uart0 "TEXT"` (characters arriving on UART0's RX pin from that
// cycle; escapes \n \r \t \\ \" \xHH), or a reaction,
// `on PIN rise|fall|change: DELAY PIN VALUE[, DELAY PIN VALUE]...`: each time PIN (any pin)
// changes so, each input PIN takes its VALUE DELAY after the step before it (the first after
// the edge, at least one cycle); a step `DELAY uart0 "TEXT"` sends text to UART0 instead. A DELAY is a number of cycles, or a decimal number with a unit
// (ns, us, ms, s) rounded to the nearest cycle. `#` outside double quotes starts a comment; blank
// lines are ignored.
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

enum class Edge { rise, fall, change };

struct ReactionStep {
    uint64_t delay = 0;  // cycles after the step before (the first: after the edge)
    Pin pin;             // an input
    bool level = false;
    double volts = 0;    // adc.ainN
    bool uart = false;   // text for UART0 instead of a level
    std::string text = {};
};

struct Reaction {
    Pin pin;  // watched: any pin
    Edge edge = Edge::rise;
    std::vector<ReactionStep> steps;
};

struct Stimulus {
    std::vector<StimulusEvent> events;  // in time order (lines of one cycle in file order)
    std::vector<Reaction> reactions;    // in file order
};

// A bad line is a BoardError "NAME:LINE: why".
Stimulus parse_stimulus(std::istream& in, const std::string& name);
Stimulus read_stimulus(const std::string& path);
// "1500", "10us", "2.5ms": cycles of the 200 MHz clock, or nullopt with the reason in `why`.
std::optional<uint64_t> parse_delay(const std::string& text, std::string& why);
// Text with the stimulus' escapes (\n \r \t \\ \" \xHH) resolved, or nullopt with the reason.
std::optional<std::string> unescape_text(const std::string& text, std::string& why);

}  // namespace pruss_sim
