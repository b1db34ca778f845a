/* SPDX-License-Identifier: MIT */
// An in-memory board for tests of PRU firmware: a PRU-ICSS window and a DDR pool in
// ordinary buffers, both cores on them with the board's peripherals, and helpers to load,
// start and run a core.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "peripherals.h"
#include "pruss.h"

namespace pru_core::testing {

class MemoryBoard {
public:
    static constexpr uint32_t kWindowSize = 0x80000;
    static constexpr uint32_t kDdrSize = 0x40000;
    static constexpr uint32_t kDdrPhys = 0x9f6c0000;

    MemoryBoard();  // CONTROL of both cores and CFG at their reset values, everything else zero

    Pruss& pruss() { return *pruss_; }
    const Pruss& pruss() const { return *pruss_; }
    Core& core(unsigned n) { return pruss_->core(n); }
    Bus& bus(unsigned n) { return pruss_->bus(n); }
    const BoardView& view() const { return view_; }
    pru_periph::Peripherals& peripherals() { return *peripherals_; }

    // Window offsets (the host's layout).
    uint32_t read_word(uint32_t offset) const;
    void write_word(uint32_t offset, uint32_t value);
    std::vector<uint8_t> read_bytes(uint32_t offset, size_t count) const;
    void write_bytes(uint32_t offset, const std::vector<uint8_t>& bytes);
    uint8_t* ddr() { return ddr_.data(); }

    // Instruction RAM from word 0, and data RAM from byte 0, of core `n`.
    void load_text(unsigned n, const std::vector<uint32_t>& words);
    void load_data(unsigned n, const std::vector<uint8_t>& bytes);
    uint32_t control(unsigned n) const;
    void write_control(unsigned n, uint32_t value);  // as the host does; seen at the next run
    // Resets core `n` to start at word `pc` and enables it, as the host loaders do.
    void start(unsigned n, uint32_t pc = 0) { write_control(n, pc << 16 | 2); }

    // Runs the board until core `n` is no longer enabled (HALT, a program error, a single
    // step) or `max_cycles` have passed. True when it stopped.
    bool run_until_stopped(unsigned n, uint64_t max_cycles = 1000000);
    void run(uint64_t cycles) { pruss_->run(cycles); }

    // The INTC set-up of the host library's defaults: events 16..23 enabled, 17 and 22 to
    // host 1, 18 and 21 to host 0, 19 to host 2, 20 to host 3; hosts 0..3 on; GER set.
    void standard_intc();
    void raise_event(unsigned event);  // as the host's SISR write
    // Clears SYSCFG.STANDBY_INIT, as firmware does before it reaches beyond the PRU-ICSS.
    void open_ocp_port();
    bool event_pending(unsigned event) const;

private:
    std::vector<uint8_t> window_;
    std::vector<uint8_t> ddr_;
    BoardView view_;
    std::unique_ptr<pru_periph::Peripherals> peripherals_;  // outlives pruss_, which maps its devices
    std::unique_ptr<Pruss> pruss_;
};

}  // namespace pru_core::testing
