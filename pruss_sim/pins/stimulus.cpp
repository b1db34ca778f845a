// SPDX-License-Identifier: MIT
#include "stimulus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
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
    cycle = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return quoted + "is not a decimal number of cycles";
        if (cycle > (kLastCycle - static_cast<uint64_t>(c - '0')) / 10)
            return quoted + "is too large (at most " + std::to_string(kLastCycle) + ")";
        cycle = cycle * 10 + static_cast<uint64_t>(c - '0');
    }
    return "";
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
        const std::string bad_cycle = parse_cycle(cycle_text, event.cycle);
        if (!bad_cycle.empty())
            throw BoardError(at + bad_cycle);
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
    // Opened without waiting for a FIFO's writer (one nobody writes reads as empty), and read
    // as a stream, so that a process substitution, <(...), is a stimulus too.
    const int fd = input_file::open_for_reading(path);
    if (fd < 0)
        throw BoardError("cannot open the stimulus " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
        ::close(fd);
        throw BoardError("cannot read the stimulus " + path + ": not a file of lines (" +
                         input_file::kind_of(info.st_mode) + ")");
    }
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in);  // closes fd
    std::istream in(&buffer);
    return parse_stimulus(in, path);
}

}  // namespace pruss_sim
