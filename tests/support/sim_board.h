/* SPDX-License-Identifier: MIT */
// A fresh simulated PRU board in its own temporary directory for one test, and the
// environment that makes a program (or this test process) use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace pruss_sim {
class Board;
}

namespace pruss_test {

enum class Variant { am33xx, am18xx, unknown };

struct BoardOptions {
    Variant variant = Variant::am33xx;
    bool with_devices = true;  // dev/uio0..7 present
    bool with_maps = true;     // sysfs map files present
    uint32_t window_size = 0x80000;
    bool adc_reset = false;    // the ADC at its hardware reset, module clock off
};

// window byte offsets on AM33XX
constexpr uint32_t kPru0DataRam = 0x00000, kPru1DataRam = 0x02000, kSharedRam = 0x10000,
                   kIntc = 0x20000, kPru0Control = 0x22000, kPru1Control = 0x24000,
                   kPru0Iram = 0x34000, kPru1Iram = 0x38000;

// Directory of the simulation build of libprussdrv, for LD_LIBRARY_PATH.
std::string simulation_library_dir();
// Path of the pruss-sim tool.
std::string pruss_sim_path();

class SimBoard;
// `pruss-sim run` of `board` at full speed for `cycles`, with `extra` arguments after.
ProcessResult run_cycles(const SimBoard& board, uint64_t cycles, const std::vector<std::string>& extra = {});

// The id of a process that has ended.
long gone_process_id();

class SimBoard {
public:
    explicit SimBoard(BoardOptions options = {});  // fresh board in a new temp dir
    ~SimBoard();                                    // removes it
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    const std::string& root() const;
    // {"PRUSS_SIM_ROOT=<root>", "LD_LIBRARY_PATH=<simulation library dir>"}
    std::vector<std::string> env() const;
    uint32_t read_word(uint32_t byte_offset) const;  // window offset
    void write_word(uint32_t byte_offset, uint32_t value);
    std::vector<uint32_t> read_words(uint32_t byte_offset, size_t count) const;
    std::vector<uint32_t> window() const;  // the whole window as words
    std::string trace_path() const;        // file for PRUSS_SIM_TRACE inside the board dir
    std::vector<std::string> trace() const;  // its lines, empty if none
    // The board's run status as a `pruss-sim run` in process `pid` writes it: the board is
    // executed while that process lives (gone_process_id(): what a killed run leaves).
    void write_run_status(long pid);
    // `text` in the core's instruction RAM from word 0 and CONTROL set to run it from there, as
    // the loaders leave a core for the next `pruss-sim run`.
    void start(unsigned pru, const std::vector<uint32_t>& text);

    const pruss_sim::Board& board() const;  // the board library's view, for decoding state

private:
    std::string root_;
    std::unique_ptr<pruss_sim::Board> board_;
};

}  // namespace pruss_test
