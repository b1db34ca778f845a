// SPDX-License-Identifier: MIT
#include "core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <type_traits>

#include "control_block.h"
#include "pruss_intc.h"

namespace pru_core {

namespace {

enum Kind : uint8_t {
    // 0..15: the format-1 sub-ops, in order
    kLdi = 16, kLmbd, kJmp, kJmpReg, kJal, kJalReg, kHalt, kSlp, kXfr, kLoop,
    kQbgt, kQbge, kQblt, kQble, kQbeq, kQbne, kQba, kQbbs, kQbbc, kLoad, kStore, kMvi,
    kIllegal, kBadTarget, kBadBranch, kOutside,
};

// Work around the plain path: before (R31 status, multiplier operands) and after
// (pin observer, event output) the instruction.
// kLoopEnd marks the instruction at the active loop's end label, where arriving ends an
// iteration; it moves with the loop, so the executor checks nothing else per instruction.
enum Flag : uint8_t { kReadsR31 = 1, kWritesMacOperand = 2, kWritesR30 = 4, kWritesR31 = 8, kLoopEnd = 16 };
// An event strobe waits for the other core (run()'s sync_until), so R31 writes check before too.
constexpr uint8_t kBefore = kReadsR31 | kWritesMacOperand | kLoopEnd | kWritesR31, kAfter = kWritesR30 | kWritesR31;

constexpr unsigned kR28Byte = 112, kR30Byte = 120, kR31Byte = 124, kRegisterBytes = 128;

inline uint32_t load32(const uint8_t* r, unsigned offset)
{
    uint32_t value;
    std::memcpy(&value, r + offset, 4);
    return value;
}

inline void store32(uint8_t* r, unsigned offset, uint32_t value)
{
    std::memcpy(r + offset, &value, 4);
}

// Fields are read and written through their whole, aligned register, so that a store
// and the next instruction's load of the same register always forward.
inline void write_field(uint8_t* r, unsigned offset, unsigned shift, uint32_t mask, uint32_t value)
{
    store32(r, offset, (load32(r, offset) & ~mask) | ((value << shift) & mask));
}

uint32_t mask_of(uint8_t sel)
{
    const unsigned width = field_width(sel);
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}


uint8_t destination_flags(unsigned first, unsigned end)
{
    uint8_t flags = 0;
    if (first < kR30Byte + 4 && end > kR30Byte)
        flags |= kWritesR30;
    if (first <= kR31Byte && end > kR31Byte)  // a field without R31.b0 raises nothing
        flags |= kWritesR31;
    if (first < kR30Byte && end > kR28Byte)
        flags |= kWritesMacOperand;
    return flags;
}

bool overlaps(unsigned first, unsigned end, unsigned lo, unsigned hi)
{
    return first < hi && end > lo;
}

}  // namespace

std::string ProgramError::message() const
{
    char head[64];
    std::snprintf(head, sizeof head, "PRU%u: PC 0x%04x, word 0x%08x: ", core, pc, word);
    return head + text;
}

Core::Core(unsigned index, const BoardView& board, Scratchpad& scratchpad, Bus& bus)
    : index_(index & 1),
      board_(board),
      scratchpad_(scratchpad),
      bus_(bus),
      control_(board.word(kControl[index & 1]))
{
    predecode();
    seen_control_ = __atomic_load_n(control_, __ATOMIC_ACQUIRE);
    pc_ = seen_control_ >> 16;
    adopt_debug();  // the registers a previous run left, or a host wrote
}

RunState Core::state() const
{
    if (error_)
        return RunState::halted_on_error;
    if (!enabled_)
        return RunState::disabled;
    return sleeping_ ? RunState::sleeping : RunState::running;
}

// IRAM is read here only: a host write into a running core's IRAM (which the hardware
// would not allow) takes effect at the core's next reset or enable.
void Core::predecode()
{
    handler_table_ = nullptr;
    code_.assign(kIramWords + 1, Exec{});
    decoded_.assign(kIramWords + 1, Decoded{});
    const volatile uint32_t* iram = board_.word(kIram[index_]);
    for (uint32_t pc = 0; pc < kIramWords; ++pc) {
        const Decoded d = decode(__atomic_load_n(iram + pc, __ATOMIC_RELAXED));
        decoded_[pc] = d;
        Exec& e = code_[pc];
        auto source = [&](uint8_t reg) {
            if (reg == 31)
                e.flags |= kReadsR31;
        };
        auto op2 = [&] {
            if (d.io) {
                e.imm = d.imm;
            } else {
                e.rs2 = 4 * d.rs2;
                e.sh2 = 8 * field_byte(d.rs2_sel);
                e.m2 = mask_of(d.rs2_sel);
                source(d.rs2);
            }
        };
        auto rs1 = [&] {
            e.rs1 = 4 * d.rs1;
            e.sh1 = 8 * field_byte(d.rs1_sel);
            e.m1 = mask_of(d.rs1_sel);
            source(d.rs1);
        };
        auto destination = [&] {
            e.rd = 4 * d.rd;
            e.shd = 8 * field_byte(d.rd_sel);
            e.dmask = mask_of(d.rd_sel) << e.shd;
            e.wbits = field_width(d.rd_sel);
            const unsigned first = e.rd + field_byte(d.rd_sel);
            e.flags |= destination_flags(first, first + e.wbits / 8);
        };
        // A branch out of the instruction RAM takes the slow path, which names it when taken.
        auto branch = [&](int64_t target) {
            if (target >= 0 && target < kIramWords)
                e.target = static_cast<uint16_t>(target);
            else
                e.kind = kBadBranch;
        };
        switch (d.op) {
        case Op::illegal:
        case Op::scan:
            e.kind = kIllegal;
            break;
        case Op::mvi:
            e.kind = kMvi;
            break;
        case Op::ldi:
            e.kind = kLdi;
            e.imm = d.imm;
            destination();
            break;
        case Op::jmp:
        case Op::jal:
            if (d.io) {
                e.kind = d.imm < kIramWords ? (d.op == Op::jal ? kJal : kJmp) : kBadTarget;
                e.target = static_cast<uint16_t>(d.imm);
            } else {
                e.kind = d.op == Op::jal ? kJalReg : kJmpReg;
                op2();
            }
            if (d.op == Op::jal)
                destination();
            break;
        case Op::halt:
            e.kind = kHalt;
            break;
        case Op::slp:
            e.kind = kSlp;
            break;
        case Op::xin:
        case Op::xout:
        case Op::xchg:
            e.kind = kXfr;
            break;
        case Op::loop:
        case Op::iloop:
            e.kind = kLoop;
            op2();
            break;
        case Op::qb: {
            static const uint8_t kinds[8] = {kIllegal, kQblt, kQbeq, kQble, kQbgt, kQbne, kQbge, kQba};
            e.kind = kinds[d.cond & 7];
            rs1();
            op2();
            branch(static_cast<int64_t>(pc) + d.offset);
            break;
        }
        case Op::qbbs:
        case Op::qbbc:
            e.kind = d.op == Op::qbbs ? kQbbs : kQbbc;
            rs1();
            op2();
            branch(static_cast<int64_t>(pc) + d.offset);
            break;
        case Op::sbbo:
        case Op::lbbo:
        case Op::sbco:
        case Op::lbco: {
            const bool load = d.op == Op::lbbo || d.op == Op::lbco;
            e.kind = load ? kLoad : kStore;
            e.first = static_cast<uint8_t>(4 * d.rd + d.rd_sel);
            e.length = d.length < kLengthFromR0 ? d.length + 1 : 0;
            if (e.first + e.length > kRegisterBytes)
                e.length = 0;  // the slow path reports it
            if (d.op == Op::sbco || d.op == Op::lbco) {
                e.constant = d.rs1;
            } else {
                e.rs1 = 4 * d.rs1;
                e.m1 = 0xFFFFFFFF;
                source(d.rs1);
            }
            op2();
            // Checks around the fast path, for a fixed byte count inside the register file.
            const unsigned end = e.first + e.length;
            if (e.length && end <= kRegisterBytes) {
                if (load)
                    e.flags |= destination_flags(e.first, end);
                else if (end > kR31Byte)
                    e.flags |= kReadsR31;
            }
            break;
        }
        default:  // format 1, and LMBD with the same operands
            e.kind = d.op == Op::lmbd ? static_cast<uint8_t>(kLmbd) : static_cast<uint8_t>(d.op);
            rs1();
            op2();
            destination();
            if (d.op == Op::set && d.rs1 == 31) {
                e.m1 = 0;  // SET reads R31 as 0 when it is the source
                e.flags &= ~kReadsR31;
                if (!d.io && d.rs2 == 31)
                    e.flags |= kReadsR31;
            }
            break;
        }
    }
    code_[kIramWords].kind = kOutside;
    set_loop(loop_);  // an enable resumes inside a loop
    compute_horizons();
}

// Backward from every instruction the other core could see or be changed by, over the
// cycles of the instructions in between (each of those takes one cycle). Arriving at a
// loop's end may go on at its top instead: both count, for every LOOP in the IRAM and the
// active loop, whichever is running.
void Core::compute_horizons()
{
    constexpr uint32_t kNodes = kIramWords + 1;
    auto is_private = [&](uint32_t pc) {
        const Exec& e = code_[pc];
        if (e.flags & kWritesR31)
            return false;  // may strobe an event
        return e.kind <= kLmbd || e.kind == kJmp || e.kind == kJal || e.kind == kLoop ||
               (e.kind >= kQbgt && e.kind <= kQbbc);
    };
    // Successors of a private instruction; a LOOP may skip its body.
    auto successors = [&](uint32_t pc, uint32_t (&next)[2]) -> unsigned {
        const Exec& e = code_[pc];
        if (e.kind == kJmp || e.kind == kJal || e.kind == kQba) {
            next[0] = e.target;
            return 1;
        }
        next[0] = pc + 1;
        if (e.kind >= kQbgt && e.kind <= kQbbc) {
            next[1] = e.target;
            return 2;
        }
        if (e.kind == kLoop) {
            const int64_t end = static_cast<int64_t>(pc) + decoded_[pc].offset;
            next[1] = end >= 0 && end <= kIramWords ? static_cast<uint32_t>(end) : kIramWords;
            return 2;
        }
        return 1;
    };
    // Reverse edges: arrival at q <- the private instructions leading to q (cost 1);
    // arrival at a loop's top <- arrival at its end (cost 0).
    std::vector<uint32_t> first(kNodes + 1, 0), from;
    for (uint32_t pc = 0; pc < kIramWords; ++pc) {
        if (!is_private(pc))
            continue;
        uint32_t next[2];
        const unsigned n = successors(pc, next);
        for (unsigned k = 0; k < n; ++k)
            ++first[next[k] + 1];
    }
    for (uint32_t q = 0; q < kNodes; ++q)
        first[q + 1] += first[q];
    from.resize(first[kNodes]);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t pc = 0; pc < kIramWords; ++pc) {
        if (!is_private(pc))
            continue;
        uint32_t next[2];
        const unsigned n = successors(pc, next);
        for (unsigned k = 0; k < n; ++k)
            from[fill[next[k]]++] = pc;
    }
    std::vector<std::pair<uint32_t, uint32_t>> loops;  // (top, end)
    for (uint32_t pc = 0; pc < kIramWords; ++pc) {
        if (code_[pc].kind != kLoop)
            continue;
        const int64_t end = static_cast<int64_t>(pc) + decoded_[pc].offset;
        if (end >= 0 && end <= kIramWords)
            loops.emplace_back(pc + 1, static_cast<uint32_t>(end));
    }
    if (loop_.active && loop_.top <= kIramWords && loop_.end <= kIramWords)
        loops.emplace_back(loop_.top, loop_.end);
    // 0-1 breadth first: nodes 0..kNodes-1 execute the PC, kNodes.. arrive at it.
    std::vector<uint32_t> dist(2 * kNodes, kFar);
    std::deque<uint32_t> queue;
    for (uint32_t pc = 0; pc < kNodes; ++pc) {
        if (pc == kIramWords || !is_private(pc)) {
            dist[pc] = 0;
            queue.push_back(pc);
        }
    }
    while (!queue.empty()) {
        const uint32_t node = queue.front();
        queue.pop_front();
        const uint32_t d = dist[node];
        if (node < kNodes) {
            if (d < dist[kNodes + node]) {
                dist[kNodes + node] = d;
                queue.push_front(kNodes + node);
            }
            continue;
        }
        const uint32_t q = node - kNodes;
        for (const auto& [top, end] : loops) {
            if (top == q && d < dist[kNodes + end]) {
                dist[kNodes + end] = d;
                queue.push_front(kNodes + end);
            }
        }
        for (uint32_t k = first[q]; k < first[q + 1]; ++k) {
            const uint32_t pc = from[k];
            if (d + 1 < dist[pc]) {
                dist[pc] = d + 1;
                queue.push_back(pc);
            }
        }
    }
    horizon_.assign(dist.begin() + kNodes, dist.end());
}

uint64_t Core::horizon() const
{
    if (!enabled_ || error_)
        return kNever;
    if (sleeping_ || resync_ || pc_ >= kIramWords)
        return time_;  // may wake, or re-read CONTROL, at once
    const uint32_t d = horizon_[pc_];
    return d == kFar ? kNever : time_ + d;
}

void Core::follow(const AccessContext& at)
{
    if (!enabled_)
        time_ = std::max<uint64_t>(time_, at.cycle + (index_ < at.core ? 1 : 0));
}

// The instruction waits for the other core: nothing of it happens, the run stops before it.
void Core::block()
{
    blocked_ = true;
    next_pc_ = pc_;
    cost_ = 0;
    until_ = 0;
}

void Core::reset(uint32_t start_pc)
{
    pc_ = start_pc;
    carry_ = false;
    set_loop({});
    sleeping_ = false;
    error_.reset();
    predecode();
}

// An update of CONTROL by this core: atomic, and only on the value this core last saw,
// so that a host write in between is never overwritten (the caller then re-syncs).
bool Core::update_control(uint32_t clear, uint32_t set)
{
    uint32_t expected = seen_control_;
    const uint32_t desired = (expected & ~clear) | set;
    if (__atomic_compare_exchange_n(control_, &expected, desired, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        seen_control_ = desired;
        return true;
    }
    return false;
}

void Core::sync()
{
    resync_ = false;
    for (;;) {
        const uint32_t value = __atomic_load_n(control_, __ATOMIC_ACQUIRE);
        if (!(value & kSoftResetN))
            reset(value >> 16);
        if (sleeping_ && (seen_control_ & kSleeping) && !(value & kSleeping))
            sleeping_ = false;  // a write of 0 to SLEEPING wakes the core
        const bool enable = value & kEnable;
        if (enable && !enabled_ && (value & kSoftResetN)) {
            error_.reset();
            predecode();
        }
        // The debug block before RUNSTATE changes: a host that sees it drop reads the
        // registers and the PC where the core stopped.
        if (enable && !enabled_) {
            adopt_debug();
            lock_debug();
        } else if (!enable && enabled_) {
            publish_debug();
        }
        // STATUS too, for a host that sees RUNSTATE drop or SOFT_RST_N read back 1.
        __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
        enabled_ = enable;
        single_step_ = value & kSingleStep;
        uint32_t desired = value | kSoftResetN;  // SOFT_RST_N reads back 1 after the reset
        desired = enable ? desired | kRunState : desired & ~kRunState;
        desired = sleeping_ ? desired | kSleeping : desired & ~kSleeping;
        uint32_t expected = value;
        if (desired == value || __atomic_compare_exchange_n(control_, &expected, desired, false,
                                                            __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            seen_control_ = desired;
            break;
        }
    }
    update_counting();
    reload_constants();
    if (!enabled_)
        publish_constants();  // the host may have programmed CTBIR/CTPPR of a halted core
    publish();
    // The counters straight from the executor, while the bus has this core's block there.
    own_counters_ = own_block_ && bus_.device_at(kControl[index_]) == own_block_ ? kControl[index_] + kRegCycle : kNoCounters;
}

// While a core is halted the host reads and writes its registers in GPREG0..31. A word
// that differs from what the core last published was written by the host and is taken when
// the core is next enabled; the core's own registers (set by tests, say) stand otherwise.
// GPREG31 shows R31's status inputs; writing it changes nothing.
void Core::adopt_debug()
{
    const volatile uint32_t* gpreg = board_.word(kControl[index_] + kDebugBlock);
    for (unsigned n = 0; n < 31; ++n) {
        const uint32_t value = __atomic_load_n(gpreg + n, __ATOMIC_ACQUIRE);
        if (value != published_regs_[n])
            regs_.set_reg(n, value);
        published_regs_[n] = value;
    }
}

void Core::publish_debug()
{
    volatile uint32_t* gpreg = board_.word(kControl[index_] + kDebugBlock);
    for (unsigned n = 0; n < 32; ++n) {
        published_regs_[n] = n == 31 ? r31_status() : regs_.reg(n);
        __atomic_store_n(gpreg + n, published_regs_[n], __ATOMIC_RELEASE);
    }
    publish_constants();
}

void Core::publish_constants()
{
    volatile uint32_t* ct = board_.word(kControl[index_] + kDebugCtReg);
    for (unsigned n = 0; n < 32; ++n)
        __atomic_store_n(ct + n, constants_.entry[n], __ATOMIC_RELEASE);
}

// A running core's debug block reads 0 and host writes to it are lost (the next halt
// publishes over them): the board locks the host out while RUNSTATE is 1.
void Core::lock_debug()
{
    volatile uint32_t* block = board_.word(kControl[index_] + kDebugBlock);
    for (unsigned n = 0; n < 64; ++n)
        __atomic_store_n(block + n, 0u, __ATOMIC_RELEASE);
}

// CYCLE counts while the core is enabled, awake and COUNTER_ENABLE is set. While it
// counts the core owns CYCLE and STALL (a host write is not kept); otherwise the host
// may set or clear them, and clearing CYCLE clears STALL too.
void Core::update_counting()
{
    const bool counting = enabled_ && !sleeping_ && (seen_control_ & kCounterEnable);
    if (counting == counting_)
        return;
    if (counting_) {
        cycle_base_ = current_cycle();
        counting_ = false;
        // A host that stopped the counter (ENABLE or COUNTER_ENABLE cleared) may have written
        // CYCLE right after, before this core saw the stop: on the board the counter stood
        // still by then, so that write stands.
        uint32_t written = published_cycle_;
        if (__atomic_compare_exchange_n(board_.word(kControl[index_] + kRegCycle), &written, cycle_base_, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            published_cycle_ = cycle_base_;
        } else {
            cycle_base_ = published_cycle_ = written;
            if (written == 0)
                stall_ = 0;
        }
        __atomic_store_n(board_.word(kControl[index_] + kRegStall), stall_, __ATOMIC_RELEASE);
    } else {
        adopt_counters();
        time_base_ = time_;
        counting_ = true;
    }
}

uint32_t Core::current_cycle() const
{
    if (!counting_)
        return cycle_base_;
    const uint64_t cycle = cycle_base_ + (time_ - time_base_);
    return cycle >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycle);
}

void Core::store_counters()
{
    volatile uint32_t* block = board_.word(kControl[index_]);
    published_cycle_ = current_cycle();
    __atomic_store_n(block + kRegCycle / 4, published_cycle_, __ATOMIC_RELEASE);
    __atomic_store_n(block + kRegStall / 4, stall_, __ATOMIC_RELEASE);
}

void Core::adopt_counters()
{
    volatile uint32_t* block = board_.word(kControl[index_]);
    const uint32_t cycle = __atomic_load_n(block + kRegCycle / 4, __ATOMIC_ACQUIRE);
    stall_ = __atomic_load_n(block + kRegStall / 4, __ATOMIC_ACQUIRE);
    if (cycle == 0 && published_cycle_ != 0 && stall_ != 0) {
        stall_ = 0;
        __atomic_store_n(block + kRegStall / 4, 0u, __ATOMIC_RELEASE);
    }
    cycle_base_ = published_cycle_ = cycle;
}

void Core::publish()
{
    __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
    if (!counting_) {
        adopt_counters();
        return;
    }
    store_counters();
    if (published_cycle_ == 0xFFFFFFFFu && update_control(kCounterEnable, 0))
        update_counting();  // the counter stops instead of wrapping
}

void Core::reload_constants()
{
    const volatile uint32_t* block = board_.word(kControl[index_]);
    constants_.program(block[kRegCtbir0 / 4], block[kRegCtbir1 / 4], block[kRegCtppr0 / 4],
                       block[kRegCtppr1 / 4]);
}

uint32_t Core::r31_status() const
{
    const volatile uint32_t* intc = board_.word(kIntc);
    return static_cast<uint32_t>(pruss_intc_host_asserted(intc, 1)) << 31 |
           static_cast<uint32_t>(pruss_intc_host_asserted(intc, 0)) << 30 | gpi_;
}

bool Core::wake_condition() const
{
    if (!wake_on_event_)
        return false;
    const uint32_t mask =
        __atomic_load_n(board_.word(kControl[index_] + kRegWakeupEn), __ATOMIC_ACQUIRE);
    return (r31_status() & mask) != 0;
}

void Core::release()
{
    sync();
    if (enabled_)
        publish_debug();
    while (seen_control_ & kRunState) {
        if (update_control(kRunState, 0))
            break;
        seen_control_ = __atomic_load_n(control_, __ATOMIC_ACQUIRE);
    }
}

void Core::run(uint64_t until, uint64_t sync_until)
{
    sync_until_ = sync_until;
    if (resync_)
        sync();
    while (time_ < until) {
        if (!enabled_) {
            time_ = until;
            break;
        }
        if (sleeping_) {
            if (!wake_condition()) {
                time_ = until;
                break;
            }
            sleeping_ = false;  // execution continues after the SLP
            if (!update_control(kSleeping, 0))
                sync();
            update_counting();
            continue;
        }
        if (pc_ >= kIramWords) {
            next_pc_ = pc_;
            fail("PC outside the instruction RAM (0..2047)");
            update_counting();  // the counter stops with the core, as after any program error
            continue;
        }
        const bool step = single_step_;
        if (trace_observer_)
            execute<true>(step ? time_ + 1 : until);
        else
            execute<false>(step ? time_ + 1 : until);
        if (blocked_) {
            blocked_ = false;  // waits for the other core, with nothing done
            return;
        }
        if (!enabled_ || sleeping_ || step)
            update_counting();  // after a HALT or SLP, which counts its own cycle
        if (step && enabled_ && !resync_) {
            // One instruction, then ENABLE drops; a new write of ENABLE steps again. STATUS
            // first, so that a host seeing ENABLE drop reads the new PC.
            enabled_ = false;
            __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
            publish_debug();
            if (!update_control(kEnable | kRunState, 0))
                sync();
            update_counting();
            publish();
        }
        if (resync_)
            sync();
        if (yield_) {
            yield_ = false;
            return;
        }
    }
}

// Threaded dispatch through each instruction's own handler pointer, so the host's branch
// predictor learns each PRU instruction's successor separately. The plain instructions on
// whole registers have handlers of their own; everything else (fields, R30/R31, loop ends,
// tracing) takes the generic path, which works on the PC and the clock. The fast handlers
// count only the cycles left before `until` and keep retired - time, which changes only
// for instructions that do not take one cycle.
template <bool Traced>
void Core::execute(uint64_t until)
{
    until_ = until;
    uint8_t* const r = regs_.bytes;
    const Exec* const code = code_.data();
    const Exec* e = code + pc_;
    uint64_t t = time_;
    uint64_t limit = until_;
    uint64_t remaining = 0;               // cycles before limit, at least 1 while running
    int64_t skew = static_cast<int64_t>(retired_ - time_);  // retired - t
    bool carry = carry_;
    uint32_t pc = pc_, a = 0, b = 0, next = 0, address = 0;
    unsigned cost = 1;
    uint64_t wide;
    [[maybe_unused]] std::conditional_t<Traced, RegisterFile, char> before{};

    static const void* const generic[] = {
        &&op_add, &&op_adc, &&op_sub, &&op_suc, &&op_lsl, &&op_lsr, &&op_rsb, &&op_rsc,
        &&op_and, &&op_or, &&op_xor, &&op_not, &&op_min, &&op_max, &&op_clr, &&op_set,
        &&op_ldi, &&op_lmbd, &&op_jmp, &&op_jmp_reg, &&op_jal, &&op_jal_reg, &&op_slow, &&op_slow,
        &&op_slow, &&op_slow, &&op_qbgt, &&op_qbge, &&op_qblt, &&op_qble, &&op_qbeq, &&op_qbne,
        &&op_qba, &&op_qbbs, &&op_qbbc, &&op_burst, &&op_burst, &&op_slow, &&op_slow, &&op_slow,
        &&op_slow, &&op_slow,
    };
    static_assert(sizeof generic / sizeof generic[0] == kOutside + 1, "one handler per kind");
    // In the order of the slots (see slot_of): the bodies, run inside a block without a
    // check, the entries of the blocks' first instructions, which check the block, and
    // both again for an instruction that a QBA follows.
    static const void* const slots[] = {
        &&op_generic, &&f_add_i, &&f_add_r, &&f_adc_i, &&f_adc_r, &&f_sub_i, &&f_sub_r, &&f_suc_i, &&f_suc_r,
        &&f_lsl_i, &&f_lsl_r, &&f_lsr_i, &&f_lsr_r, &&f_rsb_i, &&f_rsb_r, &&f_rsc_i, &&f_rsc_r, &&f_and_i,
        &&f_and_r, &&f_or_i, &&f_or_r, &&f_xor_i, &&f_xor_r, &&f_not_i, &&f_not_r, &&f_min_i, &&f_min_r,
        &&f_max_i, &&f_max_r, &&f_clr_i, &&f_clr_r, &&f_set_i, &&f_set_r, &&f_ldi, &&f_qbgt_i, &&f_qbgt_r,
        &&f_qbge_i, &&f_qbge_r, &&f_qblt_i, &&f_qblt_r, &&f_qble_i, &&f_qble_r, &&f_qbeq_i, &&f_qbeq_r,
        &&f_qbne_i, &&f_qbne_r, &&f_qba, &&f_qba, &&f_qbbs_i, &&f_qbbs_r, &&f_qbbc_i, &&f_qbbc_r, &&f_jmp,
        &&f_load, &&f_load_ri, &&f_store,
    };
    static const void* const leads[] = {
        &&op_generic, &&f_add_i_lead, &&f_add_r_lead, &&f_adc_i_lead, &&f_adc_r_lead, &&f_sub_i_lead,
        &&f_sub_r_lead, &&f_suc_i_lead, &&f_suc_r_lead, &&f_lsl_i_lead, &&f_lsl_r_lead, &&f_lsr_i_lead,
        &&f_lsr_r_lead, &&f_rsb_i_lead, &&f_rsb_r_lead, &&f_rsc_i_lead, &&f_rsc_r_lead, &&f_and_i_lead,
        &&f_and_r_lead, &&f_or_i_lead, &&f_or_r_lead, &&f_xor_i_lead, &&f_xor_r_lead, &&f_not_i_lead,
        &&f_not_r_lead, &&f_min_i_lead, &&f_min_r_lead, &&f_max_i_lead, &&f_max_r_lead, &&f_clr_i_lead,
        &&f_clr_r_lead, &&f_set_i_lead, &&f_set_r_lead, &&f_ldi_lead, &&f_qbgt_i_lead, &&f_qbgt_r_lead,
        &&f_qbge_i_lead, &&f_qbge_r_lead, &&f_qblt_i_lead, &&f_qblt_r_lead, &&f_qble_i_lead, &&f_qble_r_lead,
        &&f_qbeq_i_lead, &&f_qbeq_r_lead, &&f_qbne_i_lead, &&f_qbne_r_lead, &&f_qba_lead, &&f_qba_lead,
        &&f_qbbs_i_lead, &&f_qbbs_r_lead, &&f_qbbc_i_lead, &&f_qbbc_r_lead, &&f_jmp_lead, &&f_load,
        &&f_load_ri, &&f_store,
    };
    static const void* const fused[] = {
        &&op_generic, &&f_add_i_ba, &&f_add_r_ba, &&f_adc_i_ba, &&f_adc_r_ba, &&f_sub_i_ba, &&f_sub_r_ba,
        &&f_suc_i_ba, &&f_suc_r_ba, &&f_lsl_i_ba, &&f_lsl_r_ba, &&f_lsr_i_ba, &&f_lsr_r_ba, &&f_rsb_i_ba,
        &&f_rsb_r_ba, &&f_rsc_i_ba, &&f_rsc_r_ba, &&f_and_i_ba, &&f_and_r_ba, &&f_or_i_ba, &&f_or_r_ba,
        &&f_xor_i_ba, &&f_xor_r_ba, &&f_not_i_ba, &&f_not_r_ba, &&f_min_i_ba, &&f_min_r_ba, &&f_max_i_ba,
        &&f_max_r_ba, &&f_clr_i_ba, &&f_clr_r_ba, &&f_set_i_ba, &&f_set_r_ba, &&f_ldi_ba, &&f_qbgt_i,
        &&f_qbgt_r, &&f_qbge_i, &&f_qbge_r, &&f_qblt_i, &&f_qblt_r, &&f_qble_i, &&f_qble_r, &&f_qbeq_i,
        &&f_qbeq_r, &&f_qbne_i, &&f_qbne_r, &&f_qba, &&f_qba, &&f_qbbs_i, &&f_qbbs_r, &&f_qbbc_i, &&f_qbbc_r,
        &&f_jmp, &&f_load, &&f_load_ri, &&f_store,
    };
    static const void* const fused_leads[] = {
        &&op_generic, &&f_add_i_ba_lead, &&f_add_r_ba_lead, &&f_adc_i_ba_lead, &&f_adc_r_ba_lead,
        &&f_sub_i_ba_lead, &&f_sub_r_ba_lead, &&f_suc_i_ba_lead, &&f_suc_r_ba_lead, &&f_lsl_i_ba_lead,
        &&f_lsl_r_ba_lead, &&f_lsr_i_ba_lead, &&f_lsr_r_ba_lead, &&f_rsb_i_ba_lead, &&f_rsb_r_ba_lead,
        &&f_rsc_i_ba_lead, &&f_rsc_r_ba_lead, &&f_and_i_ba_lead, &&f_and_r_ba_lead, &&f_or_i_ba_lead,
        &&f_or_r_ba_lead, &&f_xor_i_ba_lead, &&f_xor_r_ba_lead, &&f_not_i_ba_lead, &&f_not_r_ba_lead,
        &&f_min_i_ba_lead, &&f_min_r_ba_lead, &&f_max_i_ba_lead, &&f_max_r_ba_lead, &&f_clr_i_ba_lead,
        &&f_clr_r_ba_lead, &&f_set_i_ba_lead, &&f_set_r_ba_lead, &&f_ldi_ba_lead, &&f_qbgt_i_lead,
        &&f_qbgt_r_lead, &&f_qbge_i_lead, &&f_qbge_r_lead, &&f_qblt_i_lead, &&f_qblt_r_lead, &&f_qble_i_lead,
        &&f_qble_r_lead, &&f_qbeq_i_lead, &&f_qbeq_r_lead, &&f_qbne_i_lead, &&f_qbne_r_lead, &&f_qba_lead,
        &&f_qba_lead, &&f_qbbs_i_lead, &&f_qbbs_r_lead, &&f_qbbc_i_lead, &&f_qbbc_r_lead, &&f_jmp_lead,
        &&f_load, &&f_load_ri, &&f_store,
    };
    static_assert(sizeof slots / sizeof slots[0] == kSlots && sizeof leads / sizeof leads[0] == kSlots &&
                      sizeof fused / sizeof fused[0] == kSlots && sizeof fused_leads / sizeof fused_leads[0] == kSlots,
                  "one handler per slot");
    static const void* const* const tables[] = {slots, leads, fused, fused_leads};
    if (handler_table_ != tables)
        resolve(tables, &&op_generic, Traced);

#define PRU_SAVE() (pc_ = pc, time_ = t, carry_ = carry, retired_ = static_cast<uint64_t>(static_cast<int64_t>(t) + skew))
#define PRU_LOAD() (t = time_, carry = carry_, limit = until_)
// Into the next instruction from the generic path, which has pc, next and t.
#define PRU_DISPATCH()                         \
    do {                                       \
        pc = next;                             \
        e = code + pc;                         \
        if (t >= limit)                        \
            goto done_at_t;                    \
        remaining = limit - t;                 \
        goto* e->entry;                        \
    } while (0)
// The end of an instruction of `cycles` cycles (0: it did not execute).
#define PRU_RETIRE(cycles)                                            \
    do {                                                              \
        skew += ((cycles) != 0) - static_cast<int64_t>(cycles);       \
        t += (cycles);                                                \
        if (__builtin_expect((e->flags & kAfter) && (cycles), 0)) {   \
            PRU_SAVE();                                               \
            after_register_write(e->flags, t - (cycles));             \
            PRU_LOAD();                                               \
        }                                                             \
        if constexpr (Traced)                                         \
            trace(before, t - (cycles), pc, (cycles));                \
        PRU_DISPATCH();                                               \
    } while (0)
#define PRU_NEXT() PRU_RETIRE(1)
#define PRU_WRITE(value) write_field(r, e->rd, e->shd, e->dmask, (value))
// Carry (borrow for subtraction) is bit W of the wide result, W the destination's width,
// whatever the sources' widths.
#define PRU_ARITHMETIC(expression)                     \
    do {                                               \
        wide = (expression);                           \
        carry = (wide >> e->wbits) & 1;                \
        PRU_WRITE(static_cast<uint32_t>(wide));        \
        PRU_NEXT();                                    \
    } while (0)
#define PRU_BRANCH_IF(condition)  \
    do {                          \
        if (condition)            \
            next = e->target;     \
        PRU_NEXT();               \
    } while (0)
// The fast handlers: one cycle, no flags, whole registers.
#define PRU_FAST_NEXT(following)        \
    do {                                \
        e = (following);                \
        goto* e->handler;               \
    } while (0)
// A block's first instruction: the whole block fits before the limit, or it runs one
// instruction at a time the generic way.
#define PRU_LEAD()                      \
    do {                                \
        if (remaining < e->block)       \
            goto op_generic;            \
        remaining -= e->block;          \
    } while (0)
// Each form twice: going on at the next instruction, and, for one followed by a QBA in
// its block, going on at the QBA's target at once (the block counted the QBA's cycle).
#define PRU_FAST_FORMS(label, body)                              \
    label##_lead : PRU_LEAD();                                   \
    label : {body} PRU_FAST_NEXT(e + 1);                         \
    label##_ba_lead : PRU_LEAD();                                \
    label##_ba : {body} PRU_FAST_NEXT((e + 1)->jump);
#define PRU_FAST_ALU(name, expression)                                                            \
    PRU_FAST_FORMS(f_##name##_i, const uint32_t x = load32(r, e->rs1); const uint32_t y = e->imm; \
                   store32(r, e->rd, (expression));)                                             \
    PRU_FAST_FORMS(f_##name##_r, const uint32_t x = load32(r, e->rs1);                            \
                   const uint32_t y = load32(r, e->rs2); store32(r, e->rd, (expression));)
#define PRU_FAST_CARRY(name, expression)                                                          \
    PRU_FAST_FORMS(f_##name##_i, const uint64_t x = load32(r, e->rs1); const uint64_t y = e->imm; \
                   const uint64_t result = (expression); carry = (result >> 32) & 1;              \
                   store32(r, e->rd, static_cast<uint32_t>(result));)                            \
    PRU_FAST_FORMS(f_##name##_r, const uint64_t x = load32(r, e->rs1);                            \
                   const uint64_t y = load32(r, e->rs2); const uint64_t result = (expression);    \
                   carry = (result >> 32) & 1; store32(r, e->rd, static_cast<uint32_t>(result));)
// add, sub and rsb set carry without the 64-bit detour.
#define PRU_FAST_OVERFLOW(name, builtin, first, second)                                    \
    PRU_FAST_FORMS(f_##name##_i, uint32_t result; const uint32_t x = load32(r, e->rs1);    \
                   const uint32_t y = e->imm; carry = builtin(first, second, &result);     \
                   store32(r, e->rd, result);)                                            \
    PRU_FAST_FORMS(f_##name##_r, uint32_t result; const uint32_t x = load32(r, e->rs1);    \
                   const uint32_t y = load32(r, e->rs2); carry = builtin(first, second, &result); \
                   store32(r, e->rd, result);)
#define PRU_FAST_BRANCH(name, condition)                         \
    f_##name##_i##_lead : PRU_LEAD();                            \
    f_##name##_i : {                                             \
        const uint32_t x = load32(r, e->rs1), y = e->imm;        \
        PRU_FAST_NEXT((condition) ? e->jump : e + 1);            \
    }                                                            \
    f_##name##_r##_lead : PRU_LEAD();                            \
    f_##name##_r : {                                             \
        const uint32_t x = load32(r, e->rs1), y = load32(r, e->rs2); \
        PRU_FAST_NEXT((condition) ? e->jump : e + 1);            \
    }

    if (t >= limit) {
        pc = pc_;
        goto done_at_t;
    }
    remaining = limit - t;
    goto* e->entry;

    {
        PRU_FAST_OVERFLOW(add, __builtin_add_overflow, x, y)
        PRU_FAST_OVERFLOW(sub, __builtin_sub_overflow, x, y)
        PRU_FAST_OVERFLOW(rsb, __builtin_sub_overflow, y, x)
        PRU_FAST_CARRY(adc, x + y + carry)
        PRU_FAST_CARRY(suc, x - y - carry)
        PRU_FAST_CARRY(rsc, y - x - carry)
        PRU_FAST_ALU(lsl, x << (y & 31))
        PRU_FAST_ALU(lsr, x >> (y & 31))
        PRU_FAST_ALU(and, x & y)
        PRU_FAST_ALU(or, x | y)
        PRU_FAST_ALU(xor, x ^ y)
        PRU_FAST_FORMS(f_not_i, store32(r, e->rd, ~load32(r, e->rs1));)
        PRU_FAST_FORMS(f_not_r, store32(r, e->rd, ~load32(r, e->rs1));)
        PRU_FAST_ALU(min, x < y ? x : y)
        PRU_FAST_ALU(max, x > y ? x : y)
        PRU_FAST_ALU(clr, x & ~(1u << (y & 31)))
        PRU_FAST_ALU(set, x | (1u << (y & 31)))
        PRU_FAST_BRANCH(qbgt, y > x)
        PRU_FAST_BRANCH(qbge, y >= x)
        PRU_FAST_BRANCH(qblt, y < x)
        PRU_FAST_BRANCH(qble, y <= x)
        PRU_FAST_BRANCH(qbeq, y == x)
        PRU_FAST_BRANCH(qbne, y != x)
        PRU_FAST_BRANCH(qbbs, (x >> (y & 31)) & 1)
        PRU_FAST_BRANCH(qbbc, !((x >> (y & 31)) & 1))
        PRU_FAST_FORMS(f_ldi, store32(r, e->rd, e->imm);)
    f_qba_lead:
    f_jmp_lead:
        PRU_LEAD();
    f_qba:
    f_jmp:
        PRU_FAST_NEXT(e->jump);
    f_load_ri : {
        // LBBO from a register and an offset: polling this core's CYCLE (the LED firmware's
        // clock) costs next to nothing.
        if (remaining == 0)
            goto done;
        address = load32(r, e->rs1) + e->imm;
        if (address != own_counters_ || e->length != 4 || remaining <= ControlBlock::kLoadCycles)
            goto load_at_address;
        uint64_t cycle = cycle_base_;
        if (counting_) {
            cycle += limit - remaining - time_base_;
            stall_ += ControlBlock::kLoadCycles - 1;
        }
        store32(r, e->first, cycle >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycle));
        skew -= ControlBlock::kLoadCycles - 1;
        remaining -= ControlBlock::kLoadCycles;
        ++e;
        goto* e->handler;
    }
    f_store : {
        // SBBO of a fixed count from a register and an offset to plain memory of the local map
        // (posted: one cycle); anything else the generic way.
        if (remaining == 0)
            goto done;
        address = load32(r, e->rs1) + e->imm;
        uint8_t* memory = bus_.plain(address, e->length);
        if (!memory)
            goto op_generic;
        if (e->length == 4)
            std::memcpy(memory, r + e->first, 4);
        else
            std::memcpy(memory, r + e->first, e->length);
        --remaining;
        ++e;
        goto* e->handler;
    }
    f_load : {
        // A load of a fixed count: plain memory, or this core's CYCLE or STALL, straight
        // through; anything else the generic way.
        if (remaining == 0)
            goto done;
        address =
            (e->constant == 0xFF ? load32(r, e->rs1) : constants_.entry[e->constant]) + (load32(r, e->rs2) & e->m2) +
            e->imm;
    load_at_address:
        unsigned cycles = ControlBlock::kLoadCycles;
        if (address == own_counters_ && e->length == 4) {
            const uint64_t cycle = counting_ ? cycle_base_ + (limit - remaining - time_base_) : cycle_base_;
            store32(r, e->first, cycle >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(cycle));
        } else if (const uint8_t* memory = bus_.plain_load(address, e->length, cycles)) {
            if (e->length == 4)
                std::memcpy(r + e->first, memory, 4);
            else
                std::memcpy(r + e->first, memory, e->length);
        } else if (address == own_counters_ + 4 && e->length == 4) {
            store32(r, e->first, stall_);
            cycles = ControlBlock::kLoadCycles;
        } else {
            goto op_generic;
        }
        if (counting_)
            stall_ += cycles - 1;
        skew += 1 - static_cast<int64_t>(cycles);
        ++e;
        if (remaining <= cycles) {
            t = limit - remaining + cycles;
            pc = static_cast<uint32_t>(e - code);
            goto done_at_t;
        }
        remaining -= cycles;
        goto* e->handler;
    }
    }

op_generic:
    if (remaining == 0)
        goto done;  // a block ended at the limit
    t = limit - remaining;
    pc = static_cast<uint32_t>(e - code);
    if (__builtin_expect(e->flags & kBefore, 0)) {
        while (e->flags & kLoopEnd) {
            const uint32_t resume = end_iteration(pc);
            if (resume == pc)
                break;
            pc = resume;
            e = &code[pc];
        }
        if ((e->flags & kWritesR31) && t >= sync_until_) {
            blocked_ = true;
            goto done_at_t;
        }
        if (e->flags & kReadsR31)
            store32(r, kR31Byte, r31_status());
        if (e->flags & kWritesMacOperand) {
            PRU_SAVE();
            note_mac_operands();
        }
    }
    if constexpr (Traced)
        before = regs_;
    next = pc + 1;
    cost = 1;
    a = (load32(r, e->rs1) >> e->sh1) & e->m1;
    b = ((load32(r, e->rs2) >> e->sh2) & e->m2) | e->imm;
    goto* generic[e->kind];

op_add:
    PRU_ARITHMETIC(static_cast<uint64_t>(a) + b);
op_adc:
    PRU_ARITHMETIC(static_cast<uint64_t>(a) + b + carry);
op_sub:
    PRU_ARITHMETIC(static_cast<uint64_t>(a) - b);
op_suc:
    PRU_ARITHMETIC(static_cast<uint64_t>(a) - b - carry);
op_rsb:
    PRU_ARITHMETIC(static_cast<uint64_t>(b) - a);
op_rsc:
    PRU_ARITHMETIC(static_cast<uint64_t>(b) - a - carry);
op_lsl:
    PRU_WRITE(a << (b & 31));
    PRU_NEXT();
op_lsr:
    PRU_WRITE(a >> (b & 31));
    PRU_NEXT();
op_and:
    PRU_WRITE(a & b);
    PRU_NEXT();
op_or:
    PRU_WRITE(a | b);
    PRU_NEXT();
op_xor:
    PRU_WRITE(a ^ b);
    PRU_NEXT();
op_not:
    PRU_WRITE(~a);
    PRU_NEXT();
op_min:
    PRU_WRITE(a < b ? a : b);
    PRU_NEXT();
op_max:
    PRU_WRITE(a > b ? a : b);
    PRU_NEXT();
op_clr:
    PRU_WRITE(a & ~(1u << (b & 31)));
    PRU_NEXT();
op_set:
    PRU_WRITE(a | (1u << (b & 31)));
    PRU_NEXT();
op_ldi:
    PRU_WRITE(e->imm);
    PRU_NEXT();
op_lmbd: {
    // Scans the source field's own width, from its top bit down.
    const uint32_t match = ((b & 1) ? a : ~a) & e->m1;
    PRU_WRITE(match ? 31u - static_cast<uint32_t>(__builtin_clz(match)) : 32u);
    PRU_NEXT();
}
op_qbgt:
    PRU_BRANCH_IF(b > a);
op_qbge:
    PRU_BRANCH_IF(b >= a);
op_qblt:
    PRU_BRANCH_IF(b < a);
op_qble:
    PRU_BRANCH_IF(b <= a);
op_qbeq:
    PRU_BRANCH_IF(b == a);
op_qbne:
    PRU_BRANCH_IF(b != a);
op_qba:
    PRU_BRANCH_IF(true);
op_qbbs:
    PRU_BRANCH_IF((a >> (b & 31)) & 1);  // a bit above the field's width reads 0
op_qbbc:
    PRU_BRANCH_IF(!((a >> (b & 31)) & 1));
op_jmp:
    PRU_BRANCH_IF(true);
op_jal:
    PRU_WRITE(pc + 1);
    PRU_BRANCH_IF(true);
op_jmp_reg:
op_jal_reg:
    next = b & 0xFFFF;  // the PC is 16 bits
    if (next >= kIramWords) {
        PRU_SAVE();
        next_pc_ = pc;
        fail("jump to word " + std::to_string(next) + ", outside the instruction RAM (0..2047)");
        PRU_LOAD();
        next = pc;
        PRU_RETIRE(0);
    }
    if (e->kind == kJalReg)
        PRU_WRITE(pc + 1);
    PRU_NEXT();
op_burst: {
    // Fixed byte count, plain memory of the local map: straight through; anything else the
    // slow way.
    const uint32_t address = (e->constant == 0xFF ? a : constants_.entry[e->constant]) + b;
    if (e->kind == kStore) {
        uint8_t* memory = e->length ? bus_.plain(address, e->length) : nullptr;
        if (!memory)
            goto op_slow;
        if (e->length == 4)
            std::memcpy(memory, r + e->first, 4);  // the common case, without a call
        else
            std::memcpy(memory, r + e->first, e->length);
    } else {
        const uint8_t* memory = e->length ? bus_.plain_load(address, e->length, cost) : nullptr;
        if (!memory)
            goto op_slow;
        if (e->length == 4)
            std::memcpy(r + e->first, memory, 4);
        else
            std::memcpy(r + e->first, memory, e->length);
        if (counting_)
            stall_ += cost - 1;
    }
    PRU_RETIRE(cost);
}
op_slow:
    // The rare and the memory instructions work on the members.
    PRU_SAVE();
    next_pc_ = pc + 1;
    cost_ = 1;
    slow(e->kind, decoded_[pc]);
    PRU_LOAD();
    next = next_pc_;
    cost = cost_;
    PRU_RETIRE(cost);

done:
    t = limit - remaining;
    pc = static_cast<uint32_t>(e - code);
done_at_t:
    // The jump back at a loop's end belongs to the instruction before it: taken here, a core
    // stopped now (a single step, a host's halt) shows in STATUS what executes next.
    while (code[pc].flags & kLoopEnd) {
        const uint32_t resume = end_iteration(pc);
        if (resume == pc)
            break;
        pc = resume;
    }
    PRU_SAVE();
#undef PRU_SAVE
#undef PRU_LOAD
#undef PRU_DISPATCH
#undef PRU_RETIRE
#undef PRU_NEXT
#undef PRU_WRITE
#undef PRU_ARITHMETIC
#undef PRU_BRANCH_IF
#undef PRU_FAST_NEXT
#undef PRU_FAST_ALU
#undef PRU_FAST_FORMS
#undef PRU_FAST_OVERFLOW
#undef PRU_FAST_CARRY
#undef PRU_FAST_BRANCH
}

// Which handler an instruction takes: a fast one for the plain forms on whole registers,
// the generic path for the rest and for every instruction of a traced run.
unsigned Core::slot_of(const Exec& e, bool traced)
{
    if (traced || (e.flags & (kBefore | kAfter)))
        return 0;
    const bool whole1 = e.sh1 == 0 && e.m1 == 0xFFFFFFFFu;
    const bool op2_imm = e.m2 == 0;
    const bool op2_whole = e.sh2 == 0 && e.m2 == 0xFFFFFFFFu && e.imm == 0;
    if (!(op2_imm || op2_whole))
        return 0;
    const unsigned form = op2_imm ? 0 : 1;
    const bool whole_rd = e.shd == 0 && e.dmask == 0xFFFFFFFFu;
    if (e.kind < kLdi)
        return whole1 && whole_rd && e.wbits == 32 ? 1 + 2 * e.kind + form : 0;
    if (e.kind == kLdi)
        return whole_rd ? 33 : 0;
    if (e.kind >= kQbgt && e.kind <= kQbbc)
        return whole1 || e.kind == kQba ? 34 + 2 * (e.kind - kQbgt) + form : 0;
    if (e.kind == kJmp)
        return 52;
    if (e.kind == kLoad && e.length && e.constant == 0xFF && whole1 && op2_imm)
        return kLoadRegSlot;
    if (e.kind == kStore && e.length && e.constant == 0xFF && whole1 && op2_imm)
        return kStoreSlot;
    if (e.kind == kLoad && e.length && (e.constant != 0xFF || whole1))
        return kLoadSlot;
    return 0;
}

// Blocks: runs of one-cycle fast instructions, entered only at their first instruction
// (a branch target, a loop's top or end, or after anything else) and left only at their
// last (a branch, or before the next block): the first checks the limit for all of them.
void Core::resolve(const void* const* const* tables, const void* generic, bool traced)
{
    handler_table_ = tables;
    generic_ = generic;
    handler_traced_ = traced;
    const size_t count = code_.size();
    std::vector<uint8_t> slot(count), first(count, 0);
    auto plain = [](const Exec& e) {  // ignoring a loop end, which moves
        Exec copy = e;
        copy.flags &= ~kLoopEnd;
        return copy;
    };
    auto one_cycle = [&](size_t pc) { return slot[pc] != 0 && slot[pc] < kLoadSlot; };
    auto branches = [&](const Exec& e) {
        return e.kind == kJmp || e.kind == kJal || e.kind == kJmpReg || e.kind == kJalReg ||
               (e.kind >= kQbgt && e.kind <= kQbbc) || e.kind == kLoop;
    };
    for (size_t pc = 0; pc < count; ++pc)
        slot[pc] = static_cast<uint8_t>(slot_of(plain(code_[pc]), traced));
    first[0] = 1;
    for (size_t pc = 0; pc < count; ++pc) {
        const Exec& e = code_[pc];
        if (pc + 1 < count && (!one_cycle(pc) || branches(e)))
            first[pc + 1] = 1;
        if (e.kind >= kQbgt && e.kind <= kQbbc && e.target < count)
            first[e.target] = 1;
        if ((e.kind == kJmp || e.kind == kJal) && e.target < count)
            first[e.target] = 1;
        if (e.kind == kLoop) {
            const int64_t end = static_cast<int64_t>(pc) + decoded_[pc].offset;
            if (end >= 0 && end < static_cast<int64_t>(count))
                first[static_cast<size_t>(end)] = 1;
        }
    }
    if (loop_.active && loop_.end < count)
        first[loop_.end] = 1;
    if (loop_.active && loop_.top < count)
        first[loop_.top] = 1;
    for (size_t pc = count; pc-- > 0;) {
        Exec& e = code_[pc];
        e.jump = code_.data() + e.target;
        e.block = 0;
        if (first[pc]) {
            uint64_t length = 1;
            if (one_cycle(pc)) {
                for (size_t k = pc; k + 1 < count && !branches(code_[k]) && one_cycle(k + 1) && !first[k + 1]; ++k)
                    ++length;
            }
            e.block = length;
        }
        e.lead = first[pc] != 0;
        e.fuse = one_cycle(pc) && !branches(e) && slot[pc] <= kLastFusable && pc + 1 < count && !first[pc + 1] &&
                 code_[pc + 1].kind == kQba && one_cycle(pc + 1);
        select(e);
    }
}

void Core::select(Exec& e)
{
    const unsigned slot = slot_of(e, handler_traced_);
    e.handler = handler_table_[(e.fuse ? 2 : 0) + (e.lead ? 1 : 0)][slot];
    e.entry = e.lead ? e.handler : generic_;
}

void Core::refresh(uint32_t pc)
{
    if (handler_table_ && pc < code_.size())
        select(code_[pc]);
}


void Core::slow(uint8_t kind, const Decoded& d)
{
    switch (kind) {
    case kHalt:
        return halt();
    case kSlp:
        return sleep(d.wake);
    case kXfr:
        return transfer(d);
    case kLoop:
        return start_loop(d);
    case kLoad:
    case kStore:
        return burst(d);
    case kMvi: {
        // A pointer is a register-file byte address held in r1.bN; --p and p++ step by the size.
        const unsigned size = 1u << d.length;
        if (time_ >= sync_until_) {
            // An event strobe waits for the other core; a pointer may reach R31.b0.
            const unsigned to = 4u * d.rd + field_byte(d.rd_sel);
            if (d.dst_mode != kMviDirect || (destination_flags(to, to + field_width(d.rd_sel) / 8) & kWritesR31))
                return block();
        }
        auto locate = [&](uint8_t mode, uint8_t sel, unsigned& at) {
            uint8_t& pointer = regs_.bytes[4 + sel];
            if (mode == kMviPreDecrement)
                pointer = static_cast<uint8_t>(pointer - size);
            at = pointer;
            if (mode == kMviPostIncrement)
                pointer = static_cast<uint8_t>(pointer + size);
            return at + size <= kRegisterBytes;
        };
        uint32_t value = 0;
        unsigned from = 0, to = 0;
        if (d.src_mode == kMviDirect) {
            if (d.rs1 == 31)
                store32(regs_.bytes, kR31Byte, r31_status());
            value = regs_.field(d.rs1, d.rs1_sel);
        } else {
            if (!locate(d.src_mode, d.rs1_sel, from))
                return fail(std::string(mnemonic(d)) + " reads past the register file from byte " + std::to_string(from));
            if (overlaps(from, from + size, kR31Byte, kRegisterBytes))
                store32(regs_.bytes, kR31Byte, r31_status());
            for (unsigned i = 0; i < size; ++i)
                value |= uint32_t{regs_.bytes[from + i]} << (8 * i);
        }
        if (size < 4)
            value &= (1u << (8 * size)) - 1;
        if (d.dst_mode == kMviDirect) {
            to = 4u * d.rd + field_byte(d.rd_sel);
            const unsigned width = field_width(d.rd_sel) / 8;
            const uint8_t flags = destination_flags(to, to + width);
            if (flags & kWritesMacOperand)
                note_mac_operands();
            for (unsigned i = 0; i < width; ++i)
                regs_.bytes[to + i] = static_cast<uint8_t>(value >> (8 * i));
            return after_register_write(flags, time_);
        }
        if (!locate(d.dst_mode, d.rd_sel, to))
            return fail(std::string(mnemonic(d)) + " writes past the register file from byte " + std::to_string(to));
        const uint8_t flags = destination_flags(to, to + size);
        if (flags & kWritesMacOperand)
            note_mac_operands();
        for (unsigned i = 0; i < size; ++i)
            regs_.bytes[to + i] = static_cast<uint8_t>(value >> (8 * i));
        return after_register_write(flags, time_);
    }
    case kBadTarget:
        next_pc_ = pc_;
        return fail("jump to word " + std::to_string(d.imm) + ", outside the instruction RAM (0..2047)");
    case kBadBranch: {
        // R31, if tested, was refreshed at the fetch.
        const uint32_t a = regs_.field(d.rs1, d.rs1_sel);
        const uint32_t b = d.io ? d.imm : regs_.field(d.rs2, d.rs2_sel);
        const bool bit = (a >> (b & 31)) & 1;
        const bool taken = d.op == Op::qbbs   ? bit
                           : d.op == Op::qbbc ? !bit
                                              : ((d.cond & kQbGt) && b > a) || ((d.cond & kQbEq) && b == a) ||
                                                    ((d.cond & kQbLt) && b < a);
        if (!taken)
            return;
        next_pc_ = pc_;
        return fail("branch to word " + std::to_string(static_cast<int64_t>(pc_) + d.offset) +
                    ", outside the instruction RAM (0..2047)");
    }
    case kOutside:
        next_pc_ = pc_;
        return fail("PC outside the instruction RAM (0..2047)");
    default:
        next_pc_ = pc_;
        return fail(std::string("illegal instruction: ") + (d.why ? d.why : "unknown"));
    }
}

void Core::trace(const RegisterFile& before, uint64_t cycle, uint32_t pc, unsigned cost)
{
    if (!cost)
        return;  // a program error: nothing executed
    TraceRecord record{index_, cycle, pc, decoded_[pc].word, {}};
    for (unsigned n = 0; n < 32; ++n) {
        if (regs_.reg(n) != before.reg(n))
            record.changed.emplace_back(n, regs_.reg(n));
    }
    trace_observer_(record);
}

// The flags-driven checks after an instruction: a change of R30 goes to the pin observer;
// a write of R31.b0 with bit 5 set pulses event output 16 + bits 3..0.
void Core::after_register_write(uint8_t flags, uint64_t cycle)
{
    if (flags & kWritesR30) {
        const uint32_t r30 = regs_.reg(30);
        if (r30 != last_r30_) {
            last_r30_ = r30;
            if (pin_observer_)
                pin_observer_(cycle, r30);
        }
    }
    if (flags & kWritesR31) {
        const uint8_t strobe = regs_.bytes[kR31Byte];
        if (strobe & 0x20)
            pruss_intc_raise(board_.word(kIntc), 16u + (strobe & 0xFu));
    }
}

void Core::note_mac_operands()
{
    mac_before_[0] = regs_.reg(28);
    mac_before_[1] = regs_.reg(29);
    mac_written_at_ = retired_;
}

void Core::fail(const std::string& text)
{
    // The PC stays on the faulting instruction, as on a HALT: STATUS and pc() name it, not the
    // instruction after it that a memory instruction had already set up as the next.
    next_pc_ = pc_;
    error_ = ProgramError{index_, pc_, pc_ < kIramWords ? decoded_[pc_].word : 0u, text};
    cost_ = 0;
    halt_core();
}

void Core::halt()
{
    next_pc_ = pc_;  // the PC stays on the HALT
    halt_core();
}

void Core::halt_core()
{
    enabled_ = false;
    until_ = 0;
    // STATUS first: a host that sees RUNSTATE drop reads where the core stopped.
    __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
    publish_debug();
    if (!update_control(kEnable | kRunState, 0))
        resync_ = true;
}

void Core::sleep(bool wake_on_event)
{
    sleeping_ = true;
    wake_on_event_ = wake_on_event;
    until_ = 0;
    if (!update_control(0, kSleeping))
        resync_ = true;
}

// Arriving at the loop's end: back to its top while iterations are left.
uint32_t Core::end_iteration(uint32_t pc)
{
    if (!loop_.active || pc != loop_.end)
        return pc;
    if (--loop_.count != 0)
        return loop_.top;
    set_loop({});
    return pc;
}

void Core::set_loop(const LoopContext& loop)
{
    if (loop_.active && loop_.end < code_.size()) {
        code_[loop_.end].flags &= ~kLoopEnd;
        refresh(loop_.end);
    }
    loop_ = loop;
    if (loop_.active && loop_.end < code_.size()) {
        code_[loop_.end].flags |= kLoopEnd;
        refresh(loop_.end);
    }
}

void Core::start_loop(const Decoded& d)
{
    const uint32_t count = d.io ? d.imm + 1 : regs_.field(d.rs2, d.rs2_sel) & 0xFFFF;
    const uint32_t end = pc_ + static_cast<uint32_t>(d.offset);
    if (count == 0) {
        next_pc_ = end;  // a zero count skips the body
        return;
    }
    // One loop context: a LOOP inside a loop body replaces the outer one.
    set_loop(LoopContext{true, pc_ + 1, end, count});
}

unsigned Core::byte_count(const Decoded& d) const
{
    return d.length < kLengthFromR0 ? d.length + 1u : regs_.bytes[d.length - kLengthFromR0];
}

void Core::burst(const Decoded& d)
{
    const bool load = d.op == Op::lbbo || d.op == Op::lbco;
    const unsigned length = byte_count(d);
    const unsigned first = 4u * d.rd + d.rd_sel;
    if (length == 0)
        return fail(std::string(mnemonic(d)) + " with a byte count of 0 in r0.b" +
                    std::to_string(d.length - kLengthFromR0));
    if (first + length > kRegisterBytes)
        return fail(std::string(mnemonic(d)) + " of " + std::to_string(length) + " bytes from r" +
                    std::to_string(d.rd) + ".b" + std::to_string(d.rd_sel) +
                    " runs past the end of the register file");
    const uint32_t base = d.op == Op::lbco || d.op == Op::sbco ? constants_.entry[d.rs1] : regs_.reg(d.rs1);
    const uint32_t offset = d.io ? d.imm : regs_.field(d.rs2, d.rs2_sel);
    const uint32_t address = base + offset;  // wraps at 32 bits
    if (time_ >= sync_until_) {
        // Plain memory changes only through stores, which the other core's horizon covers.
        // Devices see their accesses in the order of the cycle-by-cycle run (they bring their
        // state forward to each access); the other core's control block shows its every step.
        const Device* device = bus_.device_at(address);
        if (device && !(load && device == own_block_))
            return block();
    }
    if (load) {
        uint8_t data[kRegisterBytes];
        unsigned cycles = 0;
        if (!access(address, data, length, false, cycles))
            return;
        const uint8_t flags = destination_flags(first, first + length);
        if (flags & kWritesMacOperand)
            note_mac_operands();
        std::memcpy(regs_.bytes + first, data, length);
        cost_ = cycles;
        if (counting_)
            stall_ += cycles - 1;  // cycles in which no instruction was fetched
        after_register_write(flags, time_);
        return;
    }
    if (overlaps(first, first + length, kR31Byte, kRegisterBytes))
        store32(regs_.bytes, kR31Byte, r31_status());
    unsigned cycles = 0;
    access(address, regs_.bytes + first, length, true, cycles);
}

void Core::transfer(const Decoded& d)
{
    const unsigned length = byte_count(d);
    const unsigned first = 4u * d.rd + d.rd_sel;
    const std::string name = mnemonic(d);
    if (length == 0)
        return fail(name + " with a byte count of 0 in r0.b" + std::to_string(d.length - kLengthFromR0));
    if (first + length > kR31Byte)
        return fail(name + " of " + std::to_string(length) + " bytes from r" + std::to_string(d.rd) +
                    ".b" + std::to_string(d.rd_sel) + " runs past r30.b3");
    const unsigned end = first + length;
    const uint8_t flags = destination_flags(first, end);
    switch (d.device) {
    case kDeviceZero:
    case kDeviceFill:
        if (d.op != Op::xin)
            return fail(name + " to device " + std::to_string(d.device) + ", which can only be read");
        if (flags & kWritesMacOperand)
            note_mac_operands();
        std::memset(regs_.bytes + first, d.device == kDeviceFill ? 0xFF : 0x00, length);
        after_register_write(flags, time_);
        return;
    case kDeviceMac:
        transfer_mac(d, first, end);
        return;
    case 10:
    case 11:
    case 12:
        transfer_scratchpad(d, first, end);
        return;
    case 14:
        return fail(name + " to device 14 (direct connection to the other PRU), which is not modelled");
    default:
        return fail(name + " to device " + std::to_string(d.device) + ", which does not exist");
    }
}

// The multiplier: R25 is MAC_CTRL_STATUS, R26/R27 the 64-bit result.
void Core::transfer_mac(const Decoded& d, unsigned first, unsigned end)
{
    constexpr unsigned kR25Byte = 100, kR28End = 112;
    if (first < kR25Byte || end > kR28End)
        return fail(std::string(mnemonic(d)) + " 0 outside r25..r27, the multiplier's registers");
    if (d.op == Op::xchg)
        return fail("xchg with the multiplier, which only takes xin and xout");
    uint8_t device[12];
    // In multiply mode the product is of the operands as they were when the previous
    // instruction started: one instruction must pass between an operand write and XIN.
    uint32_t r28 = regs_.reg(28), r29 = regs_.reg(29);
    if (mac_written_at_ + 1 == retired_) {
        r28 = mac_before_[0];
        r29 = mac_before_[1];
    }
    const uint64_t result = mac_.accumulate ? mac_.accumulator : static_cast<uint64_t>(r28) * r29;
    const uint32_t status = (mac_.accumulate ? 1u : 0u) | (mac_.carry ? 2u : 0u);
    store32(device, 0, status);
    store32(device, 4, static_cast<uint32_t>(result));
    store32(device, 8, static_cast<uint32_t>(result >> 32));
    if (d.op == Op::xin) {
        const uint8_t flags = destination_flags(first, end);
        std::memcpy(regs_.bytes + first, device + (first - kR25Byte), end - first);
        after_register_write(flags, time_);
        return;
    }
    if (first >= kR25Byte + 4)
        return;  // only MAC_CTRL_STATUS takes writes
    std::memcpy(device + (first - kR25Byte), regs_.bytes + first, std::min(end, kR25Byte + 4) - first);
    const uint32_t control = load32(device, 0);
    // A write with the mode bit set accumulates the current operands, then bit 1 clears
    // the accumulator and its carry (so 3 leaves a cleared accumulator).
    if (control & 1) {
        const uint64_t product = static_cast<uint64_t>(regs_.reg(28)) * regs_.reg(29);
        const uint64_t sum = mac_.accumulator + product;
        if (sum < mac_.accumulator)
            mac_.carry = true;
        mac_.accumulator = sum;
    }
    if (control & 2) {
        mac_.accumulator = 0;
        mac_.carry = false;
    }
    mac_.accumulate = control & 1;
}

void Core::transfer_scratchpad(const Decoded& d, unsigned first, unsigned end)
{
    const unsigned bank = d.device - 10u;
    if (end > kR30Byte)
        return fail(std::string(mnemonic(d)) + " of r30 or r31: a scratch-pad bank holds r0..r29");
    if (time_ >= sync_until_)
        return block();  // the banks and their collisions are shared with the other core
    // Two cores on one bank in the same cycle: PRU0 wins, PRU1 waits a cycle.
    if (index_ == 0) {
        scratchpad_.pru0_cycle[bank] = time_;
    } else if (scratchpad_.pru0_cycle[bank] == time_) {
        cost_ += 1;
        if (counting_)
            stall_ += 1;
    }
    // CFG SPP bit 1: register r moves to bank register (r + R0[4:0]) mod 30.
    const uint32_t spp = __atomic_load_n(board_.word(kCfg + kRegSpp), __ATOMIC_ACQUIRE);
    const unsigned shift = (spp & 2) ? regs_.bytes[0] & 0x1F : 0;
    auto bank_byte = [&](unsigned k) { return ((k / 4 + shift) % 30) * 4 + k % 4; };
    const uint8_t flags = d.op == Op::xout ? 0 : destination_flags(first, end);
    if (flags & kWritesMacOperand)
        note_mac_operands();
    uint8_t* image = scratchpad_.bank[bank];
    for (unsigned k = first; k < end; ++k) {
        uint8_t& cell = image[bank_byte(k)];
        const uint8_t reg = regs_.bytes[k];
        if (d.op != Op::xout)
            regs_.bytes[k] = cell;
        if (d.op != Op::xin)
            cell = reg;
    }
    after_register_write(flags, time_);
}

// Through the bus, in this core's local map; a refusal is the core's program error.
bool Core::access(uint32_t address, uint8_t* data, unsigned length, bool store, unsigned& cycles)
{
    if (!bus_.access(address, data, length, store, AccessContext{time_, index_}, cycles, bus_error_)) {
        fail(bus_error_);
        return false;
    }
    if (bus_.deadline_moved()) {
        moved_at_ = time_;
        yield_now();
    }
    return true;
}

uint32_t Core::control_read(uint32_t reg) const
{
    switch (reg) {
    case kRegStatus:
        return pc_ & 0xFFFF;
    case kRegCycle:
        return current_cycle();
    case kRegStall:
        return stall_;
    default:
        if (reg >= kDebugBlock && enabled_)
            return 0;  // the debug block of a running core is locked
        return __atomic_load_n(board_.word(kControl[index_] + reg), __ATOMIC_ACQUIRE);
    }
}

// A write by firmware (either core) into this core's control block.
void Core::control_write(uint32_t reg, uint32_t value, bool own)
{
    volatile uint32_t* word = board_.word(kControl[index_] + reg);
    switch (reg) {
    case kRegControl: {
        // Seen as a host write would be: at this core's next synchronisation, which for
        // the writing core itself is right after this instruction. A host write that landed
        // since this core last saw CONTROL came first on the board: if it stopped or reset
        // the writing core, this store never happened there, so the host's value stands;
        // otherwise this store replaces it, as it would there.
        uint32_t expected = seen_control_;
        for (;;) {
            if (__atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                if (sleeping_ && (seen_control_ & kSleeping) && !(value & kSleeping))
                    sleeping_ = false;  // the other core wrote 0 to SLEEPING
                seen_control_ = value;
                break;
            }
            if (own && (!(expected & kEnable) || !(expected & kSoftResetN)))
                break;
        }
        resync_ = true;
        until_ = 0;
        return;
    }
    case kRegStatus:
        return;  // read-only
    case kRegCycle:
    case kRegStall:
        if (counting_)
            return;  // not writable while the counter runs
        __atomic_store_n(word, value, __ATOMIC_RELEASE);
        if (reg == kRegCycle) {
            cycle_base_ = published_cycle_ = value;
            if (value == 0) {
                stall_ = 0;
                __atomic_store_n(board_.word(kControl[index_] + kRegStall), 0u, __ATOMIC_RELEASE);
            }
        } else {
            stall_ = value;
        }
        return;
    default:
        // The debug block (through the global address): GPREG of a halted core only, taken at
        // its next enable like a host write; CT_REG is read-only.
        if (reg >= kDebugBlock && (enabled_ || reg >= kDebugCtReg))
            return;
        __atomic_store_n(word, value, __ATOMIC_RELEASE);
        if (reg >= kRegCtbir0 && reg < kDebugBlock)
            reload_constants();
        return;
    }
}

}  // namespace pru_core
