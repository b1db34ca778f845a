// SPDX-License-Identifier: MIT
#include "pins.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "board.h"

namespace pruss_sim {
namespace {

// Turns pin names, levels and voltages into values and back, and keeps two small text files in a
// board's directory: the input levels a user sets and the pin words a run publishes. A setting
// goes from parse_assignment through parse_pin and parse_volts to write_input_levels, which merges
// it into the stored levels under a lock and stamps it with a new write number. The published
// words go out through format_pin_words and come back through parse_pin_words. Both readers are
// strict, so a key or layout changed in a formatter must be changed in its parser too.
constexpr const char* kInputFile = "pins.in";
constexpr const char* kStateFile = "pins.state";
constexpr const char* kPinForms =
    "pru0.r30.N, pru0.r31.N, pru1.r30.N, pru1.r31.N (N 0..31), gpioM.N (M 0..3, N 0..31), ecap0.apwm or "
    "adc.ainN (N 0..7)";
// Top of the analog range; parse_volts checks against it and clamps to it. The message there
// spells out 1.8 V, so a change here has to reach that text too.
constexpr double kMaxVolts = 1.8;
// A file of ours is a few kilobytes; anything far larger is not one, and is not read whole.
constexpr size_t kMaxFileBytes = 1 << 16;

// A decimal number without sign or leading zeros, at most `max`.
std::optional<unsigned> small_number(const std::string& text, unsigned max)
{
    // Three digits at most keep the sum below within 999, so it cannot overflow. Refusing a
    // leading zero gives each number one spelling: "7" and "0" are taken, "07" is not.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

// A number too big for its place (rather than no number at all).
bool out_of_range(const std::string& text)
{
    // Picks the wording of an error once small_number has failed: "32" for a bit is a number too
    // big, while "", "x" and "032" are no numbers as pins are written. It looks at the form alone
    // and knows no limit, so it means something only after that failure.
    return !text.empty() && text[0] != '0' &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts, so "gpio1..3" gives three parts and does not pass for "gpio1.3". Empty text
// gives one empty part.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Always ten characters, "0x" and eight digits with leading zeros, the width parse_hex_word
// insists on.
std::string hex_word(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// strtoull alone is too lenient: it takes a sign, turning "-1" into the largest value, and stops
// quietly at the first character that does not fit. So signs are refused first and the whole text
// has to be used up. Twenty characters hold the largest 64-bit value in decimal.
std::optional<uint64_t> parse_u64(const std::string& text, int base)
{
    if (text.empty() || text.size() > 20 || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    // strtoull reports an overflow through errno and leaves it alone on success, so an old error
    // has to be cleared first.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    if (*end != '\0' || errno != 0)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> parse_hex_word(const std::string& text)
{
    // A word cut short, such as 0x0000001, is damage rather than a smaller number.
    if (text.size() != 10 || text.compare(0, 2, "0x") != 0)
        return std::nullopt;
    const std::optional<uint64_t> value = parse_u64(text.substr(2), 16);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

}  // namespace

// Tells the forms apart by the number of dotted parts and the first word, then checks each number
// against its range. `why` is empty on success; otherwise it names the limit for a number too big
// and lists the valid forms for the rest. "gpio4.2" gives "there is no gpio4", "gpiox.2" gives the
// list.
std::optional<Pin> parse_pin(const std::string& text, std::string& why)
{
    const std::vector<std::string> parts = split(text, '.');
    const std::string not_a_pin = "'" + text + "' is not a pin: " + kPinForms;
    why.clear();
    if (parts.size() == 2 && parts[0] == "ecap0" && parts[1] == "apwm")
        return Pin{PinKind::apwm, 0, 0};
    // compare cuts its range to the text's length, so a part shorter than three characters simply
    // differs; once it matches, substr(3) stays within the text.
    if (parts.size() == 2 && parts[0] == "adc" && parts[1].compare(0, 3, "ain") == 0) {
        const std::optional<unsigned> input = small_number(parts[1].substr(3), kAdcInputs - 1);
        if (!input) {
            why = out_of_range(parts[1].substr(3)) ? "pin '" + text + "': the ADC has inputs ain0..ain7" : not_a_pin;
            return std::nullopt;
        }
        return Pin{PinKind::ain, 0, *input};
    }
    // A core register and a GPIO module both have 32 bits, so they share this check. It fills
    // `why` itself, which is why its callers just return on failure.
    auto bit_of = [&](const std::string& part, const char* what) -> std::optional<unsigned> {
        const std::optional<unsigned> bit = small_number(part, 31);
        if (!bit)
            why = out_of_range(part) ? "pin '" + text + "': " + what + " has bits 0..31, not " + part : not_a_pin;
        return bit;
    };
    if (parts.size() == 3 && parts[0].compare(0, 3, "pru") == 0 && (parts[1] == "r30" || parts[1] == "r31")) {
        const std::optional<unsigned> core = small_number(parts[0].substr(3), 1);
        if (!core) {
            why = out_of_range(parts[0].substr(3)) ? "pin '" + text + "': there is no " + parts[0] + " (pru0, pru1)"
                                                 : not_a_pin;
            return std::nullopt;
        }
        // Bits 30 and 31 of R31 are still pins here, as they can be named and shown;
        // why_not_an_input refuses them where a level is to be set.
        const PinKind kind = parts[1] == "r30" ? PinKind::r30 : PinKind::r31;
        const std::optional<unsigned> bit = bit_of(parts[2], kind == PinKind::r30 ? "R30" : "R31");
        if (!bit)
            return std::nullopt;
        return Pin{kind, *core, *bit};
    }
    if (parts.size() == 2 && parts[0].compare(0, 4, "gpio") == 0) {
        const std::optional<unsigned> module = small_number(parts[0].substr(4), kGpioModules - 1);
        if (!module) {
            why = out_of_range(parts[0].substr(4)) ? "pin '" + text + "': there is no " + parts[0] + " (gpio0..gpio3)"
                                                 : not_a_pin;
            return std::nullopt;
        }
        const std::optional<unsigned> bit = bit_of(parts[1], "a GPIO module");
        if (!bit)
            return std::nullopt;
        return Pin{PinKind::gpio, *module, *bit};
    }
    why = not_a_pin;
    return std::nullopt;
}

// The inverse of parse_pin: a pin that it returned gets a name that parses back to an equal Pin.
// The levels file relies on this.
std::string pin_name(const Pin& pin)
{
    switch (pin.kind) {
    case PinKind::r30:
    case PinKind::r31:
        return "pru" + std::to_string(pin.unit) + (pin.kind == PinKind::r30 ? ".r30." : ".r31.") +
               std::to_string(pin.bit);
    case PinKind::gpio:
        return "gpio" + std::to_string(pin.unit) + "." + std::to_string(pin.bit);
    case PinKind::ain:
        return "adc.ain" + std::to_string(pin.bit);
    case PinKind::apwm:
        break;
    }
    return "ecap0.apwm";
}

// An empty result means yes. GPIO pins pass whatever their direction, which is not known here;
// gpio_level picks the applied level just for the bits that are inputs.
std::string why_not_an_input(const Pin& pin)
{
    switch (pin.kind) {
    case PinKind::r30:
        return pin_name(pin) +
               " is an output (R30, driven by the core); inputs are pruN.r31.0..29, gpioM.N and adc.ainN";
    case PinKind::r31:
        // The host lines follow the 30 inputs, so the subtraction gives their number: r31.31 is
        // host interrupt 1.
        if (pin.bit >= kGpiInputs)
            return pin_name(pin) + " is host interrupt " + std::to_string(pin.bit - kGpiInputs) +
                   ", set by the interrupt controller; R31's inputs are bits 0..29";
        return {};
    case PinKind::gpio:
    case PinKind::ain:
        return {};
    case PinKind::apwm:
        break;
    }
    return "ecap0.apwm is an output (driven by the eCAP in APWM mode)";
}

// Unlike why_not_an_input, this lets outputs through: R30, GPIO and the APWM output have edges
// that can be watched.
std::string why_no_edges(const Pin& pin)
{
    if (pin.kind == PinKind::ain)
        return pin_name(pin) + " is an analog input: it has no edges to react to; watch a digital pin";
    if (pin.kind == PinKind::r31 && pin.bit >= kGpiInputs)
        return pin_name(pin) + " is host interrupt " + std::to_string(pin.bit - kGpiInputs) +
               " of the interrupt controller, whose edges are not watched; watch the pin whose edge raises the event";
    return {};
}

// A unit is required: "1.2" leaves `scale` at 0 and is refused, while "900mV" becomes 900 / 1000 =
// 0.9. The pin is used just to name it in the message.
std::optional<double> parse_volts(const std::string& text, const Pin& pin, std::string& why)
{
    const std::string name = pin_name(pin);
    double scale = 0;  // what the number is divided by
    std::string number = text;
    // Tested before the plain V because both end in 'V'; the other way round, "900mV" would leave
    // "900m" and be refused.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "mV") == 0) {
        scale = 1000;
        number.resize(number.size() - 2);
    } else if (number.size() > 1 && number.back() == 'V') {
        scale = 1;
        number.pop_back();
    }
    // The minus sign is set aside so that "-0.1V" passes as a number and gets the message about
    // the range, not the one about the form.
    const std::string magnitude = !number.empty() && number[0] == '-' ? number.substr(1) : number;
    // Checked by hand because strtod would also take "inf", "nan", exponents and hexadecimal.
    const bool digits = !magnitude.empty() && magnitude != "." &&
                        std::all_of(magnitude.begin(), magnitude.end(),
                                    [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
                        std::count(magnitude.begin(), magnitude.end(), '.') <= 1;
    if (scale == 0 || !digits) {
        why = name + " takes a level in volts, e.g. 1.2V or 900mV, not '" + text + "'";
        return std::nullopt;
    }
    const double volts = std::strtod(number.c_str(), nullptr) / scale;
    // Written as a negated range so that a NaN would fail too. The tolerance forgives rounding at
    // the top, and the clamp below brings such a value back to 1.8.
    if (!(volts >= 0 && volts <= kMaxVolts + 1e-12)) {
        why = name + " takes 0 to 1.8 V, not " + text;
        return std::nullopt;
    }
    return std::min(volts + 0.0, kMaxVolts);  // -0 is 0
}

std::string format_volts(double volts)
{
    // Plain decimals, never an exponent: parse_volts takes none, and a level kept in pins.in
    // must read back as written (the smallest doubles need about 340 places).
    char text[400];
    // Adds one decimal place at a time and stops at the first text that reads back as the same
    // double: 1.2 fails as "1" and stops at "1.2".
    for (int places = 0; places <= 345; ++places) {
        std::snprintf(text, sizeof text, "%.*f", places, volts);
        if (std::strtod(text, nullptr) == volts)
            break;
    }
    return std::string(text) + "V";
}

// What counts as a value depends on the pin's kind, so the pin is parsed before the value is
// judged.
std::optional<PinSetting> parse_assignment(const std::string& text, std::string& why)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        why = "'" + text + "' is not PIN=0 or PIN=1 (PIN=1.2V for an analog input)";
        return std::nullopt;
    }
    const std::string value = text.substr(equals + 1);
    const std::optional<Pin> pin = parse_pin(text.substr(0, equals), why);
    if (!pin)
        return std::nullopt;
    if (pin->kind == PinKind::ain) {
        const std::optional<double> volts = parse_volts(value, *pin, why);
        if (!volts)
            return std::nullopt;
        // `level` stays false for an analog pin and `volts` stays 0 for a digital one; the pin's
        // kind tells which of them counts.
        return PinSetting{*pin, false, *volts};
    }
    // The value comes before the direction, so "pru0.r30.3=2" complains about the level and not
    // about the output.
    if (value != "0" && value != "1") {
        why = "'" + text + "': a pin's level is 0 or 1, not '" + value + "'";
        return std::nullopt;
    }
    why = why_not_an_input(*pin);
    if (!why.empty())
        return std::nullopt;
    return PinSetting{*pin, value == "1", 0};
}

// The array indexes are masked or reduced to stay in bounds, but pin.bit is shifted as it is for
// the digital words and has to be 0..31, as parse_pin gives it.
bool PinWords::level(const Pin& pin) const
{
    switch (pin.kind) {
    case PinKind::r30:
        return r30[pin.unit & 1] >> pin.bit & 1;
    case PinKind::r31:
        return r31[pin.unit & 1] >> pin.bit & 1;
    case PinKind::gpio:
        return gpio_level(pin.unit % kGpioModules) >> pin.bit & 1;
    case PinKind::ain:
        // An analog input has no bit of its own, so a voltage above 0 counts as high.
        return ain[pin.bit % kAdcInputs] > 0;
    case PinKind::apwm:
        break;
    }
    return apwm;
}

std::string input_levels_path(const std::string& board_dir)
{
    return board_dir + "/" + kInputFile;
}

// # comment lines
// write 3
// pru0.r31.3 1 3        pin, level, the write that set it
// adc.ain3 1.2V 4       an analog input's level in volts
std::optional<InputLevels> parse_input_levels(const std::string& text, std::string& why)
{
    InputLevels levels;
    std::istringstream in(text);
    std::string line;
    // Blank and comment lines count too, so that the number in a message matches the file.
    unsigned number = 0;
    bool have_write = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string at = "line " + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string first, second, third, extra;
        words >> first >> second >> third >> extra;
        // "write 3 4" does not match, goes on to parse_pin and is refused there as no pin.
        if (first == "write" && third.empty()) {
            const std::optional<uint64_t> write = parse_u64(second, 10);
            if (!write || have_write) {
                why = at + "a second or a bad write number";
                return std::nullopt;
            }
            levels.write = *write;
            have_write = true;
            continue;
        }
        const std::optional<Pin> pin = parse_pin(first, why);
        if (!pin) {
            why = at + why;
            return std::nullopt;
        }
        const std::optional<uint64_t> write = parse_u64(third, 10);
        std::string bad_volts;
        // A digital pin gets 0.0, so that `volts` holds a value whenever level_ok is true and can
        // be read when the setting is stored.
        const std::optional<double> volts =
            pin->kind == PinKind::ain ? parse_volts(second, *pin, bad_volts) : std::optional<double>(0.0);
        const bool level_ok = pin->kind == PinKind::ain ? volts.has_value() : second == "0" || second == "1";
        if (!level_ok || !write || !extra.empty() || !why_not_an_input(*pin).empty()) {
            why = at + "not 'PIN 0|1 WRITE' (or 'PIN VOLTS WRITE') for an input pin";
            return std::nullopt;
        }
        // One entry per pin is the rule write_input_levels keeps; with two it would be unclear
        // which level counts.
        for (const InputSetting& seen : levels.pins) {
            if (seen.pin == *pin) {
                why = at + pin_name(*pin) + " a second time";
                return std::nullopt;
            }
        }
        levels.pins.push_back({*pin, second == "1", *write, *volts});
    }
    // Done after the loop because the write line may stand anywhere; without one the counter stays
    // 0. A pin at 6 with the counter at 4 would have its number given out again two writes later.
    for (const InputSetting& setting : levels.pins) {
        if (setting.write > levels.write) {
            why = pin_name(setting.pin) + " was set by write " + std::to_string(setting.write) +
                  ", after the latest (" + std::to_string(levels.write) + ")";
            return std::nullopt;
        }
    }
    return levels;
}

std::string format_input_levels(const InputLevels& levels)
{
    std::string text = "# Input levels set by pruss-sim pins --set; a running pruss-sim run applies each new one.\n"
                       "# PIN LEVEL WRITE: WRITE is the number of the --set that set the pin last.\n";
    text += "write " + std::to_string(levels.write) + "\n";
    for (const InputSetting& setting : levels.pins) {
        const std::string level =
            setting.pin.kind == PinKind::ain ? format_volts(setting.volts) : setting.level ? "1" : "0";
        text += pin_name(setting.pin) + " " + level + " " + std::to_string(setting.write) + "\n";
    }
    return text;
}

// Damage throws rather than reading as empty, because write_input_levels starts from this result
// and would otherwise replace the user's levels with just the new ones.
InputLevels read_input_levels(const std::string& board_dir)
{
    const std::string path = input_levels_path(board_dir);
    const std::optional<input_file::Contents> file = read_board_file(path, kMaxFileBytes);
    if (!file)
        return {};
    std::string why;
    // A file over the limit is not parsed and leaves `why` empty, which is what selects "too
    // large" in the message.
    std::optional<InputLevels> levels =
        file->status == input_file::Contents::Status::too_big ? std::nullopt : parse_input_levels(file->bytes, why);
    if (!levels)
        throw BoardError(path + " is damaged (" + (why.empty() ? "too large" : why) +
                         "); remove it to start again from all inputs low");
    return *levels;
}

// Reads, changes and replaces the file as one step. With the counter at 4, each setting of the
// call gets number 5, and 5 is returned. An empty list still uses up a number.
uint64_t write_input_levels(const std::string& board_dir, const std::vector<PinSetting>& settings)
{
    // The lock is a file of its own: the levels file is replaced, so a lock on it would go with it.
    const std::string lock_path = input_levels_path(board_dir) + ".lock";
    // The lock file is made on first use and left in place. O_CLOEXEC keeps the descriptor out of
    // programs executed meanwhile, which would keep the lock held.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw BoardError("cannot open " + lock_path + ": " + std::strerror(errno));
    // Closing the descriptor releases the lock, and the destructor does it on return as well as on
    // a throw below.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{fd};
    if (::flock(fd, LOCK_EX) != 0)
        throw BoardError("cannot lock " + lock_path + ": " + std::strerror(errno));
    // Has to follow the lock: read earlier, two writers could both start from 4 and both write 5,
    // and the second would drop the first one's pins.
    InputLevels levels = read_input_levels(board_dir);
    // A counter at its largest (a hand-edited file) would wrap to 0 below the pins' numbers,
    // which the file's reader takes for damage.
    if (levels.write == std::numeric_limits<uint64_t>::max())
        throw BoardError(input_levels_path(board_dir) + ": its write counter is at its largest (" +
                         std::to_string(levels.write) + "); remove the file to start the levels afresh");
    ++levels.write;
    for (const PinSetting& setting : settings) {
        auto same = [&setting](const InputSetting& s) { return s.pin == setting.pin; };
        // A known pin keeps its place and gets the new number even when its level is unchanged. A
        // pin given twice in `settings` is found the second time, so the last one counts.
        const auto found = std::find_if(levels.pins.begin(), levels.pins.end(), same);
        const InputSetting updated{setting.pin, setting.level, levels.write, setting.volts};
        if (found != levels.pins.end())
            *found = updated;
        else
            levels.pins.push_back(updated);
    }
    replace_file(input_levels_path(board_dir), format_input_levels(levels));
    return levels.write;
}

std::string pin_state_path(const std::string& board_dir)
{
    return board_dir + "/" + kStateFile;
}

// GPIO goes out as three raw words per module, from which a reader can still tell the direction
// and work out the level with gpio_level.
std::string format_pin_words(const PinWords& words)
{
    std::string text = "# The pins as pruss-sim run last published them.\ncycle " + std::to_string(words.cycle) +
                       "\ninput-write " + std::to_string(words.input_write) + "\n";
    for (unsigned n = 0; n < 2; ++n) {
        text += "pru" + std::to_string(n) + ".r30 " + hex_word(words.r30[n]) + "\n";
        text += "pru" + std::to_string(n) + ".r31 " + hex_word(words.r31[n]) + "\n";
    }
    for (unsigned m = 0; m < kGpioModules; ++m) {
        const std::string name = "gpio" + std::to_string(m);
        text += name + ".oe " + hex_word(words.gpio_oe[m]) + "\n";
        text += name + ".out " + hex_word(words.gpio_out[m]) + "\n";
        text += name + ".in " + hex_word(words.gpio_in[m]) + "\n";
    }
    text += std::string("ecap0.apwm ") + (words.apwm ? "1" : "0") + "\n";
    for (unsigned n = 0; n < kAdcInputs; ++n)
        text += "adc.ain" + std::to_string(n) + " " + format_volts(words.ain[n]) + "\n";
    return text;
}

// An unknown or repeated key, a third word or a missing digital entry rejects the whole text, so a
// caller never gets half a set. The order of the lines does not matter.
std::optional<PinWords> parse_pin_words(const std::string& text)
{
    PinWords words;
    // Maps each hexadecimal key to the word it fills: 4 for the cores and 12 for the GPIO modules,
    // 16 in all. The pointers lead into `words`, which has to stay where it is until the loop is
    // done.
    std::vector<std::pair<std::string, uint32_t*>> fields;
    for (unsigned n = 0; n < 2; ++n) {
        fields.emplace_back("pru" + std::to_string(n) + ".r30", &words.r30[n]);
        fields.emplace_back("pru" + std::to_string(n) + ".r31", &words.r31[n]);
    }
    for (unsigned m = 0; m < kGpioModules; ++m) {
        const std::string name = "gpio" + std::to_string(m);
        fields.emplace_back(name + ".oe", &words.gpio_oe[m]);
        fields.emplace_back(name + ".out", &words.gpio_out[m]);
        fields.emplace_back(name + ".in", &words.gpio_in[m]);
    }
    size_t found = 0;
    unsigned analog = 0;  // a bit per input seen
    bool have_cycle = false, have_apwm = false, have_write = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream parts(line);
        std::string key, value, extra;
        parts >> key >> value >> extra;
        if (!extra.empty())
            return std::nullopt;
        if (key == "cycle") {
            const std::optional<uint64_t> cycle = parse_u64(value, 10);
            if (!cycle || have_cycle)
                return std::nullopt;
            words.cycle = *cycle;
            have_cycle = true;
        } else if (key == "input-write") {
            const std::optional<uint64_t> write = parse_u64(value, 10);
            if (!write || have_write)
                return std::nullopt;
            words.input_write = *write;
            have_write = true;
        } else if (key == "ecap0.apwm") {
            if ((value != "0" && value != "1") || have_apwm)
                return std::nullopt;
            words.apwm = value == "1";
            have_apwm = true;
        } else if (key.compare(0, 4, "adc.") == 0) {
            std::string why;
            const std::optional<Pin> pin = parse_pin(key, why);
            // After ain3, `analog` has the value 8, and a second ain3 finds bit 3 set.
            if (!pin || pin->kind != PinKind::ain || (analog >> pin->bit & 1))
                return std::nullopt;
            const std::optional<double> volts = parse_volts(value, *pin, why);
            if (!volts)
                return std::nullopt;
            words.ain[pin->bit] = *volts;
            analog |= 1u << pin->bit;
        } else {
            const auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
            const std::optional<uint32_t> word = parse_hex_word(value);
            if (field == fields.end() || !word || !field->second)
                return std::nullopt;
            *field->second = *word;
            field->second = nullptr;  // each once
            ++found;
        }
    }
    // A board published by a run before the analog inputs has none: they read 0 V.
    if (!have_cycle || !have_apwm || !have_write || found != fields.size())
        return std::nullopt;
    return words;
}

void write_pin_state(const std::string& board_dir, const PinWords& words)
{
    replace_file(pin_state_path(board_dir), format_pin_words(words));
}

// Missing, too large and damaged all give nullopt, where read_input_levels throws: a run publishes
// this file anew, so no setting of the user's is lost with it.
std::optional<PinWords> read_pin_state(const std::string& board_dir)
{
    const std::optional<input_file::Contents> file = read_board_file(pin_state_path(board_dir), kMaxFileBytes);
    if (!file || file->status == input_file::Contents::Status::too_big)
        return std::nullopt;
    return parse_pin_words(file->bytes);
}

}  // namespace pruss_sim
