// SPDX-License-Identifier: MIT
// The threaded executor.
#include "core.h"

#include <type_traits>

#include "control_block.h"
#include "core_internal.h"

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

template void Core::execute<false>(uint64_t until);
template void Core::execute<true>(uint64_t until);

}  // namespace pru_core
