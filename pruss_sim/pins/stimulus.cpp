// SPDX-License-Identifier: MIT
#include "stimulus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "input_file.h"

#include "board.h"

namespace pruss_sim {
namespace {

// Far beyond any run (1460 years of the 200 MHz clock), and far from the clock's wrap.
constexpr uint64_t kLastCycle = (uint64_t{1} << 63) - 1;

// Decimal digits only: "010" is ten, as a reader of the file would take it. Empty when it is a
// cycle, else why not.
std::string parse_cycle(const std::string& text, uint64_t& cycle)
{
    const std::string quoted = "cycle '" + text + "' ";
    if (text.empty())
        return quoted + "is not a decimal number of cycles";
    // On failure `cycle` may hold the digits read so far, so a caller has to look at the returned
    // text first.
    cycle = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return quoted + "is not a decimal number of cycles";
        // Tested before multiplying, so that the sum cannot wrap. For a digit 7 the bound is
        // 922337203685477580, which then gives exactly kLastCycle, 9223372036854775807; for an 8
        // the bound is one lower and the same start is refused.
        if (cycle > (kLastCycle - static_cast<uint64_t>(c - '0')) / 10)
            return quoted + "is too large (at most " + std::to_string(kLastCycle) + ")";
        cycle = cycle * 10 + static_cast<uint64_t>(c - '0');
    }
    return "";
}

// A line of exactly this length is still taken; one more character before the newline is refused.
constexpr size_t kMaxLine = 4096;

// A line without its end; false at the end of the input. A line longer than kMaxLine (a file
// that is not a stimulus, /dev/zero) is an error rather than a string without end.
bool read_line(std::istream& in, std::string& line, const std::string& at)
{
    line.clear();
    // Kept as int_type and not char, so that a byte of 0xFF is not mistaken for the end of the
    // input.
    std::istream::int_type c;
    while ((c = in.get()) != std::istream::traits_type::eof()) {
        if (c == '\n')
            return true;
        if (line.size() == kMaxLine)
            throw BoardError(at + "longer than " + std::to_string(kMaxLine) + " characters: not a stimulus");
        line += static_cast<char>(c);
    }
    // A last line without a newline still counts. An empty line elsewhere has returned true above,
    // so false means that nothing is left.
    return !line.empty();
}

// The line without its comment: from a '#' outside double quotes.
std::string without_comment(const std::string& line)
{
    // Follows the quoting that quoted_text reads: inside quotes a backslash takes the next
    // character with it. In 1000 uart0 "a\"#b" # x the first '#' is text and the second starts the
    // comment.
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
    // unescape_text uses the same value for a position past the end of its text.
    return -1;
}

// Text arrives on UART0 only; a name like it is most likely meant as that.
void refuse_other_uart(const std::string& input, const std::string& at)
{
    // rfind at position 0 is a test for a prefix: "uart1" and "uart" are refused here, and other
    // names go on to the caller's own checks.
    if (input.rfind("uart", 0) == 0 && input != "uart0")
        throw BoardError(at + "'" + input + "' is not an input: text for the UART arrives on UART0's RX, as "
                              "'1000 uart0 \"hello\\n\"'");
}

// `"TEXT"` with its escapes, and nothing after it but blanks.
std::string quoted_text(const std::string& rest, const std::string& at)
{
    const size_t open = rest.find_first_not_of(" \t");
    if (open == std::string::npos || rest[open] != '"')
        throw BoardError(at + "uart0 takes text in double quotes, e.g. '1000 uart0 \"hello\\n\"'");
    size_t close = open + 1;
    // Steps over a backslash together with the character after it, so that \" does not end the
    // text. A lone backslash at the end takes `close` past the size, which is why the next test is
    // >= and not ==.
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

// An input pin and its level (volts for an analog input), or the reason.
bool parse_input(const std::string& pin_text, const std::string& value, Pin& pin, bool& level, double& volts,
                 std::string& why)
{
    // On failure nothing but `why` has changed; `pin`, `level` and `volts` are set once their
    // checks have passed.
    const std::optional<Pin> parsed = parse_pin(pin_text, why);
    if (!parsed)
        return false;
    why = why_not_an_input(*parsed);
    if (!why.empty())
        return false;
    if (parsed->kind == PinKind::ain) {
        const std::optional<double> level_volts = parse_volts(value, *parsed, why);
        if (!level_volts)
            return false;
        volts = *level_volts;
    } else if (value != "0" && value != "1") {
        why = "value '" + value + "' is neither 0 nor 1";
        return false;
    }
    pin = *parsed;
    // False for an analog input, since parse_volts refuses a plain "1" for want of a unit.
    level = value == "1";
    return true;
}

// '\r' counts as a blank because read_line takes off the '\n' alone, which leaves the other half
// of a CRLF line end.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first ',' from `start` that is not inside double quotes, or npos.
size_t comma_outside_quotes(const std::string& text, size_t start)
{
    // The same quoting rule as in without_comment, so a comma in a uart0 text does not split a
    // step. `start` has to lie outside quotes.
    bool quoted = false;
    for (size_t i = start; i < text.size(); ++i) {
        if (quoted && text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ',' && !quoted)
            return i;
    }
    return std::string::npos;
}

// "on PIN EDGE: DELAY PIN VALUE, ..." (the words after "on").
Reaction parse_reaction(const std::string& rest, const std::string& at)
{
    const char* const form = "expected 'on PIN rise|fall|change: DELAY PIN VALUE[, DELAY PIN VALUE]...'";
    // The first colon is the right one even when a uart0 text holds others, since a pin and an
    // edge contain none.
    const size_t colon = rest.find(':');
    if (colon == std::string::npos)
        throw BoardError(at + form);
    std::istringstream head(rest.substr(0, colon));
    std::string pin_text, edge, extra;
    head >> pin_text >> edge >> extra;
    if (edge.empty() || !extra.empty())
        throw BoardError(at + form);
    Reaction reaction;
    std::string why;
    const std::optional<Pin> pin = parse_pin(pin_text, why);
    if (!pin)
        throw BoardError(at + why);
    // Outputs are accepted here, unlike in parse_input: the watched pin may be one the board
    // drives, while the pins set by the steps have to be inputs.
    if (const std::string no_edges = why_no_edges(*pin); !no_edges.empty())
        throw BoardError(at + no_edges);
    reaction.pin = *pin;
    if (edge == "rise")
        reaction.edge = Edge::rise;
    else if (edge == "fall")
        reaction.edge = Edge::fall;
    else if (edge == "change")
        reaction.edge = Edge::change;
    else
        throw BoardError(at + "edge '" + edge + "' is not rise, fall or change");
    std::string steps = rest.substr(colon + 1);
    // Each pass takes the piece up to the next comma, and the piece without one is the last. "10us
    // pru0.r31.3 1, 5us pru0.r31.3 0" gives two steps, of 2000 and 1000 cycles. A comma at the
    // very end leaves an empty piece, which is refused below.
    for (size_t start = 0;;) {
        const size_t comma = comma_outside_quotes(steps, start);
        const std::string step = trimmed(steps.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::istringstream words(step);
        std::string delay_text, input, value;
        words >> delay_text >> input;
        ReactionStep parsed;
        refuse_other_uart(input, at);
        if (input == "uart0") {
            std::string text;
            // Takes the rest of the step as it stands, because >> would break the text at its
            // first blank.
            std::getline(words, text);
            parsed.uart = true;
            parsed.text = quoted_text(text, at);
        } else {
            // `extra` was found empty after the head, and a step that fills it throws, so nothing
            // carries over from one step to the next.
            words >> value >> extra;
        }
        if (!parsed.uart && (value.empty() || !extra.empty()))
            throw BoardError(at + "expected DELAY PIN VALUE (or DELAY uart0 \"TEXT\") after the ':' and each ',', "
                                  "e.g. '10us pru0.r31.3 1'");
        const std::optional<uint64_t> delay = parse_delay(delay_text, why);
        if (!delay)
            throw BoardError(at + why);
        // Tested after rounding to whole cycles: 2ns is 0.4 of a cycle, becomes 0 and is refused,
        // while 3ns is 0.6 and becomes 1. Later steps may have a delay of 0.
        if (reaction.steps.empty() && *delay == 0)
            throw BoardError(at + "the first delay must be at least one cycle (5 ns): an input answers after the edge");
        parsed.delay = *delay;
        if (!parsed.uart && !parse_input(input, value, parsed.pin, parsed.level, parsed.volts, why))
            throw BoardError(at + why);
        reaction.steps.push_back(parsed);
        if (comma == std::string::npos)
            return reaction;
        start = comma + 1;
    }
}

}  // namespace

// A bare number is a count of whole cycles, read exactly by parse_cycle. A number with a unit may
// have a decimal point and is converted at 5 ns a cycle, so "1.5us" is 1.5 * 200 = 300.
std::optional<uint64_t> parse_delay(const std::string& text, std::string& why)
{
    static const std::pair<const char*, long double> kUnits[] = {
        {"ns", 0.2L}, {"us", 200.0L}, {"ms", 200000.0L}, {"s", 200000000.0L}};
    size_t digits = 0;
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
        ++digits;
    // The unit is all that follows the digits and has to match exactly, so "10 us" with a blank is
    // refused.
    const std::string number = text.substr(0, digits), unit = text.substr(digits);
    const bool plain = !number.empty() && number.find('.') == std::string::npos;
    // find and rfind agree when there is one point or none, and differ for "1.2.3".
    const bool decimal = !number.empty() && number != "." && number.find('.') == number.rfind('.');
    // Set before anything is decided, so `why` holds this text on success too; a caller has to
    // test the result, not the text.
    why = "delay '" + text + "' is not a number of cycles or a number with ns, us, ms or s";
    if (unit.empty()) {
        uint64_t cycles = 0;
        if (!plain)
            return std::nullopt;
        const std::string bad = parse_cycle(number, cycles);
        if (bad.empty())
            return cycles;
        // Goes by the wording of parse_cycle's message, so the two have to be changed together.
        if (bad.find("too large") != std::string::npos)
            why = "delay '" + text + "' is too long";
        return std::nullopt;
    }
    for (const auto& [name, cycles_per_unit] : kUnits) {
        if (unit != name || !decimal || number.size() > 24)
            continue;
        const long double cycles = std::strtold(number.c_str(), nullptr) * cycles_per_unit;
        // Keeps the cast below within uint64_t, and the delay below kLastCycle.
        if (cycles > 1e18L) {
            why = "delay '" + text + "' is too long";
            return std::nullopt;
        }
        // Rounds to the nearest cycle, where the cast alone would cut off: 8ns is 1.6 cycles and
        // becomes 2.
        return static_cast<uint64_t>(cycles + 0.5L);
    }
    return std::nullopt;
}

// Sorts lines into timed events and reactions, and throws at the first bad line with its name and
// number, so a caller gets a whole stimulus or none.
Stimulus parse_stimulus(std::istream& in, const std::string& name)
{
    Stimulus stimulus;
    std::vector<StimulusEvent>& events = stimulus.events;
    std::string line;
    unsigned number = 0;
    for (;;) {
        ++number;
        const std::string at = name + ":" + std::to_string(number) + ": ";
        if (!read_line(in, line, at))
            break;
        // Editors on Windows start a UTF-8 file with a byte-order mark; it is not text of line 1.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        line = without_comment(line);
        std::istringstream words(line);
        std::string cycle_text, pin_text, value, extra;
        if (!(words >> cycle_text))
            continue;
        if (cycle_text == "on") {
            // "on" is the first word, so find stops there and not at a later match. The rest is
            // passed on as written, because a quoted text in it needs its blanks.
            stimulus.reactions.push_back(parse_reaction(line.substr(line.find("on") + 2), at));
            continue;
        }
        words >> pin_text;
        StimulusEvent event;
        refuse_other_uart(pin_text, at);
        if (pin_text == "uart0") {
            const std::string bad_cycle = parse_cycle(cycle_text, event.cycle);
            if (!bad_cycle.empty())
                throw BoardError(at + bad_cycle);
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
        const std::string bad_cycle = parse_cycle(cycle_text, event.cycle);
        if (!bad_cycle.empty())
            throw BoardError(at + bad_cycle);
        std::string why;
        if (!parse_input(pin_text, value, event.pin, event.level, event.volts, why))
            throw BoardError(at + why);
        events.push_back(event);
    }
    // A read error ends the loop just as the end of the input does; without this test a stimulus
    // cut short would pass for a whole one.
    if (in.bad())
        throw BoardError("cannot read " + name);
    // Lines may stand in any order. Events of the same cycle keep their order in the file, which a
    // plain sort would not promise.
    std::stable_sort(events.begin(), events.end(),
                     [](const StimulusEvent& a, const StimulusEvent& b) { return a.cycle < b.cycle; });
    return stimulus;
}

std::optional<std::string> unescape_text(const std::string& text, std::string& why)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Moves on to the character after the backslash. Text from quoted_text cannot end in a
        // lone one, as its scan goes in pairs, but text passed in directly can.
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
            // Each position is checked before it is read. "\x41" gives 4 * 16 + 1 = 65, an 'A'.
            const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                why = "\\x takes two hexadecimal digits";
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            // Leaves `i` on the second digit, and the loop's own step moves past it.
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

Stimulus read_stimulus(const std::string& path)
{
    // Opened without waiting for a FIFO's writer (one nobody writes reads as empty), and read
    // as a stream, so that a process substitution, <(...), is a stimulus too.
    const int fd = input_file::open_for_reading(path);
    if (fd < 0)
        throw BoardError("cannot open the stimulus " + path + ": " + std::strerror(errno));
    struct stat info {};
    // Regular files, FIFOs and character devices are read; a directory, socket or block device is
    // refused with its kind. No object owns `fd` yet, so it is closed by hand before the throw.
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
        ::close(fd);
        throw BoardError("cannot read the stimulus " + path + ": not a file of lines (" +
                         input_file::kind_of(info.st_mode) + ")");
    }
    // The buffer owns the descriptor from here on, so it is closed even when parse_stimulus
    // throws. This is a libstdc++ extension; the standard filebuf cannot be given an open
    // descriptor.
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in);  // closes fd
    std::istream in(&buffer);
    return parse_stimulus(in, path);
}

}  // namespace pruss_sim
