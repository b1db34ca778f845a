// SPDX-License-Identifier: MIT
// The stimulus reader of pruss-sim run, lines of levels and `on` reactions alike. The input is
// the file's text. Only BoardError escapes, naming the stimulus and a line; what it takes is
// in time order, sets inputs only (or sends UART0 text), and reacts with at least a step.
#include "fuzz_support.h"
#include "stimulus.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    pruss_sim::Stimulus stimulus;
    try {
        stimulus = pruss_sim::parse_stimulus(in, "f.stim");
    } catch (const pruss_sim::BoardError& error) {
        if (std::string(error.what()).rfind("f.stim:", 0) != 0)
            pruss_fuzz::finding("a refused stimulus without its name and line");
        return 0;
    }
    for (size_t i = 0; i < stimulus.events.size(); ++i) {
        if (i > 0 && stimulus.events[i].cycle < stimulus.events[i - 1].cycle)
            pruss_fuzz::finding("events out of time order");
        // UART0 text has no pin of its own.
        if (!stimulus.events[i].uart && !pruss_sim::why_not_an_input(stimulus.events[i].pin).empty())
            pruss_fuzz::finding("an event that sets an output");
    }
    for (const pruss_sim::Reaction& reaction : stimulus.reactions) {
        if (reaction.steps.empty())
            pruss_fuzz::finding("a reaction without a step");
        for (const pruss_sim::ReactionStep& step : reaction.steps) {
            if (!step.uart && !pruss_sim::why_not_an_input(step.pin).empty())
                pruss_fuzz::finding("a reaction that sets an output");
        }
    }
    return 0;
}
