// SPDX-License-Identifier: MIT
// Predecoding the instruction RAM, and choosing each instruction's handler.
#include "core.h"

#include "core_internal.h"
#include "operations.h"

namespace pru_core {

// IRAM is read here only: a host write into a running core's IRAM (which the hardware
// would not allow) takes effect at the core's next reset or enable.
void Core::predecode()
{
    handler_table_ = nullptr;
    if (jit_)
        jit_->clear();  // compiled from the words this replaces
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
        case Op::qb:
        case Op::qbbs:
        case Op::qbbc:
            e.kind = branch_kind(d);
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
void Core::resolve(const void* const* const* tables, const void* generic, const void* jit_lead, bool traced)
{
    handler_table_ = tables;
    generic_ = generic;
    generic_only_ = traced || !fast_handlers_;
    jit_lead_ = engine_ == Engine::jit && jit::BlockCompiler::available() && !generic_only_ ? jit_lead : nullptr;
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
        slot[pc] = static_cast<uint8_t>(slot_of(plain(code_[pc]), generic_only_));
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
    const unsigned slot = slot_of(e, generic_only_);
    e.plain = handler_table_[(e.fuse ? 2 : 0) + (e.lead ? 1 : 0)][slot];
    e.handler = jit_lead_ && e.lead && compilable(e) ? jit_lead_ : e.plain;
    e.entry = e.lead ? e.handler : generic_;
}

void Core::set_fast_handlers(bool on)
{
    fast_handlers_ = on;
    handler_table_ = nullptr;  // chosen again when the core next runs
}

void Core::refresh(uint32_t pc)
{
    if (handler_table_ && pc < code_.size())
        select(code_[pc]);
}

}  // namespace pru_core
