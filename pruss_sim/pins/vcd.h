/* SPDX-License-Identifier: MIT */
// A Value Change Dump of 1-bit wires and real variables (analog levels), as GTKWave and other waveform viewers read it: one time
// unit per cycle of the 200 MHz PRU clock ($timescale 5 ns), one scope per block of the board.
//
// Changes are buffered and written at flush(), sorted by cycle; changes of one cycle keep the
// order of their scopes (pru0 before pru1), then the order they came in. A run that reports
// the cores' changes out of time order within a flush so still makes a valid dump. A change
// arriving after a later cycle was already written is written at that later cycle (a dump's
// times never go back). Changes to a wire's current level are dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pruss_sim {

struct VcdScope {
    std::string name;
    std::vector<std::string> wires;
    std::vector<std::string> reals = {};  // after the wires; 0 at first
    // Per wire, then per real: not in the dump (empty: all are). A scope with none left is
    // not in it either.
    std::vector<bool> left_out = {};
};

class VcdWriter {
public:
    // Opens `path` for writing; BoardError when it cannot. Nothing is written before the
    // first flush(), whose dump starts with every wire's level at cycle 0 (0 unless a change
    // at cycle 0 said otherwise).
    VcdWriter(const std::string& path, std::vector<VcdScope> scopes);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // A dump that starts at `cycle` of the board's clock, not 0 (a run that continues the one
    // before): its first levels are those of changes up to then. Before the first flush.
    void start_at(uint64_t cycle) { time_ = cycle; }
    void change(uint64_t cycle, unsigned scope, unsigned wire, bool level);
    void change_real(uint64_t cycle, unsigned scope, unsigned real, double value);
    // Writes what is buffered, in time order; BoardError when the file cannot be written (a
    // full disk), the dump then cut to its last whole line and renamed NAME.incomplete.
    void flush();
    // Hands what is written to the system, so that a viewer sees it.
    void sync();
    // The last flush, and the dump's end time, so that the last levels show for their length.
    void finish(uint64_t end_cycle);

    // "!", "\"", "#", "%", ... "~", "!!", ...: the short names of the wires in the dump.
    static std::string identifier(size_t index);

private:
    struct Change {
        uint64_t cycle;
        unsigned scope;
        uint32_t signal;
        double value;  // a wire's 0 or 1
    };
    void print_value(uint32_t signal);
    void write_header();
    void check(bool ok);
    std::string set_aside() const;

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<VcdScope> scopes_;
    std::vector<uint32_t> first_signal_;  // per scope
    std::vector<std::string> ids_;        // per signal; empty for one left out
    std::vector<double> levels_;          // per signal, as written
    std::vector<bool> real_;              // per signal
    std::vector<Change> pending_;
    bool header_written_ = false;
    uint64_t time_ = 0;  // the last time written
};

}  // namespace pruss_sim
