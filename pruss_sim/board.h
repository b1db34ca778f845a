/* SPDX-License-Identifier: MIT */
// A simulated PRU board: a directory shaped like the real system's /dev and
// /sys/class/uio, with every UIO device backed by one memory file that holds the
// PRU-ICSS window followed by the DDR pool. The simulation build of libprussdrv
// maps that file; this library creates boards and reads and decodes their state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input_file.h"

namespace pruss_sim {

enum class Variant { am33xx, am18xx, unknown };

constexpr uint32_t kDefaultWindowSize = 0x80000;
constexpr uint32_t kDdrPoolSize = 0x40000;
constexpr uint32_t kDdrPoolPhys = 0x9f6c0000;
constexpr uint32_t kAm33xxRevision = 0x4E82A900;
constexpr uint32_t kAm18xxRevision = 0x4E825900;
constexpr uint32_t kUnknownRevision = 0x4E82FF00;  // plausible-looking, but neither variant's
constexpr uint32_t kControlResetValue = 0x00000001;

struct BoardShape {
    Variant variant = Variant::am33xx;
    bool with_devices = true;   // dev/uio0..7
    bool with_maps = true;      // sysfs maps/map0 and map1
    bool with_map1 = true;      // sysfs maps/map1 (the DDR pool)
    uint32_t window_size = kDefaultWindowSize;
    // The ADC at its hardware reset values, its module clock off; otherwise as the kernel's
    // ADC driver leaves it (clock on, step-ID tag and step registers writable).
    bool adc_reset = false;
    bool ocp_open = false;      // SYSCFG.STANDBY_INIT 0: the OCP master port already open, as an
                                // earlier program on a board in use leaves it
};

// Text from a file (a stimulus line, a board file) in a message: a NUL in it would cut the
// message there when printed, so it is shown as \0.
std::string with_nuls_shown(const std::string& text);

class BoardError : public std::runtime_error {
public:
    explicit BoardError(const std::string& message) : std::runtime_error(with_nuls_shown(message)) {}
};

struct Region {
    uint32_t offset;  // byte offset in the memory file (= window offset inside the window)
    uint32_t size;
};

struct PruState {
    uint32_t control = 0;
    bool running = false;        // ENABLE set
    bool sleeping = false;
    uint32_t start_address = 0;  // byte address the core starts from after a reset
};

struct IntcState {
    uint32_t revision = 0;
    bool global_enable = false;
    uint64_t enabled_events = 0;  // bit e = system event e enabled
    uint64_t pending_events = 0;  // raw status
    uint8_t channel_of_event[64] = {};
    uint8_t host_of_channel[10] = {};
    uint32_t enabled_hosts = 0;   // HIER
};

const char* variant_name(Variant variant);                 // "am33xx", "am18xx", "unknown"
std::optional<Variant> parse_variant(const std::string& name);
const std::vector<std::string>& memory_names();           // pru0-dram, pru1-dram, shared, ...

// The memory file of a board with a window of `window_size` bytes: the window, padding to a
// page, the DDR pool.
uint32_t memory_file_size(uint32_t window_size);
// A named memory (see memory_names(), plus "ddr") of such a board, or nullopt when `variant`
// lacks it.
std::optional<Region> memory_region(Variant variant, uint32_t window_size, const std::string& memory);

// Words addressed as `pruss-sim read` and `write` take them. A name no memory has, or an
// offset off the word grid, is a MemoryNameError; words past the memory's end a MemoryRangeError.
class MemoryNameError : public BoardError {
public:
    using BoardError::BoardError;
};
class MemoryRangeError : public BoardError {
public:
    using BoardError::BoardError;
};
// The memory-file offset of word `word` of the memory named `memory`, checked for `count` words.
uint32_t memory_word_offset(Variant variant, uint32_t window_size, const std::string& memory, uint64_t word,
                            uint64_t count);
// The same from a byte offset into the memory file; `shown` is the offset as the user wrote it.
uint32_t memory_word_offset(uint32_t window_size, uint64_t byte_offset, const std::string& shown, uint64_t word,
                            uint64_t count);

// The words a fresh board holds where it is not zero (the INTC revision, CONTROL, CFG), as
// window offsets and values: what create() writes, and what an in-memory board starts from.
std::vector<std::pair<uint32_t, uint32_t>> reset_words(Variant variant, uint32_t window_size);

class Board {
public:
    // Creates a fresh board in `dir` (made if missing; must hold no board yet).
    static Board create(const std::string& dir, const BoardShape& shape = {});
    // Opens a board made by create(); throws BoardError when `dir` holds none.
    explicit Board(std::string dir);

    const std::string& dir() const { return dir_; }
    std::string memory_path() const;
    Variant variant() const { return variant_; }
    uint32_t window_size() const { return window_size_; }
    uint32_t memory_size() const;  // window, padding to a page, DDR pool
    bool adc_reset() const { return adc_reset_; }  // made with --adc-reset

    // Byte offsets in the memory file; 4-aligned and inside it, or BoardError.
    uint32_t read_word(uint32_t offset) const;
    void write_word(uint32_t offset, uint32_t value);
    std::vector<uint32_t> read_words(uint32_t offset, size_t count) const;
    void write_words(uint32_t offset, const std::vector<uint32_t>& values);

    // A named memory (see memory_names(), plus "ddr"), or nullopt when this variant lacks it.
    std::optional<Region> region(const std::string& memory) const;
    uint32_t intc_offset() const;
    uint32_t control_offset(unsigned pru) const;

    PruState pru(unsigned pru) const;
    IntcState intc() const;

private:
    std::string dir_;
    Variant variant_ = Variant::am33xx;
    uint32_t window_size_ = kDefaultWindowSize;
    bool adc_reset_ = false;
};

// What `pruss-sim run` reports about the cores it executes, kept in a file of the board
// while it runs (replaced whole, so a reader never sees half of it).
struct CoreRunStatus {
    std::string state;  // "running", "sleeping", "disabled", "halted on a program error"
    uint32_t pc = 0;
    std::string error;  // the last program error, empty if none
};

struct RunStatus {
    long pid = 0;
    std::string speed;     // "real" or "max"
    double lag_ms = 0;     // how far behind the 200 MHz clock (real speed)
    CoreRunStatus cores[2];
};

void write_run_status(const Board& board, const RunStatus& status);
void remove_run_status(const Board& board);
// The status of a `run` that is still alive, or nullopt.
std::optional<RunStatus> read_run_status(const Board& board);

// Writes `text` beside `path` and renames it over it: a reader sees the old file or the new one.
void replace_file(const std::string& path, const std::string& text);

// A file the board keeps (pins.in, pins.state, board.state), read whole within `limit` bytes (a
// larger one stays too_big for the caller to judge); nullopt when the board has none. Anything
// but a regular file in its place is a BoardError, not waited on nor read without end.
std::optional<input_file::Contents> read_board_file(const std::string& path, size_t limit);

// The board's state in words, as `pruss-sim show` prints it.
std::string describe(const Board& board);

}  // namespace pruss_sim
