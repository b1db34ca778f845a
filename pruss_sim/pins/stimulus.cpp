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

// The line without its comment: from a '#' outside double quotes.
std::string without_comment(const std::string& line)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == '#' && !quoted) {
            return line.substr(0, i);
        }
    }
    return line;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `"TEXT"` with its escapes, and nothing after it but blanks.
std::string quoted_text(const std::string& rest, const std::string& at)
{
    const size_t open = rest.find_first_not_of(" \t");
    if (open == std::string::npos || rest[open] != '"')
        throw BoardError(at + "uart0 takes text in double quotes, e.g. '1000 uart0 \"hello\\n\"'");
    size_t close = open + 1;
    while (close < rest.size() && rest[close] != '"')
        close += rest[close] == '\\' ? 2 : 1;
    if (close >= rest.size())
        throw BoardError(at + "the text has no closing double quote");
    if (rest.find_first_not_of(" \t", close + 1) != std::string::npos)
        throw BoardError(at + "nothing may follow the closing double quote");
    std::string why;
    const std::optional<std::string> text = unescape_text(rest.substr(open + 1, close - open - 1), why);
    if (!text)
        throw BoardError(at + why);
    return *text;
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
        line = without_comment(line);
        std::istringstream words(line);
        std::string cycle_text, pin_text, value, extra;
        if (!(words >> cycle_text))
            continue;
        words >> pin_text;
        StimulusEvent event;
        if (pin_text == "uart0") {
            if (!parse_cycle(cycle_text, event.cycle))
                throw BoardError(at + "cycle '" + cycle_text + "' is not a decimal number of cycles");
            std::string rest;
            std::getline(words, rest);
            event.uart = true;
            event.text = quoted_text(rest, at);
            events.push_back(event);
            continue;
        }
        words >> value >> extra;
        if (value.empty() || !extra.empty())
            throw BoardError(at + "expected CYCLE PIN VALUE, e.g. '2000 pru0.r31.3 1'");
        if (!parse_cycle(cycle_text, event.cycle))
            throw BoardError(at + "cycle '" + cycle_text + "' is not a decimal number of cycles");
        std::string why;
        const std::optional<Pin> pin = parse_pin(pin_text, why);
        if (!pin)
            throw BoardError(at + why);
        why = why_not_an_input(*pin);
        if (!why.empty())
            throw BoardError(at + why);
        event.pin = *pin;
        if (pin->kind == PinKind::ain) {
            const std::optional<double> volts = parse_volts(value, *pin, why);
            if (!volts)
                throw BoardError(at + why);
            event.volts = *volts;
        } else if (value != "0" && value != "1") {
            throw BoardError(at + "value '" + value + "' is neither 0 nor 1");
        }
        event.level = value == "1";
        events.push_back(event);
    }
    if (in.bad())
        throw BoardError("cannot read " + name);
    std::stable_sort(events.begin(), events.end(),
                     [](const StimulusEvent& a, const StimulusEvent& b) { return a.cycle < b.cycle; });
    return events;
}

std::optional<std::string> unescape_text(const std::string& text, std::string& why)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            why = "a backslash ends the text (write \\\\ for one)";
            return std::nullopt;
        }
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                why = "\\x takes two hexadecimal digits";
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            why = "unknown escape '\\" + std::string(1, text[i]) + "' (\\n \\r \\t \\\\ \\\" \\xHH)";
            return std::nullopt;
        }
    }
    return out;
}

std::vector<StimulusEvent> read_stimulus(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw BoardError("cannot open the stimulus " + path + ": " + std::strerror(errno));
    return parse_stimulus(in, path);
}

}  // namespace pruss_sim
