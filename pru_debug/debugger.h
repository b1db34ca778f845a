/* SPDX-License-Identifier: MIT */
// The commands of pru-debug, one line each, on one core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "listing.h"
#include "target.h"

class Debugger {
public:
    // Puts back the words a killed pru-debug left as breakpoints, now or once the core is halted.
    Debugger(Target& target, const Listing* listing);

    // Runs one command line; throws DebugError for a bad command or one the board refused.
    // False for `quit`.
    bool execute(const std::string& line);
    static const char* help();

private:
    using Words = std::vector<std::string>;
    void halt(const Words& args);
    void regs(const Words& args);
    void reg(const Words& args);
    void step(const Words& args);
    void add_break(const Words& args);
    void delete_break(const Words& args);
    void list_breaks(const Words& args);
    void continue_(const Words& args);
    void watch(const Words& args);
    void mem(const Words& args);
    void set(const Words& args);
    void disasm(const Words& args);
    void load(const Words& args);
    void start(const Words& args);
    void reset(const Words& args);
    void resume(const Words& args);

    // Resumes (or starts at `start`) with the breakpoints in IRAM until the core stops,
    // the timeout passes or Ctrl-C, then says which and where.
    void run_to_stop(std::optional<uint32_t> start, std::optional<double> timeout);
    uint32_t address(const std::string& text) const;  // a word address or a label
    std::string describe(uint32_t address) const;     // "0x0012  add r1, r1, 1  (spin, f.p:5: ...)"
    std::string instruction(uint32_t address, uint32_t word) const;
    void print_location() const;
    std::string breakpoint_text(uint32_t address) const;  // "breakpoint 0x0012 (spin)"
    std::optional<std::string> label_for(uint32_t address) const;
    bool in_iram(uint32_t address) const { return address < target_.iram_words(); }
    // Halts the core, then what needs it halted: the words a killed run left, the listing check.
    void halt_here();
    void put_back_left_words();
    void check_listing() const;  // once, the first time the core is seen halted

    Target& target_;
    Memories memories_;
    const Listing* listing_;
    Breakpoints breakpoints_;
    BreakpointRecord record_;
    BreakpointRecord::Words left_;  // put back once the core is halted
    mutable bool listing_checked_ = false;
    bool terminal_;  // output to a person: regs four a line, continue says it runs
};
