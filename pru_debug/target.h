/* SPDX-License-Identifier: MIT */
// The PRU core under the debugger, through the library only: CONTROL and STATUS to stop,
// step and resume it, the debug block for its registers, the memories by name. The same
// calls reach a board and, through the simulation build of the library, a simulated one.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

// What the user did wrong or what the board refused; printed as "pru-debug: REASON".
struct DebugError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// User text in a message: cut after 40 characters, control characters and NUL escaped, so that
// a huge or binary command cannot flood the terminal.
std::string shown(const std::string& text);

// Set by SIGINT (and by SIGTERM and SIGHUP, which also end the program); long waits poll it.
bool interrupt_requested();
void clear_interrupt();
extern "C" void pru_debug_note_interrupt(int signal);  // the SIGINT handler

constexpr uint32_t kHaltWord = 0x2A000000;

class Target {
public:
    // After prussdrv_open; `pru` is 0 or 1.
    explicit Target(unsigned pru);

    unsigned pru() const { return pru_; }
    std::string name() const { return "PRU" + std::to_string(pru_); }
    uint32_t iram_words() const { return iram_words_; }

    uint32_t control() const;
    bool running() const;  // RUNSTATE: executing, the host locked out of IRAM and the debug block
    uint32_t pc() const;   // STATUS, a word address
    // Throws "PRU1 is running: halt it first" when it runs.
    void require_halted() const;

    void halt();                    // clears ENABLE and waits for RUNSTATE to drop
    void step();                    // one instruction with SINGLE_STEP; waits for it
    void resume();                  // ENABLE again without a reset: on from the PC
    void start(uint32_t address);   // reset to a word address and run
    void reset();                   // reset to word 0, stay halted
    void leave();                   // on exit: SINGLE_STEP off again, for the next user
    // Until the core stops on its own (HALT, a breakpoint's HALT, a single step), `deadline`
    // passes or an interrupt arrives. True when it stopped.
    bool wait_stopped(std::chrono::steady_clock::time_point deadline) const;

    uint32_t reg(unsigned n) const;               // halted
    void set_reg(unsigned n, uint32_t value);     // halted
    uint32_t iram_word(uint32_t address) const;   // halted
    void write_iram(uint32_t address, uint32_t word);

private:
    void write_control(uint32_t value);
    void wait_started() const;
    void require_executed() const;
    // CONTROL with only what the debugger's writes keep.
    uint32_t kept_control() const;

    unsigned pru_;
    uint32_t iram_words_;
    bool stepped_ = false;
};

// The memories by the names of `pruss-sim read`, as words.
class Memories {
public:
    explicit Memories(const Target& target) : target_(target) {}
    static std::string names();  // for messages and help
    std::vector<uint32_t> read(const std::string& memory, uint32_t word, uint32_t count) const;
    void write(const std::string& memory, uint32_t word, const std::vector<uint32_t>& values) const;

private:
    struct Region {
        int id;             // prussdrv memory id, or -1 for the DDR pool
        uint32_t words;
        int iram_of = -1;   // the core whose IRAM it is
    };
    Region region(const std::string& memory, uint32_t word, uint32_t count) const;

    const Target& target_;
};

// Breakpoints: HALT words patched into IRAM while the core runs under the debugger, the
// original words put back as soon as it stopped (and on every way out of a command).
class Breakpoints {
public:
    void add(uint32_t address) { addresses_.insert(address); }
    bool remove(uint32_t address) { return addresses_.erase(address) != 0; }
    void clear() { addresses_.clear(); }
    bool contains(uint32_t address) const { return addresses_.count(address) != 0; }
    const std::set<uint32_t>& addresses() const { return addresses_; }
    bool empty() const { return addresses_.empty(); }

private:
    std::set<uint32_t> addresses_;
};

// The original words under the breakpoints, in a small file beside the board (the simulated
// board's directory, else $XDG_RUNTIME_DIR) for as long as the HALT words are in IRAM, so that a
// pru-debug killed then (SIGKILL, which nothing can catch) is cleaned up after by the next one.
class BreakpointRecord {
public:
    using Words = std::vector<std::pair<uint32_t, uint32_t>>;  // address, original word
    explicit BreakpointRecord(unsigned pru);
    void save(const Words& originals) const;  // before the HALT words go in
    Words load() const;                       // what a killed run left; empty when nothing
    void clear() const;                       // once the words are back

private:
    std::string path_;  // empty: nowhere to keep it
};

// While one lives the breakpoints are in IRAM (the core must be halted to make one).
class Patched {
public:
    Patched(const Breakpoints& breakpoints, Target& target, const BreakpointRecord& record);
    // Halts the core and restores every word; throws when the core would not stop (the
    // words are put back all the same).
    void finish();
    ~Patched();  // as finish(), for the ways out that did not call it, reporting instead
    Patched(const Patched&) = delete;
    Patched& operator=(const Patched&) = delete;

private:
    void restore() noexcept;

    Target& target_;
    const BreakpointRecord& record_;
    std::vector<std::pair<uint32_t, uint32_t>> originals_;  // address, word
    bool finished_ = false;
};
