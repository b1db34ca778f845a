// SPDX-License-Identifier: MIT
#include "sim_board.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "board.h"

namespace pruss_test {

// Gives a test a simulated board whose files live in a temporary directory exactly as long as the
// `SimBoard` object. The constructor makes the directory and has the board library create the
// board in it; the word methods pass byte offsets in the window on to that board. Other programs
// reach the same board through the root path, which `run_cycles` puts on the tool's command line
// and `env` puts in a variable.
std::string simulation_library_dir()
{
    return PRUSS_SIM_LIBRARY_DIR;
}

std::string pruss_sim_path()
{
    return PRUSS_SIM_TOOL;
}

// Runs with the default `ProcessOptions`, so a run that takes longer than 20 seconds is killed and
// comes back with `timed_out` set.
ProcessResult run_cycles(const SimBoard& board, uint64_t cycles, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {pruss_sim_path(), "run", board.root(), "--cycles", std::to_string(cycles),
                                     "--speed", "max"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_process(args);
}

// am33xx leaves the switch for the final return, which also takes a value outside the enumerators.
static pruss_sim::Variant to_board_variant(Variant variant)
{
    switch (variant) {
    case Variant::am18xx:
        return pruss_sim::Variant::am18xx;
    case Variant::unknown:
        return pruss_sim::Variant::unknown;
    case Variant::am33xx:
        break;
    }
    return pruss_sim::Variant::am33xx;
}

// The child exits at once and is reaped here; unreaped, it would stay a zombie whose id still
// counts as existing. The system may give the number to a new process later.
long gone_process_id()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

void SimBoard::write_run_status(long pid)
{
    pruss_sim::RunStatus status;
    status.pid = pid;
    status.speed = "max";
    pruss_sim::write_run_status(*board_, status);
}

void SimBoard::start(unsigned pru, const std::vector<uint32_t>& text)
{
    // Instruction words are 4 bytes apart: `text[3]` for core 1 goes to 0x38000 + 12 = 0x3800c. A
    // nonzero `pru` selects core 1.
    for (size_t i = 0; i < text.size(); ++i)
        write_word((pru ? kPru1Iram : kPru0Iram) + 4 * static_cast<uint32_t>(i), text[i]);
    // Written last, so that the core is not set running before its program is in place.
    write_word(pru ? kPru1Control : kPru0Control, 2);
}

SimBoard::SimBoard(BoardOptions options)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pruss-board-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    root_ = pattern;
    pruss_sim::BoardShape shape;
    shape.variant = to_board_variant(options.variant);
    shape.with_devices = options.with_devices;
    shape.with_maps = options.with_maps;
    shape.window_size = options.window_size;
    shape.adc_reset = options.adc_reset;
    // The destructor does not run when a constructor throws, so the directory has to be removed
    // here.
    try {
        board_ = std::make_unique<pruss_sim::Board>(pruss_sim::Board::create(root_, shape));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        throw;
    }
}

SimBoard::~SimBoard()
{
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

const std::string& SimBoard::root() const
{
    return root_;
}

std::vector<std::string> SimBoard::env() const
{
    // Given as `ProcessOptions::env`, these replace inherited values whole: an LD_LIBRARY_PATH the
    // test was started with is not extended.
    return {"PRUSS_SIM_ROOT=" + root_, "LD_LIBRARY_PATH=" + simulation_library_dir()};
}

uint32_t SimBoard::read_word(uint32_t byte_offset) const
{
    return board_->read_word(byte_offset);
}

void SimBoard::write_word(uint32_t byte_offset, uint32_t value)
{
    board_->write_word(byte_offset, value);
}

std::vector<uint32_t> SimBoard::read_words(uint32_t byte_offset, size_t count) const
{
    return board_->read_words(byte_offset, count);
}

std::vector<uint32_t> SimBoard::window() const
{
    // Bytes to words: a window of 0x80000 bytes gives 0x20000 words.
    return board_->read_words(0, board_->window_size() / 4);
}

std::string SimBoard::trace_path() const
{
    return root_ + "/trace.log";
}

std::vector<std::string> SimBoard::trace() const
{
    std::vector<std::string> lines;
    std::ifstream in(trace_path());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const pruss_sim::Board& SimBoard::board() const
{
    return *board_;
}

}  // namespace pruss_test
