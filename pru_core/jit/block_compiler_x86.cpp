// SPDX-License-Identifier: MIT
// x86-64 code through xbyak, assembled in place in the code pages. In compiled code rdi holds
// the register file, rsi the Frame, r8 the cycles left; eax and ecx are scratch. Nothing in
// it calls out.
#include "block_compiler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <xbyak/xbyak.h>

#include <cstddef>
#include <deque>
#include <map>

namespace pru_core::jit {

namespace {

constexpr size_t kArenaBytes = 4u << 20;
constexpr int kCarry = 8, kLoads = 12, kCounter = 16, kOrigin = 24, kCounting = 32;
static_assert(offsetof(Frame, remaining) == 0 && offsetof(Frame, carry) == kCarry && offsetof(Frame, loads) == kLoads &&
                  offsetof(Frame, counter) == kCounter && offsetof(Frame, origin) == kOrigin &&
                  offsetof(Frame, counting) == kCounting,
              "the layout the code assumes");

size_t page_size()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool writes_carry(Op op)
{
    return op <= Op::rsc && op != Op::lsl && op != Op::lsr;
}

bool reads_carry(Op op)
{
    return op == Op::adc || op == Op::suc || op == Op::rsc;
}

enum class Alu { add, adc, sub, sbb, and_, or_, xor_ };

// Code for a region of blocks, written where it will run.
class Emitter : public Xbyak::CodeGenerator {
public:
    Emitter(uint8_t* at, size_t room, const uint8_t* exit, const std::vector<const void*>& earlier,
            const std::vector<bool>& chainable, const void* bus = nullptr,
            BlockCompiler::PlainMemory plain = nullptr)
        : CodeGenerator(room, at), exit_(exit), earlier_(earlier), chainable_(chainable), bus_(bus), plain_(plain)
    {
        setDefaultJmpNEAR(true);
    }

    // The way in (loads the budget, jumps to the entry in rdx) and the way out (eax: the PC),
    // at the start of the code pages; returns the way out.
    const uint8_t* gates()
    {
        mov(r8, qword[rsi]);
        jmp(rdx);
        align(16);
        const uint8_t* out = getCurr();
        mov(qword[rsi], r8);
        ret();
        return out;
    }

    void declare(uint32_t pc) { labels_[pc]; }
    const void* entry(uint32_t pc) { return labels_[pc].getAddress(); }

    // `next`: the PC of the block emitted after this one, which this one may fall into.
    void block(const Block& block, uint32_t next)
    {
        next_ = next;
        if (block.body.size() == 1 && block.body[0].op == Op::load_cycle)
            return load_cycle(block.pc, block.body[0]);
        if (block.body.size() == 1 && block.body[0].op == Op::store_plain)
            return store_plain(block.pc, block.body[0]);
        const uint32_t length = static_cast<uint32_t>(block.body.size());
        bails_.push_back({Xbyak::Label(), block.pc, length});
        L(labels_[block.pc]);
        sub(r8, length);
        jb(bails_.back().label);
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
        cached_ = -1;
        bool ended = false;
        for (uint32_t k = 0; k < length; ++k)
            ended = instruction(block.body[k], keep[k], block.pc + k);
        if (!ended)
            go_to(block.pc + length);
    }

    // The ways out of blocks that cannot pay for themselves, after all the blocks: the budget
    // back as it was, the block's PC to the executor.
    void bails()
    {
        for (Bail& bail : bails_) {
            L(bail.label);
            if (bail.length)
                add(r8, bail.length);
            mov(eax, bail.pc);
            jmp(exit_);
        }
    }

private:
    Xbyak::Address reg(uint8_t offset) { return dword[rdi + offset]; }

    void alu(Alu op, const Xbyak::Operand& to, const Xbyak::Operand& from)
    {
        switch (op) {
        case Alu::add: return add(to, from);
        case Alu::adc: return adc(to, from);
        case Alu::sub: return sub(to, from);
        case Alu::sbb: return sbb(to, from);
        case Alu::and_: return and_(to, from);
        case Alu::or_: return or_(to, from);
        case Alu::xor_: return xor_(to, from);
        }
    }
    void alu(Alu op, const Xbyak::Operand& to, uint32_t value)
    {
        switch (op) {
        case Alu::add: return add(to, value);
        case Alu::adc: return adc(to, value);
        case Alu::sub: return sub(to, value);
        case Alu::sbb: return sbb(to, value);
        case Alu::and_: return and_(to, value);
        case Alu::or_: return or_(to, value);
        case Alu::xor_: return xor_(to, value);
        }
    }

    void load_cycle(uint32_t pc, const Instruction& i)
    {
        bails_.push_back({Xbyak::Label(), pc, 0});
        Xbyak::Label& out = bails_.back().label;
        L(labels_[pc]);
        cmp(r8, i.cycles);
        jbe(out);
        mov(eax, reg(i.rs1));
        add(eax, i.imm);
        cmp(rax, qword[rsi + kCounter]);
        jne(out);
        mov(rax, qword[rsi + kOrigin]);
        mov(rcx, r8);
        and_(rcx, qword[rsi + kCounting]);
        sub(rax, rcx);
        mov(dword[rdi + i.rd], eax);
        inc(dword[rsi + kLoads]);
        sub(r8, i.cycles);
        go_to(pc + 1);
    }

    // The bus is asked for the memory (a call: the three live registers saved, which leaves
    // the stack aligned as the executor's call left it plus 8), then the bytes are copied.
    void store_plain(uint32_t pc, const Instruction& i)
    {
        bails_.push_back({Xbyak::Label(), pc, 0});
        Xbyak::Label& out = bails_.back().label;
        L(labels_[pc]);
        test(r8, r8);
        jz(out);
        push(rdi);
        push(rsi);
        push(r8);
        mov(esi, reg(i.rs1));
        add(esi, i.imm);
        mov(edx, i.length);
        mov(rdi, reinterpret_cast<uint64_t>(bus_));
        mov(rax, reinterpret_cast<uint64_t>(plain_));
        call(rax);
        pop(r8);
        pop(rsi);
        pop(rdi);
        test(rax, rax);
        jz(out);
        for (unsigned k = 0; k < i.length;) {
            const unsigned from = i.rd + k;
            if (i.length - k >= 8) {
                mov(rcx, qword[rdi + from]);
                mov(qword[rax + k], rcx);
                k += 8;
            } else if (i.length - k >= 4) {
                mov(ecx, dword[rdi + from]);
                mov(dword[rax + k], ecx);
                k += 4;
            } else {
                mov(cl, byte[rdi + from]);
                mov(byte[rax + k], cl);
                k += 1;
            }
        }
        sub(r8, 1);
        go_to(pc + 1);
    }

    bool chains(uint32_t pc) const { return pc < chainable_.size() && chainable_[pc]; }
    // Whether the code for pc comes next, so that going there is falling through.
    bool falls_into(uint32_t pc) const { return pc == next_ && chains(pc) && labels_.count(pc); }

    // Straight into the compiled block at pc where it may be entered so, else out to the executor.
    // `last`: nothing of this block follows, so the next block's code may be fallen into.
    void go_to(uint32_t pc, bool last = true)
    {
        if (last && falls_into(pc))
            return;
        if (chains(pc)) {
            const auto inside = labels_.find(pc);
            if (inside != labels_.end())
                return jmp(inside->second);
            if (pc < earlier_.size() && earlier_[pc])
                return jmp(earlier_[pc]);
        }
        mov(eax, pc);
        jmp(exit_);
    }

    void binary(const Instruction& i, Alu op)
    {
        if (i.rd == i.rs1 && i.immediate)
            return alu(op, reg(i.rd), i.imm);
        if (i.rd == i.rs1 && i.rs2 != i.rd) {
            mov(ecx, reg(i.rs2));
            return alu(op, reg(i.rd), ecx);
        }
        first(i);
        if (i.immediate)
            alu(op, eax, i.imm);
        else
            alu(op, eax, reg(i.rs2));
        store(i);
    }

    void reversed(const Instruction& i, Alu op)
    {
        if (i.immediate)
            mov(eax, i.imm);
        else
            mov(eax, reg(i.rs2));
        alu(op, eax, reg(i.rs1));
        store(i);
    }

    void shift(const Instruction& i, bool left)
    {
        first(i);
        if (!i.immediate) {
            mov(ecx, reg(i.rs2));
            if (left)
                shl(eax, cl);
            else
                shr(eax, cl);
        } else if (i.imm & 31) {
            if (left)
                shl(eax, static_cast<int>(i.imm & 31));
            else
                shr(eax, static_cast<int>(i.imm & 31));
        }
        store(i);
    }

    void bit(const Instruction& i, bool set)
    {
        if (i.immediate) {
            const uint32_t mask = 1u << (i.imm & 31);
            Instruction masked = i;
            masked.imm = set ? mask : ~mask;
            return binary(masked, set ? Alu::or_ : Alu::and_);
        }
        mov(ecx, reg(i.rs2));
        first(i);
        if (set)
            bts(eax, ecx);
        else
            btr(eax, ecx);
        store(i);
    }

    void pick(const Instruction& i, bool smaller)
    {
        first(i);
        if (i.immediate)
            mov(ecx, i.imm);
        else
            mov(ecx, reg(i.rs2));
        cmp(eax, ecx);
        if (smaller)
            cmova(eax, ecx);
        else
            cmovb(eax, ecx);
        store(i);
    }

    // Conditional branches: flags from x (rs1) against y, then taken or not; y > x is x
    // below y, and so on.
    void branch(const Instruction& i, uint32_t pc)
    {
        first(i);
        if (i.op == Op::qbbs || i.op == Op::qbbc) {
            if (i.immediate) {
                bt(eax, static_cast<uint8_t>(i.imm & 31));
            } else {
                mov(ecx, reg(i.rs2));
                bt(eax, ecx);
            }
        } else if (i.immediate) {
            cmp(eax, i.imm);
        } else {
            cmp(eax, reg(i.rs2));
        }
        // Taken straight into compiled code where it may go there, else through a way out.
        const auto inside = labels_.find(i.target);
        if (chains(i.target) && inside != labels_.end()) {
            jump_if(i.op, inside->second);
        } else if (chains(i.target) && i.target < earlier_.size() && earlier_[i.target]) {
            jump_if(i.op, earlier_[i.target]);
        } else {
            Xbyak::Label taken;
            jump_if(i.op, taken);
            go_to(pc + 1, false);
            L(taken);
            go_to(i.target);
            return;
        }
        go_to(pc + 1);
    }

    template <typename Where>
    void jump_if(Op op, const Where& where)
    {
        switch (op) {
        case Op::qbgt: return jb(where);
        case Op::qbge: return jbe(where);
        case Op::qblt: return ja(where);
        case Op::qble: return jae(where);
        case Op::qbeq: return je(where);
        case Op::qbne: return jne(where);
        case Op::qbbs: return jc(where);
        default: return jnc(where);
        }
    }

    // eax = the first operand, unless the instruction before left it there.
    void first(const Instruction& i)
    {
        if (cached_in_ != i.rs1)
            mov(eax, reg(i.rs1));
    }
    void store(const Instruction& i)
    {
        mov(reg(i.rd), eax);
        cached_ = i.rd;
    }

    // Returns true when the instruction ended the block with a jump.
    bool instruction(const Instruction& i, bool keep_carry, uint32_t pc)
    {
        cached_in_ = cached_;
        cached_ = -1;
        if (reads_carry(i.op))
            bt(dword[rsi + kCarry], 0);
        switch (i.op) {
        case Op::add: binary(i, Alu::add); break;
        case Op::adc: binary(i, Alu::adc); break;
        case Op::sub: binary(i, Alu::sub); break;
        case Op::suc: binary(i, Alu::sbb); break;
        case Op::rsb: reversed(i, Alu::sub); break;
        case Op::rsc: reversed(i, Alu::sbb); break;
        case Op::lsl: shift(i, true); break;
        case Op::lsr: shift(i, false); break;
        case Op::and_: binary(i, Alu::and_); break;
        case Op::or_: binary(i, Alu::or_); break;
        case Op::xor_: binary(i, Alu::xor_); break;
        case Op::not_:
            first(i);
            not_(eax);
            store(i);
            break;
        case Op::min: pick(i, true); break;
        case Op::max: pick(i, false); break;
        case Op::clr: bit(i, false); break;
        case Op::set: bit(i, true); break;
        case Op::ldi: mov(reg(i.rd), i.imm); break;
        case Op::qbgt:
        case Op::qbge:
        case Op::qblt:
        case Op::qble:
        case Op::qbeq:
        case Op::qbne:
        case Op::qbbs:
        case Op::qbbc: branch(i, pc); return true;
        case Op::qba:
        case Op::jmp: go_to(i.target); return true;
        case Op::load_cycle:
        case Op::store_plain: return true;  // blocks of their own
        }
        if (keep_carry && writes_carry(i.op))
            setc(byte[rsi + kCarry]);
        return false;
    }

    const uint8_t* const exit_;
    const std::vector<const void*>& earlier_;
    const std::vector<bool>& chainable_;
    const void* const bus_;
    const BlockCompiler::PlainMemory plain_;
    std::map<uint32_t, Xbyak::Label> labels_;
    struct Bail {
        Xbyak::Label label;
        uint32_t pc, length;  // the cycles to give back
    };
    std::deque<Bail> bails_;
    uint32_t next_ = ~0u;
    int cached_ = -1;     // the register whose value eax holds after the last instruction, or -1
    int cached_in_ = -1;  // the same before the instruction being emitted
};

}  // namespace

// Code pages: reserved inaccessible, made writable (not executable) while code is written,
// then executable (not writable).
struct BlockCompiler::Arena {
    uint8_t* base = nullptr;
    size_t used = 0;
    const uint8_t* exit = nullptr;  // the shared way out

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
    // Opens the pages from `used` on for writing; false when that fails.
    bool open()
    {
        const size_t from = used / page_size() * page_size();
        return mprotect(base + from, kArenaBytes - from, PROT_READ | PROT_WRITE) == 0;
    }
    // Closes them again with `size` more bytes of code: those executable, the rest inaccessible.
    bool close(size_t size)
    {
        const size_t page = page_size();
        const size_t from = used / page * page, to = (used + size + page - 1) / page * page;
        if (mprotect(base + from, to - from, PROT_READ | PROT_EXEC) != 0)
            return false;
        if (to < kArenaBytes && mprotect(base + to, kArenaBytes - to, PROT_NONE) != 0)
            return false;
        used += size;
        return true;
    }
    void reset()
    {
        if (base)
            mprotect(base, kArenaBytes, PROT_NONE);
        used = 0;
        exit = nullptr;
    }
};

namespace {

bool loads_cycle(const Block& block)
{
    return block.body.size() == 1 && (block.body[0].op == Op::load_cycle || block.body[0].op == Op::store_plain);
}

// A poll of CYCLE (or a store) right before the block after it, which it then falls into: a
// polling loop (load, compare, branch back) runs without a jump of its own.
std::vector<const Block*> emission_order(const std::vector<Block>& blocks)
{
    std::map<uint32_t, const Block*> at;
    for (const Block& block : blocks)
        at[block.pc] = &block;
    auto load_before = [&](const Block& block) -> const Block* {
        const auto load = block.pc ? at.find(block.pc - 1) : at.end();
        return !loads_cycle(block) && load != at.end() && loads_cycle(*load->second) ? load->second : nullptr;
    };
    std::vector<const Block*> order;
    for (const Block& block : blocks) {
        const auto next = at.find(block.pc + 1);
        if (loads_cycle(block) && next != at.end() && load_before(*next->second))
            continue;  // placed with its successor
        if (const Block* load = load_before(block))
            order.push_back(load);
        order.push_back(&block);
    }
    return order;
}

}  // namespace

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

bool BlockCompiler::compile(const std::vector<Block>& blocks, const std::vector<bool>& chainable)
{
    Arena& arena = *arena_;
    if (!arena.base || !arena.open())
        return false;
    uint8_t* const start = arena.base + arena.used;
    const size_t room = kArenaBytes - arena.used;
    const bool fresh = !arena.exit;  // the gates go first in empty pages
    size_t size = 0;
    std::vector<const void*> entries;
    try {
        if (fresh) {
            Emitter gates(start, room, nullptr, entries_, chainable);
            arena.exit = gates.gates();
            gates.align(16);
            size = gates.getSize();
        }
        Emitter emitter(start + size, room - size, arena.exit, entries_, chainable, bus_, plain_);
        for (const Block& block : blocks)
            emitter.declare(block.pc);
        const std::vector<const Block*> order = emission_order(blocks);
        for (size_t k = 0; k < order.size(); ++k)
            emitter.block(*order[k], k + 1 < order.size() ? order[k + 1]->pc : ~0u);
        emitter.bails();
        for (const Block& block : blocks)
            entries.push_back(emitter.entry(block.pc));
        size += emitter.getSize();
    } catch (const Xbyak::Error&) {  // the pages are full
        if (fresh)
            arena.exit = nullptr;
        arena.close(0);
        return false;
    }
    if (!arena.close(size))
        return false;
    enter_ = reinterpret_cast<Enter>(arena.base);
    for (size_t k = 0; k < blocks.size(); ++k) {
        if (blocks[k].pc >= entries_.size())
            entries_.resize(blocks[k].pc + 1, nullptr);
        entries_[blocks[k].pc] = entries[k];
    }
    return true;
}

}  // namespace pru_core::jit
