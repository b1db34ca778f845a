/* SPDX-License-Identifier: MIT */
// The simulated board inside a process: the in-memory board (both cores and the devices),
// laid out and reset as `pruss-sim create` makes a board, with the pins of `pruss-sim run`
// (inputs, a VCD), what UART0 transmitted and the devices' warnings kept for the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "board_pins.h"
#include "host_bus.h"
#include "trace_file.h"
#include "testing/memory_board.h"
#include "vcd.h"

namespace pruss_sim {

// A watched pin's change.
struct PinEvent {
    uint64_t cycle;  // an output's: the start cycle of the instruction that made it
    Pin pin;
    bool level;
};

struct AdcOptions {
    bool reset = false;  // the hardware's reset state, not the kernel driver's (pruss-sim create --adc-reset)
    double noise = 0;    // codes of Gaussian noise, and its seed (pruss-sim run --adc-noise, --adc-seed)
    uint64_t seed = 1;
};

class ProcessBoard {
public:
    ProcessBoard(bool ocp_open, const AdcOptions& adc);
    ~ProcessBoard();
    ProcessBoard(const ProcessBoard&) = delete;
    ProcessBoard& operator=(const ProcessBoard&) = delete;

    pru_core::Pruss& pruss() { return memory_.pruss(); }
    pru_core::Core& core(unsigned n) { return memory_.core(n); }
    BoardPins& pins() { return *pins_; }
    uint64_t clock() { return pruss().clock(); }

    // Memory-file offsets (window, padding, DDR pool), as `pruss-sim read` and `write` address.
    uint32_t read_word(uint32_t offset);
    void write_word(uint32_t offset, uint32_t value);
    uint32_t window_size() const { return pru_core::testing::MemoryBoard::kWindowSize; }

    // What the host reaches through /dev/mem (`pruss-sim devmem`): the devices at the board's
    // clock, the window and the DDR pool. Returns what a load reads; BoardError when nothing
    // modelled answers or the access does not suit the register.
    uint32_t devmem(uint32_t address, unsigned width, std::optional<uint32_t> value);

    // As the host library loads and starts a core. Halting and loading take effect at once.
    void load(unsigned n, const std::vector<uint8_t>& text, const std::vector<uint8_t>& data);
    void start(unsigned n, uint32_t pc);
    void halt(unsigned n);
    void reset(unsigned n);
    // Single steps of core `n`; the board (the other core too) runs meanwhile. Returns the
    // cycles run; stops when the core is not halted between instructions any more (it sleeps).
    uint64_t step(unsigned n, uint64_t count);
    void set_register(unsigned n, unsigned reg, uint32_t value);

    // Runs the board `cycles` further (the pins' stimulus applied on the way), or until just
    // after a watched change (stopped_early()).
    void run(uint64_t cycles);
    bool stopped_early() { return pruss().stopped_early(); }

    // Watches `pin`: each change stops the run right after its cycle, with both cores through
    // it, and is kept.
    void watch(const Pin& pin);
    // The watched changes since the last call, in time order, into `events` (its buffer reused).
    void take_events(std::vector<PinEvent>& events);
    bool idle() const;  // both cores disabled, and the devices with nothing to do

    void send_event(unsigned event);
    void clear_event(unsigned event);
    std::vector<unsigned> pending_events();

    const std::string& uart_sent() const { return uart_sent_; }
    // The warnings since the last call.
    std::vector<std::string> take_warnings();

    // Every pin change from now on into a VCD at `path` (replacing a recording under way), of
    // the pins named (all when none; std::invalid_argument for a bad name; BoardError for the
    // file of the trace under way).
    void record_vcd(const std::string& path, const std::vector<std::string>& pins);
    // The recording's end: its last levels to the current cycle.
    void finish_vcd();
    // Every instruction from now on into a trace at `path`, as `pruss-sim run --trace`
    // writes it (a traced run is a cycle-by-cycle run); replaces a trace under way. BoardError
    // for the file of the recording under way.
    void trace(const std::string& path);
    void finish_trace();
    // BoardError, and the trace ended, when a write of it failed.
    void check_trace();

    // Characters on UART0's receive pin from the board's clock on (Uart::receive).
    void uart_send(const std::string& bytes);

    // The end of the board's use: the recording finished, RUNSTATE dropped as when
    // `pruss-sim run` ends (a later run sets it again).
    void close();

private:
    uint8_t* at(uint32_t offset) const;
    void publish();  // the control registers in the window, after a run (Pruss::set_sync_at_end)

    pru_core::testing::MemoryBoard memory_;
    std::unique_ptr<BoardPins> pins_;
    std::unique_ptr<HostBus> host_bus_;
    std::unique_ptr<VcdWriter> vcd_;
    std::string vcd_path_;
    std::unique_ptr<TraceFile> trace_;
    std::string trace_path_;
    std::vector<Pin> watched_;
    std::vector<PinEvent> events_;
    bool published_ = true;
    std::string uart_sent_;
    std::vector<std::string> warnings_;
};

}  // namespace pruss_sim
