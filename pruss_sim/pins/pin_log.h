/* SPDX-License-Identifier: MIT */
// The pin log of a board: what a core wrote to R30, with the cycle of each change, kept in a
// file of the board (pin_log_path) so that other processes (`pruss-sim leds`) watch the pins
// while `pruss-sim run` drives them.
//
// The file is a fixed-size ring, so a long run never grows it:
//   header, 64 bytes:  magic "PRUPINS1", version 1, record size 16, capacity (records),
//                      clock (Hz), records written so far (u64), cycle the log is complete to
//                      (u64), then zeros;
//   capacity records:  cycle (u64), R30 after the change (u32), zero (u32).
// Record n lives in slot n % capacity. Numbers are in the host's byte order: the file is made
// and read on one machine. The writer fills a slot, then publishes it by raising the count
// (release); a reader copies the slots, then reads the count again and drops every slot the
// writer may have reused meanwhile, so it never sees a torn record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pruss_sim {

constexpr uint32_t kPinLogDefaultCapacity = 1u << 16;  // 1 MiB: 1300 LEDs' worth of changes
constexpr uint32_t kPruClockHz = 200000000;

// DIR/pru<N>-pins.ring
std::string pin_log_path(const std::string& board_dir, unsigned pru);

struct PinRecord {
    uint64_t cycle;
    uint32_t r30;
};

// A consistent copy of the log.
struct PinSnapshot {
    std::vector<PinRecord> records;  // oldest first: R30 from the first record's cycle on
    uint64_t complete_to = 0;        // R30 is known up to this cycle (of the 200 MHz clock)
};

class PinLogWriter {
public:
    // Makes the file anew (replacing an old log atomically: a reader sees the old or the new
    // one, whole) with R30's value at `start_cycle` as the first record.
    PinLogWriter(const std::string& path, uint64_t start_cycle, uint32_t initial_r30,
                 uint32_t capacity = kPinLogDefaultCapacity);
    ~PinLogWriter();
    PinLogWriter(const PinLogWriter&) = delete;
    PinLogWriter& operator=(const PinLogWriter&) = delete;

    // R30 became `r30` at `cycle` (cycles never go back).
    void record(uint64_t cycle, uint32_t r30);
    // Nothing changed up to `cycle`: lets a reader see how long the last level has lasted.
    void advance(uint64_t cycle);

private:
    unsigned char* memory_ = nullptr;
    size_t size_ = 0;
    uint32_t capacity_ = 0;
    uint64_t written_ = 0;
};

// Reads the log at `path`; throws BoardError when it is missing or not a pin log.
PinSnapshot read_pin_log(const std::string& path);

}  // namespace pruss_sim
