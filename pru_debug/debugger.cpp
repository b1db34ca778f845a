// SPDX-License-Identifier: MIT
#include "debugger.h"

#include "disasm.h"
#include "input_file.h"

#include <prussdrv.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> split(const std::string& line)
{
    // Words are cut at white space with no quoting, so a path with a space in it becomes two
    // arguments. A blank line gives an empty list, which execute() takes as nothing to do.
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// 0x-prefixed hexadecimal or decimal, up to 32 bits (no octal: "010" is ten).
std::optional<uint32_t> number(const std::string& text)
{
    // A bare "0x" is too short to count as hexadecimal; it is then tried as decimal and refused at
    // the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Eight hexadecimal digits always fit 32 bits, and ten decimal digits reach at most
    // 9999999999, so strtoull below cannot overflow and the range check after it is exact:
    // 4294967295 passes, 4294967296 does not. Leading zeros count towards the limit.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u))
        return std::nullopt;
    // strtoull by itself would accept leading blanks, a sign or trailing text. Checking each
    // character first means "-1" and "12ab" are refused instead of being read as some other
    // number.
    for (char c : digits) {
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    }
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

uint32_t number_or_fail(const std::string& text, const std::string& what)
{
    const std::optional<uint32_t> value = number(text);
    if (!value)
        throw DebugError("bad " + what + " '" + shown(text) + "' (0x-prefixed hexadecimal or decimal, 32 bits)");
    return *value;
}

// Both bounds are inclusive and count the words after the command name, which execute() has
// already removed. Commands with a timeout call take_timeout() first, so its two words are not
// counted either.
void expect_args(const std::vector<std::string>& args, size_t least, size_t most, const char* usage)
{
    if (args.size() < least || args.size() > most)
        throw DebugError(std::string("usage: ") + usage);
}

// Takes "--timeout SECONDS" out of the arguments.
std::optional<double> take_timeout(std::vector<std::string>& args)
{
    // The option may stand anywhere among the arguments: "shared 4 --timeout 2" leaves "shared 4".
    // Only the first one is taken; a second stays in the list and then fails the caller's argument
    // count.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--timeout")
            continue;
        if (i + 1 == args.size())
            throw DebugError("--timeout needs a number of seconds");
        char* end = nullptr;
        errno = 0;
        const double seconds = std::strtod(args[i + 1].c_str(), &end);
        // In turn this refuses text with no number, trailing characters as in "2s", and values out
        // of a double's range. Writing !(seconds > 0) instead of seconds <= 0 also catches NaN,
        // and the upper limit keeps out infinity and values too large to convert to clock ticks in
        // deadline_after().
        if (end == args[i + 1].c_str() || *end || errno || !(seconds > 0) || seconds > 1e6)
            throw DebugError("bad timeout '" + shown(args[i + 1]) + "' (seconds, more than 0)");
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return seconds;
    }
    return std::nullopt;
}

Clock::time_point deadline_after(std::optional<double> seconds)
{
    // The largest time point stands for no limit, so callers compare with the deadline without a
    // special case for a missing timeout.
    if (!seconds)
        return Clock::time_point::max();
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
}

std::string hex4(uint32_t value)
{
    char text[16];
    // Four digits is a minimum width, not a limit: 0x12345 is printed in full. The longest text,
    // 0x and eight digits, fits the buffer with its terminator.
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

std::string hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string seconds_text(double seconds)
{
    // A stream prints 2 as "2" and 0.5 as "0.5", where std::to_string would add trailing zeros.
    std::ostringstream out;
    out << seconds;
    return out.str();
}

std::vector<uint32_t> read_image(const std::string& path, uint32_t limit, const std::string& where)
{
    // Read whole, so a regular file only: a device such as /dev/zero or a FIFO nobody writes is
    // refused, not read without end or waited on.
    const input_file::Contents contents = input_file::read_whole(path, limit);
    if (contents.status == input_file::Contents::Status::too_big)
        throw DebugError(path + ": more than the " + std::to_string(limit) + " bytes of " + where);
    if (contents.status == input_file::Contents::Status::failed)
        throw DebugError(path + ": " + contents.reason);
    const std::string& bytes = contents.bytes;
    if (bytes.empty())
        throw DebugError(path + ": empty image");
    // The size is rounded up to whole words and the last one is padded with zeros: a file of 5
    // bytes gives 2 words, the final 3 bytes zero.
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

}  // namespace

// left_ is loaded through record_, so record_ has to be declared before it in the class: members
// are initialized in the order of declaration, not in the order written here.
Debugger::Debugger(Target& target, const Listing* listing)
    : target_(target), memories_(target), listing_(listing), record_(target.pru()), left_(record_.load()),
      terminal_(isatty(STDOUT_FILENO) == 1)
{
    if (left_.empty())
        return;
    std::string where;
    for (const auto& [address, word] : left_)
        where += (where.empty() ? "" : ", ") + hex4(address);
    // With the core running the words cannot be replaced yet, so the user is only told. The call
    // below then returns at once, and a later command or halt_here() does the work.
    if (target_.running())
        std::fprintf(stderr, "pru-debug: a pru-debug that was killed left breakpoints in %s's IRAM (%s): they go back "
                             "once the core is halted\n", target_.name().c_str(), where.c_str());
    put_back_left_words();
}

// Safe to call at any time, as it does nothing when no words are left over or the core is running.
// The constructor, execute() and halt_here() all call it, so the words go back at the first
// chance.
void Debugger::put_back_left_words()
{
    if (left_.empty() || target_.running())
        return;
    for (const auto& [address, original] : left_) {
        // A word that is no longer HALT was written since (a new image): it stays.
        if (!in_iram(address) || target_.iram_word(address) != kHaltWord)
            continue;
        target_.write_iram(address, original);
        std::fprintf(stderr, "pru-debug: put back the word at %s (%s) that a killed pru-debug left as a breakpoint\n",
                     hex4(address).c_str(), hex8(original).c_str());
    }
    // The list and its record are dropped only after the whole loop, so an exception on the way
    // leaves both in place for another try.
    left_.clear();
    record_.clear();
}

// The halt must come first, because put_back_left_words() does nothing while the core runs.
// Commands that go on to run or step the core use this, so that it does not meet a breakpoint left
// by a killed run.
void Debugger::halt_here()
{
    target_.halt();
    put_back_left_words();
}

// A listing of another image shows the wrong source line beside every instruction: said once.
void Debugger::check_listing() const
{
    // A running core postpones the check without marking it as done, so it is made at the first
    // description after a halt.
    if (!listing_ || listing_checked_ || target_.running())
        return;
    // Set before IRAM is read, so the check is made once whatever its outcome; load() clears it
    // again for a new image.
    listing_checked_ = true;
    const std::vector<uint32_t> iram = memories_.read("pru" + std::to_string(target_.pru()) + "-iram", 0,
                                                      target_.iram_words());
    for (const auto& [address, line] : listing_->lines()) {
        // A listing may reach past the end of IRAM. This is tested first, so that iram[address] is
        // not read out of range here or in the message.
        const bool outside = address >= iram.size();
        if (!outside && iram[address] == line.word)
            continue;
        std::fprintf(stderr, "pru-debug: warning: the listing does not match %s's IRAM: at %s it has %s, IRAM %s; "
                             "its source lines and labels may be wrong\n",
                     target_.name().c_str(), hex4(address).c_str(), hex8(line.word).c_str(),
                     outside ? "ends before it" : hex8(iram[address]).c_str());
        return;
    }
}

const char* Debugger::help()
{
    return "halt                         stop the core and show where\n"
           "regs                         r0..r31 and the pc\n"
           "reg rN VALUE                 write a register (halted)\n"
           "step [N], s, n               execute N instructions (1)\n"
           "break ADDR|LABEL, b          set a breakpoint\n"
           "delete [ADDR|LABEL]          delete one breakpoint, or all\n"
           "breaks                       list the breakpoints\n"
           "continue [--timeout S], c    run until a breakpoint, a halt, the timeout or Ctrl-C\n"
           "watch MEMORY WORD [--timeout S]  step until the word changes\n"
           "mem MEMORY WORD [COUNT]      show words of a memory\n"
           "set MEMORY WORD VALUE...     write words of a memory\n"
           "disasm [ADDR|LABEL [COUNT]]  disassemble (around the pc)\n"
           "load TEXT [DATA]             load images into the halted core, reset it\n"
           "start [ADDR|LABEL] [--timeout S]  reset and run from there (entry, or 0);\n"
           "                             with breakpoints, as continue\n"
           "reset                        reset the core to word 0, halted\n"
           "resume                       let the core run on, without breakpoints\n"
           "help, quit\n"
           "MEMORY: pru0-dram, pru1-dram, shared, pru0-iram, pru1-iram, ddr; WORD is a word index;\n"
           "ADDR is a word address in IRAM; numbers are decimal or 0x-prefixed hexadecimal\n";
}

// Returns false only for quit and exit, which end the session; any other line that is carried out,
// or is blank or a comment, returns true. Mistakes in a command leave as a DebugError for the
// caller to report.
bool Debugger::execute(const std::string& line)
{
    Words args = split(line);
    if (args.empty() || args[0][0] == '#')
        return true;
    // The one-letter forms of the usual debuggers.
    static const std::pair<const char*, const char*> kAliases[] = {
        {"s", "step"}, {"n", "step"}, {"c", "continue"}, {"b", "break"}};
    std::string command = args[0];
    for (const auto& [alias, name] : kAliases)
        if (command == alias)
            command = name;
    args.erase(args.begin());
    // The core may have halted by itself since the last command. Doing this before the dispatch
    // lets every handler see the program's own words in IRAM instead of leftover HALTs.
    put_back_left_words();
    using Handler = void (Debugger::*)(const Words&);
    // A new command needs an entry here and a line in help(), which is separate text. The handlers
    // get the arguments without the command name.
    static const std::pair<const char*, Handler> kCommands[] = {
        {"halt", &Debugger::halt},         {"regs", &Debugger::regs},
        {"reg", &Debugger::reg},           {"step", &Debugger::step},
        {"break", &Debugger::add_break},   {"delete", &Debugger::delete_break},
        {"breaks", &Debugger::list_breaks}, {"continue", &Debugger::continue_},
        {"watch", &Debugger::watch},       {"mem", &Debugger::mem},
        {"set", &Debugger::set},           {"disasm", &Debugger::disasm},
        {"load", &Debugger::load},         {"start", &Debugger::start},
        {"reset", &Debugger::reset},       {"resume", &Debugger::resume},
    };
    if (command == "quit" || command == "exit")
        return false;
    if (command == "help") {
        std::fputs(help(), stdout);
        return true;
    }
    for (const auto& [name, handler] : kCommands) {
        if (command == name) {
            (this->*handler)(args);
            return true;
        }
    }
    throw DebugError("unknown command '" + shown(command) + "' (help lists them)");
}

// A number is tried first, then a label, which must begin with a letter or an underscore and so
// can never be mistaken for a number. The text must not be empty, as its first character is read;
// words from split() never are.
uint32_t Debugger::address(const std::string& text) const
{
    uint32_t value;
    if (const std::optional<uint32_t> n = number(text)) {
        value = *n;
    } else if (!std::isalpha(static_cast<unsigned char>(text[0])) && text[0] != '_') {
        throw DebugError("bad address '" + shown(text) + "' (a word address or a label)");
    } else if (!listing_) {
        throw DebugError("label '" + shown(text) + "' needs a listing (-l LISTING)");
    } else if (const std::optional<uint32_t> at = listing_->address_of(text)) {
        value = *at;
    } else {
        throw DebugError("no label '" + shown(text) + "' in the listing");
    }
    // This applies to labels as well as numbers, since a listing can name addresses beyond this
    // core's IRAM.
    if (value >= target_.iram_words())
        throw DebugError("address " + hex4(value) + " is outside IRAM (0x0000 to " + hex4(target_.iram_words() - 1) + ")");
    return value;
}

std::string Debugger::instruction(uint32_t address, uint32_t word) const
{
    std::string text = pru_core::disassemble(word, address);
    // Branch targets by the listing's names where it has one.
    const std::optional<uint32_t> target = pru_core::static_target(pru_core::decode(word), address);
    // The disassembler writes a branch target under a generated name. Building that same name
    // again with label() finds the place in the text where the listing's own name goes; a target
    // the listing does not name keeps the generated one.
    if (listing_ && target) {
        if (const std::optional<std::string> name = listing_->label_at(*target)) {
            const std::string generated = pru_core::label(*target);
            const size_t at = text.find(generated);
            if (at != std::string::npos)
                text.replace(at, generated.size(), *name);
        }
    }
    return text;
}

std::string Debugger::describe(uint32_t address) const
{
    // A core that ran off the end of IRAM stops there: where it is must still be said.
    if (!in_iram(address))
        return hex4(address) + "  (past the end of IRAM)";
    // Made here because this is where source lines and labels are about to be shown beside an
    // instruction, so the warning comes before the first of them.
    check_listing();
    std::string text = hex4(address) + "  " + instruction(address, target_.iram_word(address));
    if (!listing_)
        return text;
    const SourceLine* source = listing_->source(address);
    const std::optional<std::string> label = label_for(address);
    if (!label && !source)
        return text;
    text += "  (";
    if (label)
        text += *label;
    if (source) {
        std::string code = source->text;
        // Strips the source line's indentation. For a line of blanks only, the search gives npos
        // and the erase empties the string.
        code.erase(0, code.find_first_not_of(" \t"));
        text += (label ? ", " : "") + source->file + ":" + std::to_string(source->line) + ": " + code;
    }
    return text + ")";
}

// Past the program (no source line) only a label of its own names an address.
std::optional<std::string> Debugger::label_for(uint32_t address) const
{
    if (!listing_)
        return std::nullopt;
    return listing_->source(address) ? listing_->label_near(address) : listing_->label_at(address);
}

std::string Debugger::breakpoint_text(uint32_t at) const
{
    const std::optional<std::string> label = label_for(at);
    return "breakpoint " + hex4(at) + (label ? " (" + *label + ")" : "");
}

void Debugger::print_location() const { std::printf("pc %s\n", describe(target_.pc()).c_str()); }

void Debugger::halt(const Words& args)
{
    expect_args(args, 0, 0, "halt");
    halt_here();
    print_location();
}

void Debugger::regs(const Words& args)
{
    expect_args(args, 0, 0, "regs");
    target_.require_halted();
    // One a line for scripts; four a line fit a terminal's screen.
    for (unsigned n = 0; n < 32; ++n) {
        // A row ends after r3, r7 and so on up to r31, which makes eight rows of four.
        if (terminal_)
            std::printf("r%-2u %s%s", n, hex8(target_.reg(n)).c_str(), n % 4 == 3 ? "\n" : "    ");
        else
            std::printf("r%u  %s\n", n, hex8(target_.reg(n)).c_str());
    }
    std::printf("pc  %s\n", hex4(target_.pc()).c_str());
}

void Debugger::reg(const Words& args)
{
    expect_args(args, 2, 2, "reg rN VALUE");
    const std::string& name = args[0];
    const std::optional<uint32_t> n = name.size() > 1 && (name[0] == 'r' || name[0] == 'R') ? number(name.substr(1))
                                                                                           : std::nullopt;
    // number() would accept "05" and "0x1f", so a zero followed by more characters is refused
    // here: r0 passes, r05 and r0x1f do not. The name has at least two characters whenever n holds
    // a value, so name[1] exists.
    if (!n || *n > 31 || (name[1] == '0' && name.size() > 2))
        throw DebugError("bad register '" + shown(name) + "' (r0 to r31)");
    if (*n == 31)
        throw DebugError("r31 reads the status inputs: it cannot be written");
    const uint32_t value = number_or_fail(args[1], "value");
    if (target_.running())
        throw DebugError(target_.name() + " is running: a register is written only while it is halted");
    target_.set_reg(*n, value);
}

void Debugger::step(const Words& args)
{
    expect_args(args, 0, 1, "step [N]");
    const uint32_t count = args.empty() ? 1 : number_or_fail(args[0], "count");
    if (count == 0)
        throw DebugError("the count must be at least 1");
    target_.require_halted();
    // Breakpoints are not looked at while stepping, and the location is printed only once, after
    // the last step. The interrupt is tested before each step, so i - 1 is the number already
    // done.
    for (uint32_t i = 1; i <= count; ++i) {
        if (interrupt_requested()) {
            std::printf("interrupted after %u steps\n", i - 1);
            print_location();
            return;
        }
        target_.step();
        if (i == count)
            print_location();
    }
}

void Debugger::add_break(const Words& args)
{
    expect_args(args, 1, 1, "break ADDR|LABEL");
    const uint32_t at = address(args[0]);
    // Only the address is noted here; run_to_stop() hands the set to Patched when it is about to
    // let the core run. A breakpoint added while the core runs freely therefore has no effect
    // before the next continue or start.
    breakpoints_.add(at);
    std::printf("%s\n", breakpoint_text(at).c_str());
}

void Debugger::delete_break(const Words& args)
{
    expect_args(args, 0, 1, "delete [ADDR|LABEL]");
    if (args.empty()) {
        // Counted before clear(), which leaves nothing to count for the message.
        const size_t count = breakpoints_.addresses().size();
        breakpoints_.clear();
        if (count == 0)
            std::printf("no breakpoints to delete\n");
        else
            std::printf("deleted %zu breakpoint%s\n", count, count == 1 ? "" : "s");
        return;
    }
    const uint32_t at = address(args[0]);
    if (!breakpoints_.remove(at))
        throw DebugError("no breakpoint at " + hex4(at));
    std::printf("deleted %s\n", breakpoint_text(at).c_str());
}

void Debugger::list_breaks(const Words& args)
{
    expect_args(args, 0, 0, "breaks");
    if (breakpoints_.empty())
        std::printf("no breakpoints\n");
    for (uint32_t at : breakpoints_.addresses()) {
        const std::optional<std::string> label = label_for(at);
        std::printf("%s%s\n", hex4(at).c_str(), label ? ("  " + *label).c_str() : "");
    }
}

void Debugger::continue_(const Words& args)
{
    // A copy, because take_timeout() removes words from the list it is given.
    Words rest = args;
    const std::optional<double> timeout = take_timeout(rest);
    expect_args(rest, 0, 0, "continue [--timeout SECONDS]");
    run_to_stop(std::nullopt, timeout);
}

void Debugger::start(const Words& args)
{
    Words rest = args;
    const std::optional<double> timeout = take_timeout(rest);
    expect_args(rest, 0, 1, "start [ADDR|LABEL] [--timeout SECONDS]");
    // Without an argument the listing's entry point is used, and word 0 if there is no listing.
    const uint32_t at = rest.empty() ? (listing_ ? listing_->entry() : 0) : address(rest[0]);
    // With no breakpoint and no timeout there is nothing to wait for, so the core is started and
    // left running and the command returns at once.
    if (breakpoints_.empty() && !timeout) {
        halt_here();
        target_.start(at);
        std::printf("started at %s\n", hex4(at).c_str());
        return;
    }
    run_to_stop(at, timeout);
}

// Runs the core until it stops, the deadline passes or the user interrupts, and leaves it halted.
// With a start address the core is started there; without one it goes on from its pc.
void Debugger::run_to_stop(std::optional<uint32_t> start, std::optional<double> timeout)
{
    // Fixed before the halt and the single step below, so the time they take counts towards the
    // timeout.
    const Clock::time_point deadline = deadline_after(timeout);
    // IRAM can be patched only while the core stands still.
    halt_here();
    if (!start && breakpoints_.contains(target_.pc())) {
        // Resuming from a breakpoint: its own instruction first, unpatched.
        const uint32_t from = target_.pc();
        // Read before the step, as the pc alone is not enough: an instruction that jumps to itself
        // also leaves the pc where it was, and only a HALT there means the program has ended.
        const bool on_halt = target_.iram_word(from) == kHaltWord;
        target_.step();
        const uint32_t now = target_.pc();
        if (on_halt && now == from) {
            std::printf("halt instruction\n");
            print_location();
            return;
        }
        // The single step may already reach the next breakpoint: with breakpoints at 0x0010 and
        // 0x0011, continuing from 0x0010 can execute one instruction and stop at 0x0011 without a
        // patched run.
        if (breakpoints_.contains(now)) {
            std::printf("%s\n", breakpoint_text(now).c_str());
            print_location();
            return;
        }
    }
    // Declared outside the block because the outcome is reported only after Patched has gone out
    // of scope.
    bool stopped;
    {
        // Built while the core is halted and before it is started or resumed. The block limits its
        // life, so an exception from the start or the wait also destroys it.
        Patched patched(breakpoints_, target_, record_);
        if (start)
            target_.start(*start);
        else
            target_.resume();
        // Nothing else shows until it stops, which may be never.
        if (terminal_) {
            std::printf("running%s; Ctrl-C stops it\n",
                        timeout ? (" for up to " + seconds_text(*timeout) + " s").c_str() : "");
            std::fflush(stdout);
        }
        stopped = target_.wait_stopped(deadline);
        patched.finish();
    }  // the core is halted and IRAM restored here, whichever way the wait ended
    // IRAM holds the program's own words again from here on, so a HALT found at the pc is the
    // program's and not a patched breakpoint. Breakpoints are tested before it, so one set on a
    // HALT instruction is reported as a breakpoint.
    const uint32_t pc = target_.pc();
    if (!stopped)
        std::printf(interrupt_requested() ? "interrupted\n" : "timeout (%s s)\n", seconds_text(timeout.value_or(0)).c_str());
    else if (breakpoints_.contains(pc))
        std::printf("%s\n", breakpoint_text(pc).c_str());
    else if (in_iram(pc) && target_.iram_word(pc) == kHaltWord)
        std::printf("halt instruction\n");
    else
        std::printf("stopped\n");
    print_location();
}

// The word is read again after every single step, so the program runs far slower than at full
// speed. Breakpoints are neither patched in nor consulted.
void Debugger::watch(const Words& args)
{
    Words rest = args;
    const std::optional<double> timeout = take_timeout(rest);
    expect_args(rest, 2, 2, "watch MEMORY WORD [--timeout SECONDS]");
    const uint32_t word = number_or_fail(rest[1], "word index");
    const Clock::time_point deadline = deadline_after(timeout);
    halt_here();
    const uint32_t before = memories_.read(rest[0], word, 1)[0];
    for (;;) {
        // Tested before each step, so after an interrupt or the deadline no further instruction is
        // executed.
        if (interrupt_requested() || Clock::now() > deadline) {
            std::printf(interrupt_requested() ? "interrupted\n" : "timeout (%s s)\n",
                        seconds_text(timeout.value_or(0)).c_str());
            break;
        }
        const uint32_t pc = target_.pc();
        const bool on_halt = in_iram(pc) && target_.iram_word(pc) == kHaltWord;
        // Described before the step, while the pc still points at the instruction: afterwards the
        // pc has moved on, and the instruction's word may itself have been overwritten.
        const std::string by = describe(pc);
        target_.step();
        const uint32_t after = memories_.read(rest[0], word, 1)[0];
        // The first difference ends the loop, so before never needs an update. A store of the
        // value already there goes unnoticed.
        if (after != before) {
            std::printf("%s %u: %s -> %s by %s\n", rest[0].c_str(), word, hex8(before).c_str(), hex8(after).c_str(),
                        by.c_str());
            break;
        }
        // A HALT that leaves the pc in place would be stepped for ever, so it ends the watch. This
        // comes after the comparison, so a change seen on the same step is reported first.
        if (on_halt && target_.pc() == pc) {
            std::printf("halt instruction\n");
            break;
        }
    }
    print_location();
}

void Debugger::mem(const Words& args)
{
    expect_args(args, 2, 3, "mem MEMORY WORD [COUNT]");
    const uint32_t word = number_or_fail(args[1], "word index");
    const uint32_t count = args.size() > 2 ? number_or_fail(args[2], "count") : 1;
    const std::vector<uint32_t> words = memories_.read(args[0], word, count);
    for (uint32_t i = 0; i < count; ++i)
        std::printf("%u  %s\n", word + i, hex8(words[i]).c_str());
}

void Debugger::set(const Words& args)
{
    // Checked by hand because the number of values has no upper limit to give expect_args().
    if (args.size() < 3)
        throw DebugError("usage: set MEMORY WORD VALUE...");
    const uint32_t word = number_or_fail(args[1], "word index");
    std::vector<uint32_t> values;
    // All values are converted before anything is written, so a bad one leaves the memory
    // untouched.
    for (size_t i = 2; i < args.size(); ++i)
        values.push_back(number_or_fail(args[i], "value"));
    memories_.write(args[0], word, values);
}

void Debugger::disasm(const Words& args)
{
    expect_args(args, 0, 2, "disasm [ADDR|LABEL [COUNT]]");
    target_.require_halted();
    const uint32_t pc = target_.pc();
    // The pc may lie past the end of IRAM; limiting it lets the default window show the last words
    // of IRAM. Normally the window starts four words back: with the pc at 0x0010 it runs from
    // 0x000c to 0x0015.
    const uint32_t around = std::min(pc, target_.iram_words());
    const uint32_t first = args.empty() ? (around < 4 ? 0 : around - 4) : address(args[0]);
    const uint32_t count = args.size() > 1 ? number_or_fail(args[1], "count") : 10;
    if (count == 0)
        throw DebugError("the count must be at least 1");
    // The sum is made in 64 bits because a large count would wrap around in 32 and end the listing
    // early; it is then cut at the end of IRAM.
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(first) + count, target_.iram_words());
    for (uint32_t at = first; at < end; ++at) {
        std::printf("%s%s %s\n", at == pc ? "=>" : "  ", breakpoints_.contains(at) ? "*" : " ", describe(at).c_str());
    }
    // A pc past the end has no row in the loop to carry the arrow, so it gets a line of its own.
    if (args.empty() && !in_iram(pc))
        std::printf("=>  %s\n", describe(pc).c_str());
}

void Debugger::load(const Words& args)
{
    expect_args(args, 1, 2, "load TEXT [DATA]");
    // Both files are read and checked before the core is halted, so a wrong path or an image that
    // is too big leaves the core and its memories as they were.
    const std::vector<uint32_t> text = read_image(args[0], 4 * target_.iram_words(), target_.name() + "'s IRAM");
    const std::vector<uint32_t> data =
        args.size() > 1 ? read_image(args[1], 0x2000, target_.name() + "'s data RAM") : std::vector<uint32_t>{};
    target_.halt();
    // A new image replaces whatever a killed run left, and is checked against the listing anew.
    left_.clear();
    record_.clear();
    listing_checked_ = false;
    const unsigned pru = target_.pru();
    // The library numbers the two cores' memories consecutively, so adding the core's number
    // selects its own. Lengths are in bytes, hence four times the word count.
    if (prussdrv_pru_write_memory(PRUSS0_PRU0_IRAM + pru, 0, text.data(), static_cast<unsigned>(4 * text.size())) < 0 ||
        (!data.empty() &&
         prussdrv_pru_write_memory(PRUSS0_PRU0_DATARAM + pru, 0, data.data(), static_cast<unsigned>(4 * data.size())) < 0))
        throw DebugError("cannot write the images into " + target_.name());
    // Comes after both writes, so the core stands at word 0 of the complete new image.
    target_.reset();
    std::printf("loaded %zu words of text%s\n", text.size(),
                data.empty() ? "" : (" and " + std::to_string(data.size()) + " words of data").c_str());
    print_location();
}

void Debugger::reset(const Words& args)
{
    expect_args(args, 0, 0, "reset");
    target_.reset();
    print_location();
}

void Debugger::resume(const Words& args)
{
    expect_args(args, 0, 0, "resume");
    // Nothing is patched in, so the breakpoints stay in the list but do not stop the core until a
    // later continue or start.
    target_.resume();
    std::printf("running\n");
}
