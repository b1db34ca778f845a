/* SPDX-License-Identifier: MIT */
// One PRU core: the executor over predecoded instruction RAM and its control block. Loads
// and stores go through the core's Bus; the window (BoardView) holds its control block,
// instruction RAM and the INTC words behind R31. No I/O; the owner calls sync() and run().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_view.h"
#include "bus.h"
#include "isa.h"
#include "jit/block_compiler.h"
#include "saved_state.h"
#include "state.h"

namespace pru_core {

struct ProgramError {
    unsigned core = 0;
    uint32_t pc = 0;
    uint32_t word = 0;
    std::string text;

    std::string message() const;  // "PRU1: PC 0x0003, word 0x28000000: ..."
};

struct TraceRecord {
    unsigned core;
    uint64_t cycle;  // the core's clock when the instruction started
    uint32_t pc;
    uint32_t word;
    std::vector<std::pair<unsigned, uint32_t>> changed;  // register, new value
};

using PinObserver = std::function<void(uint64_t cycle, uint32_t r30)>;
using TraceObserver = std::function<void(const TraceRecord&)>;

enum class RunState { disabled, running, sleeping, halted_on_error };

// How the core executes: the threaded interpreter, or host code compiled from its blocks
// (where the build has the block compiler; elsewhere the interpreter runs). Both give the
// same results, cycle for cycle.
enum class Engine { interpreter, jit };

class Core {
public:
    Core(unsigned index, const BoardView& board, Scratchpad& scratchpad, Bus& bus);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void set_peer(Core* other) { peer_ = other; }
    Core* peer() const { return peer_; }
    // This core's control block as its bus reaches it: loads from it need not wait for the
    // other core (see run()), and the executor reads CYCLE and STALL itself while the bus maps
    // that block at kControl[index].
    void set_own_block(const Device* block) { own_block_ = block; }
    void set_pin_observer(PinObserver observer) { pin_observer_ = std::move(observer); }
    void set_trace_observer(TraceObserver observer) { trace_observer_ = std::move(observer); }

    // Applies what the host (or the other core) wrote to CONTROL and the constant-table
    // registers, and publishes STATUS, CYCLE and STALL.
    void sync();
    // Executes until the core's clock reaches `until` (idle time passes too), or returns
    // earlier after a device access that moved a device deadline before the bus's watch.
    // An instruction that acts on the other core or on a device (a device access other than
    // a load of the own control block, a transfer to the scratch pad, an event strobe) starts
    // only before `sync_until`: the run stops in front of it otherwise.
    void run(uint64_t until, uint64_t sync_until = kNever);
    // The earliest cycle at which this core may start an instruction that another core could
    // see or be changed by (a load, a store, a transfer, a strobe, SLP, HALT, a jump through
    // a register, a program error); kNever when it cannot act at all (disabled, halted).
    uint64_t horizon() const;
    // The other core wrote this core's CONTROL at `at`: a core that was not running starts
    // where the cycle-by-cycle run would have it (its clock lags while it has nothing to do).
    void follow(const AccessContext& at);
    // Makes run() return after the current instruction.
    void yield_now()
    {
        until_ = 0;
        yield_ = true;
    }
    // The start cycle of the last device access that moved a device deadline.
    uint64_t moved_at() const { return moved_at_; }
    bool traced() const { return static_cast<bool>(trace_observer_); }
    // The emulator stops executing this core: RUNSTATE drops, ENABLE stays as the host left it.
    void release();
    // What the core keeps from one run to the next (core_state.cpp): its registers, PC, loop,
    // MAC, sleep, counters and clock. restore() takes what the host wrote to CONTROL since at
    // the next sync, and predecodes the instruction RAM as it is now.
    void save(StateWriter& out) const;
    void restore(StateReader& in);
    // Whether run() would execute or wait for a wake-up; false when disabled.
    bool enabled() const { return enabled_; }
    RunState state() const;

    // Control-block access as a core sees it (either core's block; word offsets).
    uint32_t control_read(uint32_t reg) const;
    // `own`: the core writes its own block (a host write it has not seen may have stopped it).
    void control_write(uint32_t reg, uint32_t value, bool own);

    unsigned index() const { return index_; }
    uint32_t pc() const { return pc_; }
    uint64_t clock() const { return time_; }
    bool carry() const { return carry_; }
    const RegisterFile& registers() const { return regs_; }
    RegisterFile& registers() { return regs_; }
    const std::optional<ProgramError>& error() const { return error_; }
    uint64_t retired() const { return retired_; }
    // Enhanced GPI inputs (R31 bits 29..0), a test input; 0 by default.
    void set_gpi(uint32_t value) { gpi_ = value & 0x3FFFFFFF; }
    // R30 set from outside (a test, a debugger): the pin observer sees it as after an instruction.
    void set_r30(uint32_t value)
    {
        regs_.set_reg(30, value);
        if (value != last_r30_) {
            last_r30_ = value;
            if (pin_observer_)
                pin_observer_(time_, value);
        }
    }
    // Watched pins: an R30 write counts as an act the other core could see, so that neither
    // core runs past it and a watcher may stop the run there and react (see Pruss::stop_after).
    void set_pins_watched(bool watched)
    {
        if (watched == pins_watched_)
            return;
        pins_watched_ = watched;
        if (!code_.empty())
            compute_horizons();
    }
    // R31 as the core reads it: the two host interrupts above the inputs.
    uint32_t r31() const { return r31_status(); }
    // Off: every instruction takes the generic path, as fields, R30/R31 and traced runs do;
    // results must not change (a check of the fast handlers against it). On by default.
    void set_fast_handlers(bool on);

    // Whether this build compiles blocks; the default engine is the JIT where it does.
    static bool jit_available() { return jit::BlockCompiler::available(); }
    // Takes effect at the next run(); Engine::jit where it is not available interprets.
    void set_engine(Engine engine);
    Engine engine() const { return engine_; }
    // Entries into a block before it is compiled (0: at its first; at most 254).
    void set_jit_threshold(unsigned entries) { jit_threshold_ = static_cast<uint8_t>(entries < 254 ? entries : 254); }
    // Bytes of host code compiled since the instructions last changed.
    size_t compiled_bytes() const { return jit_ ? jit_->code_bytes() : 0; }

private:
    // One predecoded instruction. Field operands are byte offsets into the register file
    // with a mask, so a field read is a 32-bit load and an AND; an immediate second
    // operand is OR-ed in under a zero mask, so every ALU form reads its operands alike.
    struct Exec {
        const void* handler = nullptr;  // the executor's code for it (see resolve)
        const Exec* jump = nullptr;     // the entry at `target`
        const void* entry = nullptr;    // its code when reached from outside its block
        const void* plain = nullptr;    // the interpreter's handler, where `handler` is the JIT's
        uint64_t block = 0;             // a block's first instruction: the block's length
        bool lead = false;
        bool fuse = false;              // a QBA follows in the same block
        uint8_t kind = 0;
        uint8_t flags = 0;
        uint8_t hits = 0;               // entries before the block is compiled
        uint8_t rd = 0, rs1 = 0, rs2 = 0;  // aligned byte offsets of the registers
        uint8_t shd = 0, sh1 = 0, sh2 = 0;  // bit offsets of the fields in them
        uint8_t wbits = 32;   // destination width: carry is bit wbits of the wide result
        uint8_t first = 0;    // bursts: first register-file byte
        uint8_t length = 0;   // bursts: byte count, 0 when it comes from R0
        uint8_t constant = 0xFF;  // bursts: constant-table entry of the base, or 0xFF
        uint16_t target = 0;  // branch and jump destination
        uint32_t dmask = 0;   // destination field mask, in place
        uint32_t m1 = 0, m2 = 0;
        uint32_t imm = 0;
    };
    template <bool Traced>
    void execute(uint64_t until);
    void predecode();
    void compute_horizons();
    static constexpr unsigned kSlots = 56, kLoadSlot = 53, kLoadRegSlot = 54, kStoreSlot = 55, kLastFusable = 33;
    static unsigned slot_of(const Exec& e, bool traced);
    void resolve(const void* const* const* tables, const void* generic, const void* jit_lead, bool traced);
    void select(Exec& e);
    bool compilable(const Exec& e) const;
    const void* compile_from(uint32_t pc);
    const void* refuse(Exec& lead);
    void refresh(uint32_t pc);
    void block();
    void reset(uint32_t start_pc);
    bool update_control(uint32_t clear, uint32_t set);
    void publish();
    void publish_debug();
    void adopt_debug();
    void lock_debug();
    void publish_constants();
    void reload_constants();
    uint32_t current_cycle() const;
    void update_counting();
    void store_counters();
    void adopt_counters();
    uint32_t r31_status() const;
    bool wake_condition() const;

    // Slow handlers, called with the executor's locals saved in the members; they set
    // next_pc_ and cost_, and stop execution by clearing until_.
    void slow(uint8_t kind, const Decoded& d);
    void trace(const RegisterFile& before, uint64_t cycle, uint32_t pc, unsigned cost);
    void fail(const std::string& text);
    void halt();
    void halt_core();
    void sleep(bool wake_on_event);
    void burst(const Decoded& d);
    void transfer(const Decoded& d);
    void transfer_mac(const Decoded& d, unsigned first, unsigned end);
    void transfer_scratchpad(const Decoded& d, unsigned first, unsigned end);
    void start_loop(const Decoded& d);
    uint32_t end_iteration(uint32_t pc);
    void set_loop(const LoopContext& loop);
    void after_register_write(uint8_t flags, uint64_t cycle);
    void note_mac_operands();
    unsigned byte_count(const Decoded& d) const;
    bool access(uint32_t address, uint8_t* data, unsigned length, bool store, unsigned& cycles);

    const unsigned index_;
    const BoardView board_;
    Scratchpad& scratchpad_;
    Bus& bus_;
    Core* peer_ = nullptr;
    const Device* own_block_ = nullptr;
    volatile uint32_t* const control_;  // this core's CONTROL word in the window

    RegisterFile regs_;
    uint32_t pc_ = 0;
    bool carry_ = false;
    LoopContext loop_;
    MacState mac_;
    uint32_t mac_before_[2] = {};  // R28, R29 before the last instruction that wrote them
    uint64_t mac_written_at_ = ~0ull;
    ConstantTable constants_;
    uint32_t published_regs_[32] = {};  // GPREG0..31 as this core last wrote or read them
    uint32_t gpi_ = 0;

    bool enabled_ = false;
    bool sleeping_ = false;
    bool wake_on_event_ = false;
    bool single_step_ = false;
    bool resync_ = false;           // CONTROL was written by firmware: sync before going on
    bool yield_ = false;            // a device deadline moved: run() returns to the scheduler
    uint64_t sync_until_ = kNever;  // see run()
    bool blocked_ = false;          // stopped in front of an instruction that waits for it
    uint64_t moved_at_ = 0;
    uint32_t next_pc_ = 0;
    unsigned cost_ = 1;
    uint32_t seen_control_ = 0;     // CONTROL as last written or seen by this core
    std::optional<ProgramError> error_;
    std::string bus_error_;         // the bus's refusal, kept to spare a string per access

    uint64_t time_ = 0;            // the core's clock, in cycles
    uint64_t until_ = 0;           // run() stops when time_ reaches it
    uint64_t retired_ = 0;         // instructions executed
    bool counting_ = false;        // ENABLE and COUNTER_ENABLE
    uint32_t cycle_base_ = 0;      // CYCLE at time_base_
    uint64_t time_base_ = 0;
    uint32_t stall_ = 0;
    uint32_t published_cycle_ = 0;

    uint32_t last_r30_ = 0;
    bool pins_watched_ = false;
    PinObserver pin_observer_;
    TraceObserver trace_observer_;

    std::vector<Exec> code_;        // kIramWords + one entry for a PC outside the IRAM
    std::vector<Decoded> decoded_;
    // Per PC: the fewest cycles before an instruction that the other core could see or be
    // changed by starts, following every path (kFar: none on any path).
    std::vector<uint32_t> horizon_;
    // The executor whose handlers code_ holds: bodies, block entries, and both fused with a QBA.
    const void* const* const* handler_table_ = nullptr;
    const void* generic_ = nullptr;
    const void* jit_lead_ = nullptr;  // the executor's way into compiled code, when the JIT runs
    Engine engine_ = jit::BlockCompiler::available() ? Engine::jit : Engine::interpreter;
    std::unique_ptr<jit::BlockCompiler> jit_;  // made at the first compilation
    // A run too short to repay compiling stays interpreted (see performance.md).
    uint8_t jit_threshold_ = 16;
    bool fast_handlers_ = true;
    bool generic_only_ = false;     // code_ holds the generic path for every instruction
    uint64_t own_counters_ = kNoCounters;  // CYCLE's address in the local map, or none: through the bus
    static constexpr uint64_t kNoCounters = 1ull << 32;
    static constexpr uint32_t kFar = ~0u;
};

}  // namespace pru_core
