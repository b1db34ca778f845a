// SPDX-License-Identifier: MIT
// x86-64 code through asmjit. In compiled code rdi holds the register file, rsi the Frame
// (carry at +8), r8 the cycles left; eax and ecx are scratch. Nothing in it calls out.
#include "block_compiler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <asmjit/x86.h>

#include <cstddef>
#include <cstring>

namespace pru_core::jit {

namespace {

using namespace asmjit;
using namespace asmjit::x86;

constexpr size_t kArenaBytes = 4u << 20;
constexpr int32_t kCarry = 8, kLoads = 12, kCounter = 16, kOrigin = 24, kCounting = 32;
static_assert(offsetof(Frame, carry) == kCarry && offsetof(Frame, loads) == kLoads &&
                  offsetof(Frame, counter) == kCounter && offsetof(Frame, origin) == kOrigin &&
                  offsetof(Frame, counting) == kCounting,
              "the layout the code assumes");

size_t page_size()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

class Failure : public ErrorHandler {
public:
    void handleError(Error, const char*, BaseEmitter*) override { failed = true; }
    bool failed = false;
};

bool writes_carry(Op op)
{
    return op <= Op::rsc && op != Op::lsl && op != Op::lsr;
}

bool reads_carry(Op op)
{
    return op == Op::adc || op == Op::suc || op == Op::rsc;
}

Mem reg(uint8_t offset)
{
    return dword_ptr(rdi, offset);
}

}  // namespace

// Code pages: reserved inaccessible, made writable (not executable) while code is copied in,
// then executable (not writable).
struct BlockCompiler::Arena {
    uint8_t* base = nullptr;
    size_t used = 0;
    uint64_t exit = 0;  // the shared exit: stores the budget back and returns

    Arena()
    {
        void* memory = mmap(nullptr, kArenaBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED)
            base = static_cast<uint8_t*>(memory);
    }
    ~Arena()
    {
        if (base)
            munmap(base, kArenaBytes);
    }
    // Copies the assembled code in at `used`; false when it does not fit.
    bool install(CodeHolder& code)
    {
        const size_t size = code.codeSize();
        if (!base || size > kArenaBytes - used)
            return false;
        const size_t page = page_size();
        const size_t from = used / page * page, to = (used + size + page - 1) / page * page;
        if (mprotect(base + from, to - from, PROT_READ | PROT_WRITE) != 0)
            return false;
        const bool copied = code.copyFlattenedData(base + used, size) == kErrorOk;
        if (mprotect(base + from, to - from, PROT_READ | PROT_EXEC) != 0)
            return false;
        if (!copied)
            return false;
        used += size;
        return true;
    }
    void reset()
    {
        if (base)
            mprotect(base, kArenaBytes, PROT_NONE);
        used = 0;
        exit = 0;
    }
};

bool BlockCompiler::available()
{
    return true;
}

BlockCompiler::BlockCompiler() : arena_(std::make_unique<Arena>()) {}

BlockCompiler::~BlockCompiler() = default;

size_t BlockCompiler::code_bytes() const
{
    return arena_->used;
}

void BlockCompiler::clear()
{
    arena_->reset();
    entries_.assign(entries_.size(), nullptr);
    enter_ = nullptr;
}

namespace {

// The way in (loads the budget, jumps to the entry in rdx) and the way out (eax: the PC).
bool assemble_gates(CodeHolder& code, Label& exit)
{
    Failure failure;
    code.setErrorHandler(&failure);
    Assembler a(&code);
    a.mov(r8, qword_ptr(rsi, 0));
    a.jmp(rdx);
    exit = a.newLabel();
    a.align(AlignMode::kCode, 16);
    a.bind(exit);
    a.mov(qword_ptr(rsi, 0), r8);
    a.ret();
    code.resetErrorHandler();
    return !failure.failed;
}

class Emitter {
public:
    Emitter(Assembler& a, uint64_t exit, const std::vector<const void*>& earlier, const std::vector<bool>& chainable)
        : a_(a), exit_(exit), earlier_(earlier), chainable_(chainable)
    {
    }

    void declare(uint32_t pc) { labels_.emplace_back(pc, a_.newLabel()); }
    Label label(uint32_t pc) const
    {
        for (const auto& [at, label] : labels_)
            if (at == pc)
                return label;
        return Label();
    }

    void block(const Block& block)
    {
        if (block.body.size() == 1 && block.body[0].op == Op::load_cycle)
            return load_cycle(block.pc, block.body[0]);
        const uint32_t length = static_cast<uint32_t>(block.body.size());
        Label bail = a_.newLabel();
        a_.align(AlignMode::kCode, 16);
        a_.bind(label(block.pc));
        a_.sub(r8, length);
        a_.jb(bail);
        // Carry is stored only where a later instruction of the block does not overwrite it
        // unread.
        std::vector<bool> keep(length);
        bool live = true;
        for (uint32_t k = length; k-- > 0;) {
            const Op op = block.body[k].op;
            if (writes_carry(op)) {
                keep[k] = live;
                live = reads_carry(op);
            }
        }
        bool ended = false;
        for (uint32_t k = 0; k < length; ++k)
            ended = instruction(block.body[k], keep[k], block.pc + k);
        if (!ended)
            go_to(block.pc + length);
        a_.bind(bail);
        a_.add(r8, length);
        a_.mov(eax, block.pc);
        a_.jmp(Imm(exit_));
    }

private:
    void load_cycle(uint32_t pc, const Instruction& i)
    {
        Label out = a_.newLabel();
        a_.align(AlignMode::kCode, 16);
        a_.bind(label(pc));
        a_.cmp(r8, i.cycles);
        a_.jbe(out);
        a_.mov(eax, reg(i.rs1));
        a_.add(eax, Imm(static_cast<int32_t>(i.imm)));
        a_.cmp(rax, qword_ptr(rsi, kCounter));
        a_.jne(out);
        a_.mov(rax, qword_ptr(rsi, kOrigin));
        a_.mov(rcx, r8);
        a_.and_(rcx, qword_ptr(rsi, kCounting));
        a_.sub(rax, rcx);
        a_.mov(dword_ptr(rdi, i.rd), eax);
        a_.inc(dword_ptr(rsi, kLoads));
        a_.sub(r8, i.cycles);
        go_to(pc + 1);
        a_.bind(out);
        a_.mov(eax, pc);
        a_.jmp(Imm(exit_));
    }

    // Straight into the compiled block at pc where it may be entered so, else out to the executor.
    void go_to(uint32_t pc)
    {
        if (pc < chainable_.size() && chainable_[pc]) {
            const Label inside = label(pc);
            if (inside.isValid())
                return void(a_.jmp(inside));
            if (pc < earlier_.size() && earlier_[pc])
                return void(a_.jmp(Imm(reinterpret_cast<uint64_t>(earlier_[pc]))));
        }
        a_.mov(eax, pc);
        a_.jmp(Imm(exit_));
    }

    // eax = the first operand, and the second as an operand of an ALU instruction.
    Operand second(const Instruction& i) const
    {
        if (i.immediate)
            return Imm(static_cast<int32_t>(i.imm));
        return reg(i.rs2);
    }

    void binary(const Instruction& i, InstId id)
    {
        if (i.rd == i.rs1 && i.immediate) {
            a_.emit(id, reg(i.rd), Imm(static_cast<int32_t>(i.imm)));
            return;
        }
        if (i.rd == i.rs1 && !i.immediate && i.rs2 != i.rd) {
            a_.mov(ecx, reg(i.rs2));
            a_.emit(id, reg(i.rd), ecx);
            return;
        }
        a_.mov(eax, reg(i.rs1));
        a_.emit(id, eax, second(i));
        a_.mov(reg(i.rd), eax);
    }

    void reversed(const Instruction& i, InstId id)
    {
        if (i.immediate)
            a_.mov(eax, static_cast<uint32_t>(i.imm));
        else
            a_.mov(eax, reg(i.rs2));
        a_.emit(id, eax, reg(i.rs1));
        a_.mov(reg(i.rd), eax);
    }

    void shift(const Instruction& i, InstId id)
    {
        if (i.immediate) {
            a_.mov(eax, reg(i.rs1));
            if (i.imm & 31)
                a_.emit(id, eax, Imm(i.imm & 31));
        } else {
            a_.mov(ecx, reg(i.rs2));
            a_.mov(eax, reg(i.rs1));
            a_.emit(id, eax, cl);
        }
        a_.mov(reg(i.rd), eax);
    }

    void bit(const Instruction& i, bool set)
    {
        if (i.immediate) {
            const uint32_t mask = 1u << (i.imm & 31);
            Instruction masked = i;
            masked.imm = set ? mask : ~mask;
            return binary(masked, set ? Inst::kIdOr : Inst::kIdAnd);
        }
        a_.mov(ecx, reg(i.rs2));
        a_.mov(eax, reg(i.rs1));
        if (set)
            a_.bts(eax, ecx);
        else
            a_.btr(eax, ecx);
        a_.mov(reg(i.rd), eax);
    }

    void pick(const Instruction& i, InstId cmov)
    {
        a_.mov(eax, reg(i.rs1));
        if (i.immediate)
            a_.mov(ecx, static_cast<uint32_t>(i.imm));
        else
            a_.mov(ecx, reg(i.rs2));
        a_.cmp(eax, ecx);
        a_.emit(cmov, eax, ecx);
        a_.mov(reg(i.rd), eax);
    }

    // Conditional branches: flags from x (rs1) against y, then taken or not.
    void branch(const Instruction& i, InstId jump, uint32_t pc)
    {
        a_.mov(eax, reg(i.rs1));
        if (i.op == Op::qbbs || i.op == Op::qbbc) {
            if (i.immediate) {
                a_.bt(eax, Imm(i.imm & 31));
            } else {
                a_.mov(ecx, reg(i.rs2));
                a_.bt(eax, ecx);
            }
        } else {
            a_.emit(Inst::kIdCmp, eax, second(i));
        }
        Label taken = a_.newLabel();
        a_.emit(jump, taken);
        go_to(pc + 1);
        a_.bind(taken);
        go_to(i.target);
    }

    // Returns true when the instruction ended the block with a jump.
    bool instruction(const Instruction& i, bool keep_carry, uint32_t pc)
    {
        if (reads_carry(i.op))
            a_.bt(dword_ptr(rsi, kCarry), 0);
        switch (i.op) {
        case Op::add: binary(i, Inst::kIdAdd); break;
        case Op::adc: binary(i, Inst::kIdAdc); break;
        case Op::sub: binary(i, Inst::kIdSub); break;
        case Op::suc: binary(i, Inst::kIdSbb); break;
        case Op::rsb: reversed(i, Inst::kIdSub); break;
        case Op::rsc: reversed(i, Inst::kIdSbb); break;
        case Op::lsl: shift(i, Inst::kIdShl); break;
        case Op::lsr: shift(i, Inst::kIdShr); break;
        case Op::and_: binary(i, Inst::kIdAnd); break;
        case Op::or_: binary(i, Inst::kIdOr); break;
        case Op::xor_: binary(i, Inst::kIdXor); break;
        case Op::not_:
            a_.mov(eax, reg(i.rs1));
            a_.not_(eax);
            a_.mov(reg(i.rd), eax);
            break;
        case Op::min: pick(i, Inst::kIdCmova); break;
        case Op::max: pick(i, Inst::kIdCmovb); break;
        case Op::clr: bit(i, false); break;
        case Op::set: bit(i, true); break;
        case Op::ldi: a_.mov(reg(i.rd), static_cast<uint32_t>(i.imm)); break;
        // y > x is x below y, and so on.
        case Op::qbgt: branch(i, Inst::kIdJb, pc); return true;
        case Op::qbge: branch(i, Inst::kIdJbe, pc); return true;
        case Op::qblt: branch(i, Inst::kIdJa, pc); return true;
        case Op::qble: branch(i, Inst::kIdJae, pc); return true;
        case Op::qbeq: branch(i, Inst::kIdJe, pc); return true;
        case Op::qbne: branch(i, Inst::kIdJne, pc); return true;
        case Op::qbbs: branch(i, Inst::kIdJc, pc); return true;
        case Op::qbbc: branch(i, Inst::kIdJnc, pc); return true;
        case Op::qba:
        case Op::jmp: go_to(i.target); return true;
        case Op::load_cycle: return true;  // a block of its own
        }
        if (keep_carry && writes_carry(i.op))
            a_.setc(byte_ptr(rsi, kCarry));
        return false;
    }

    Assembler& a_;
    const uint64_t exit_;
    const std::vector<const void*>& earlier_;
    const std::vector<bool>& chainable_;
    std::vector<std::pair<uint32_t, Label>> labels_;
};

}  // namespace

bool BlockCompiler::compile(const std::vector<Block>& blocks, const std::vector<bool>& chainable)
{
    if (!arena_->base)
        return false;
    const Environment environment = Environment::host();
    if (!arena_->exit) {
        CodeHolder code;
        code.init(environment, reinterpret_cast<uint64_t>(arena_->base));
        Label exit;
        if (!assemble_gates(code, exit) || code.flatten() != kErrorOk || code.resolveUnresolvedLinks() != kErrorOk ||
            code.relocateToBase(reinterpret_cast<uint64_t>(arena_->base)) != kErrorOk)
            return false;
        const uint64_t exit_offset = code.labelOffsetFromBase(exit);
        if (!arena_->install(code))
            return false;
        enter_ = reinterpret_cast<Enter>(arena_->base);
        arena_->exit = reinterpret_cast<uint64_t>(arena_->base) + exit_offset;
    }
    const uint64_t base = reinterpret_cast<uint64_t>(arena_->base + arena_->used);
    CodeHolder code;
    code.init(environment, base);
    Failure failure;
    code.setErrorHandler(&failure);
    Assembler a(&code);
    Emitter emitter(a, arena_->exit, entries_, chainable);
    for (const Block& block : blocks)
        emitter.declare(block.pc);
    for (const Block& block : blocks)
        emitter.block(block);
    if (failure.failed || code.flatten() != kErrorOk || code.resolveUnresolvedLinks() != kErrorOk ||
        code.relocateToBase(base) != kErrorOk)
        return false;
    std::vector<uint64_t> offsets;
    for (const Block& block : blocks)
        offsets.push_back(code.labelOffsetFromBase(emitter.label(block.pc)));
    if (!arena_->install(code))
        return false;
    for (size_t k = 0; k < blocks.size(); ++k) {
        if (blocks[k].pc >= entries_.size())
            entries_.resize(blocks[k].pc + 1, nullptr);
        entries_[blocks[k].pc] = reinterpret_cast<const void*>(base + offsets[k]);
    }
    return true;
}

}  // namespace pru_core::jit
