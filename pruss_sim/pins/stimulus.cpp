// SPDX-License-Identifier: MIT
#include "stimulus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board.h"

namespace pruss_sim {
namespace {

// Decimal digits only: "010" is ten, as a reader of the file would take it.
bool parse_cycle(const std::string& text, uint64_t& cycle)
{
    if (text.empty() || text.size() > 19)
        return false;
    cycle = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        cycle = cycle * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

constexpr size_t kMaxLine = 4096;

// A line without its end; false at the end of the input. A line longer than kMaxLine (a file
// that is not a stimulus, /dev/zero) is an error rather than a string without end.
bool read_line(std::istream& in, std::string& line, const std::string& at)
{
    line.clear();
    std::istream::int_type c;
    while ((c = in.get()) != std::istream::traits_type::eof()) {
        if (c == '\n')
            return true;
        if (line.size() == kMaxLine)
            throw BoardError(at + "longer than " + std::to_string(kMaxLine) + " characters: not a stimulus");
        line += static_cast<char>(c);
    }
    return !line.empty();
}

}  // namespace

std::vector<StimulusEvent> parse_stimulus(std::istream& in, const std::string& name)
{
    std::vector<StimulusEvent> events;
    std::string line;
    unsigned number = 0;
    for (;;) {
        ++number;
        const std::string at = name + ":" + std::to_string(number) + ": ";
        if (!read_line(in, line, at))
            break;
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.resize(comment);
        std::istringstream words(line);
        std::string cycle_text, pin_text, value, extra;
        if (!(words >> cycle_text))
            continue;
        words >> pin_text >> value >> extra;
        if (value.empty() || !extra.empty())
            throw BoardError(at + "expected CYCLE PIN VALUE, e.g. '2000 pru0.r31.3 1'");
        StimulusEvent event;
        if (!parse_cycle(cycle_text, event.cycle))
            throw BoardError(at + "cycle '" + cycle_text + "' is not a decimal number of cycles");
        std::string why;
        const std::optional<Pin> pin = parse_pin(pin_text, why);
        if (!pin)
            throw BoardError(at + why);
        why = why_not_an_input(*pin);
        if (!why.empty())
            throw BoardError(at + why);
        if (value != "0" && value != "1")
            throw BoardError(at + "value '" + value + "' is neither 0 nor 1");
        event.pin = *pin;
        event.level = value == "1";
        events.push_back(event);
    }
    if (in.bad())
        throw BoardError("cannot read " + name);
    std::stable_sort(events.begin(), events.end(),
                     [](const StimulusEvent& a, const StimulusEvent& b) { return a.cycle < b.cycle; });
    return events;
}

std::vector<StimulusEvent> read_stimulus(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw BoardError("cannot open the stimulus " + path + ": " + std::strerror(errno));
    return parse_stimulus(in, path);
}

}  // namespace pruss_sim
