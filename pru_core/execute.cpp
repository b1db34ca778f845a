// SPDX-License-Identifier: MIT
// The threaded executor.
#include "core.h"

#include <type_traits>

#include "control_block.h"
#include "core_internal.h"
#include "operations.h"

namespace pru_core {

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

#define PRU_GENERIC_LABEL(name, ...) &&op_##name,
    static const void* const generic[] = {
        PRU_ALU_OPERATIONS(PRU_GENERIC_LABEL, PRU_GENERIC_LABEL)
        &&op_ldi, &&op_lmbd, &&op_jmp, &&op_jmp_reg, &&op_jal, &&op_jal_reg, &&op_slow, &&op_slow,
        &&op_slow, &&op_slow,
        PRU_COMPARE_BRANCHES(PRU_GENERIC_LABEL)
        &&op_qba,
        PRU_BIT_BRANCHES(PRU_GENERIC_LABEL)
        &&op_burst, &&op_burst, &&op_slow, &&op_slow, &&op_slow, &&op_slow, &&op_slow,
    };
#undef PRU_GENERIC_LABEL
    static_assert(sizeof generic / sizeof generic[0] == kOutside + 1, "one handler per kind");
    // In the order of the slots (see slot_of): the bodies, run inside a block without a
    // check, the entries of the blocks' first instructions, which check the block, and
    // both again for an instruction that a QBA follows.
#define PRU_FORMS(name, ...) &&f_##name##_i, &&f_##name##_r,
#define PRU_LEAD_FORMS(name, ...) &&f_##name##_i_lead, &&f_##name##_r_lead,
#define PRU_FUSED_FORMS(name, ...) &&f_##name##_i_ba, &&f_##name##_r_ba,
#define PRU_FUSED_LEAD_FORMS(name, ...) &&f_##name##_i_ba_lead, &&f_##name##_r_ba_lead,
#define PRU_BRANCH_SLOTS(FORMS, qba, jmp)                                                  \
    PRU_COMPARE_BRANCHES(FORMS) qba, qba, PRU_BIT_BRANCHES(FORMS) jmp, &&f_load, &&f_load_ri, &&f_store,
    static const void* const slots[] = {
        &&op_generic, PRU_ALU_OPERATIONS(PRU_FORMS, PRU_FORMS) &&f_ldi,
        PRU_BRANCH_SLOTS(PRU_FORMS, &&f_qba, &&f_jmp)
    };
    static const void* const leads[] = {
        &&op_generic, PRU_ALU_OPERATIONS(PRU_LEAD_FORMS, PRU_LEAD_FORMS) &&f_ldi_lead,
        PRU_BRANCH_SLOTS(PRU_LEAD_FORMS, &&f_qba_lead, &&f_jmp_lead)
    };
    static const void* const fused[] = {
        &&op_generic, PRU_ALU_OPERATIONS(PRU_FUSED_FORMS, PRU_FUSED_FORMS) &&f_ldi_ba,
        PRU_BRANCH_SLOTS(PRU_FORMS, &&f_qba, &&f_jmp)
    };
    static const void* const fused_leads[] = {
        &&op_generic, PRU_ALU_OPERATIONS(PRU_FUSED_LEAD_FORMS, PRU_FUSED_LEAD_FORMS) &&f_ldi_ba_lead,
        PRU_BRANCH_SLOTS(PRU_LEAD_FORMS, &&f_qba_lead, &&f_jmp_lead)
    };
#undef PRU_FORMS
#undef PRU_LEAD_FORMS
#undef PRU_FUSED_FORMS
#undef PRU_FUSED_LEAD_FORMS
#undef PRU_BRANCH_SLOTS
    static_assert(sizeof slots / sizeof slots[0] == kSlots && sizeof leads / sizeof leads[0] == kSlots &&
                      sizeof fused / sizeof fused[0] == kSlots && sizeof fused_leads / sizeof fused_leads[0] == kSlots,
                  "one handler per slot");
    static const void* const* const tables[] = {slots, leads, fused, fused_leads};
    if (handler_table_ != tables)
        resolve(tables, &&op_generic, &&jit_lead, Traced);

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
#define PRU_FAST_LOGIC(name, expression)                                                          \
    PRU_FAST_FORMS(f_##name##_i, const uint32_t x = load32(r, e->rs1);                            \
                   [[maybe_unused]] const uint32_t y = e->imm; store32(r, e->rd, (expression));)  \
    PRU_FAST_FORMS(f_##name##_r, const uint32_t x = load32(r, e->rs1);                            \
                   [[maybe_unused]] const uint32_t y = load32(r, e->rs2); store32(r, e->rd, (expression));)
// On whole registers the host's own carry flag gives the carry out: 32-bit operations
// with overflow, the second of which folds away without a carry in.
#define PRU_FAST_ARITHMETIC_BODY(second_operand, first, operation, second, carry_in)              \
    const uint32_t x = load32(r, e->rs1);                                                          \
    const uint32_t y = (second_operand);                                                           \
    [[maybe_unused]] const uint32_t c = carry;                                                     \
    uint32_t partial, result;                                                                      \
    const bool out = __builtin_##operation##_overflow(first, second, &partial);                    \
    carry = __builtin_##operation##_overflow(partial, static_cast<uint32_t>(carry_in), &result) || out; \
    store32(r, e->rd, result);
#define PRU_FAST_ARITHMETIC(name, ...)                                                 \
    PRU_FAST_FORMS(f_##name##_i, PRU_FAST_ARITHMETIC_BODY(e->imm, __VA_ARGS__))        \
    PRU_FAST_FORMS(f_##name##_r, PRU_FAST_ARITHMETIC_BODY(load32(r, e->rs2), __VA_ARGS__))
#define PRU_FAST_BRANCH(name, kind, condition)                   \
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
        PRU_ALU_OPERATIONS(PRU_FAST_ARITHMETIC, PRU_FAST_LOGIC)
        PRU_COMPARE_BRANCHES(PRU_FAST_BRANCH)
        PRU_BIT_BRANCHES(PRU_FAST_BRANCH)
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

jit_lead: {
    // A block the JIT serves: compiled code runs it and the blocks after it while the cycles
    // last, then the handlers go on where it stopped, with what is left.
    if (remaining < e->block)
        goto op_generic;
    const uint32_t at = static_cast<uint32_t>(e - code);
    const void* compiled = jit_ ? jit_->entry(at) : nullptr;
    if (!compiled && !(compiled = compile_from(at)))
        goto* e->plain;
    jit::Frame frame;
    frame.remaining = remaining;
    frame.carry = carry;
    // Compiled polls of CYCLE see it computed as f_load_ri does; where it would saturate
    // during the run they leave the load to it.
    const uint64_t origin = counting_ ? cycle_base_ + (limit - time_base_) : cycle_base_;
    frame.counter = origin < 0xFFFFFFFFull ? own_counters_ : kNoCounters;
    frame.origin = origin;
    frame.counting = counting_ ? ~0ull : 0;
    e = code + jit_->run(r, frame, compiled);
    remaining = frame.remaining;
    carry = frame.carry != 0;
    if (frame.loads) {
        const uint64_t stalled = uint64_t{frame.loads} * (ControlBlock::kLoadCycles - 1);
        skew -= static_cast<int64_t>(stalled);
        if (counting_)
            stall_ += static_cast<uint32_t>(stalled);
    }
    goto* e->handler;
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

#define PRU_GENERIC_ARITHMETIC(name, first, operation, second, carry_in)                \
    op_##name : {                                                                         \
        const uint64_t x = a, y = b;                                                      \
        [[maybe_unused]] const uint64_t c = carry;                                        \
        PRU_ARITHMETIC(wide_##operation(wide_##operation(first, second), carry_in));      \
    }
#define PRU_GENERIC_LOGIC(name, expression)                                              \
    op_##name : {                                                                         \
        const uint32_t x = a;                                                             \
        [[maybe_unused]] const uint32_t y = b;                                            \
        PRU_WRITE(expression);                                                            \
        PRU_NEXT();                                                                       \
    }
#define PRU_GENERIC_BRANCH(name, kind, condition)                                        \
    op_##name : {                                                                         \
        const uint32_t x = a, y = b;                                                      \
        PRU_BRANCH_IF(condition);                                                         \
    }
    PRU_ALU_OPERATIONS(PRU_GENERIC_ARITHMETIC, PRU_GENERIC_LOGIC)
    PRU_COMPARE_BRANCHES(PRU_GENERIC_BRANCH)
    PRU_BIT_BRANCHES(PRU_GENERIC_BRANCH)
#undef PRU_GENERIC_ARITHMETIC
#undef PRU_GENERIC_LOGIC
#undef PRU_GENERIC_BRANCH
op_ldi:
    PRU_WRITE(e->imm);
    PRU_NEXT();
op_lmbd: {
    // Scans the source field's own width, from its top bit down.
    const uint32_t match = ((b & 1) ? a : ~a) & e->m1;
    PRU_WRITE(match ? 31u - static_cast<uint32_t>(__builtin_clz(match)) : 32u);
    PRU_NEXT();
}
op_qba:
    PRU_BRANCH_IF(true);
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
#undef PRU_FAST_LOGIC
#undef PRU_FAST_ARITHMETIC
#undef PRU_FAST_ARITHMETIC_BODY
#undef PRU_FAST_FORMS
#undef PRU_FAST_BRANCH
}

template void Core::execute<false>(uint64_t until);
template void Core::execute<true>(uint64_t until);

}  // namespace pru_core
