/* SPDX-License-Identifier: MIT */
// A stimulus: input levels to apply at given cycles of a run, for repeatable input tests.
// One change a line, `CYCLE PIN VALUE` (cycle of the 200 MHz clock from the run's start,
// decimal; an input pin; 0 or 1); `#` starts a comment; blank lines are ignored.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "pins.h"

namespace pruss_sim {

struct StimulusEvent {
    uint64_t cycle = 0;
    Pin pin;
    bool level = false;
};

// The events in time order (lines of one cycle in file order). A bad line is a BoardError
// "NAME:LINE: why".
std::vector<StimulusEvent> parse_stimulus(std::istream& in, const std::string& name);
std::vector<StimulusEvent> read_stimulus(const std::string& path);

}  // namespace pruss_sim
