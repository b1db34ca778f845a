/* SPDX-License-Identifier: MIT */
// Host code for the executor's blocks: runs of one-cycle instructions on whole registers and
// the branch ending them. A compiled block debits its cycles from the run's budget on entry
// and goes straight on into the next compiled block while the budget lasts; it returns the PC
// at which the executor takes over (a block it cannot pay for, one not compiled, anything
// else). The executor decides what is compiled; this only turns instructions into code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pru_core::jit {

// In the order of the executor's fast slots: the format-1 operations, then LDI, the quick
// branches and JMP.
enum class Op : uint8_t {
    add, adc, sub, suc, lsl, lsr, rsb, rsc, and_, or_, xor_, not_, min, max, clr, set,
    ldi, qbgt, qbge, qblt, qble, qbeq, qbne, qba, qbbs, qbbc, jmp,
    // LBBO of 4 bytes from a register and an offset: where the address is the core's own
    // CYCLE (Frame::counter) and more than `cycles` are left, CYCLE from Frame::origin;
    // otherwise the executor takes the instruction. A block of its own.
    load_cycle,
    // SBBO of `length` bytes from rd (a byte offset) to a register and an offset: where the
    // bus has plain memory there (see set_memory), one cycle; otherwise the executor takes it.
    // A block of its own.
    store_plain,
};

struct Instruction {
    Op op = Op::add;
    bool immediate = false;   // the second operand is `imm`, not the register at rs2
    uint8_t rd = 0, rs1 = 0, rs2 = 0;  // byte offsets of whole registers
    uint32_t imm = 0;
    uint32_t target = 0;      // branches and JMP
    uint8_t cycles = 0;       // load_cycle: what the load takes
    uint8_t length = 0;       // store_plain: the bytes stored
};

struct Block {
    uint32_t pc = 0;  // its first instruction; the block takes one cycle per instruction
    std::vector<Instruction> body;
};

// What the executor hands over and takes back.
struct Frame {
    uint64_t remaining = 0;  // cycles left in the run
    uint32_t carry = 0;      // 0 or 1
    uint32_t loads = 0;      // load_cycle instructions executed
    uint64_t counter = 0;    // the address load_cycle serves (above 32 bits: none)
    uint64_t origin = 0;     // CYCLE is origin - (remaining & counting)
    uint64_t counting = 0;   // all ones while CYCLE counts, else 0
};

class BlockCompiler {
public:
    // Whether this build and host have compiled code at all.
    static bool available();

    BlockCompiler();
    ~BlockCompiler();
    BlockCompiler(const BlockCompiler&) = delete;
    BlockCompiler& operator=(const BlockCompiler&) = delete;

    // Compiles `blocks` together, each jumping straight into the others and into blocks
    // compiled before whose PC `chainable` holds; false when the code does not fit (nothing
    // of it is kept then).
    bool compile(const std::vector<Block>& blocks, const std::vector<bool>& chainable);
    // The compiled code of the block at `pc`, or nullptr.
    const void* entry(uint32_t pc) const { return pc < entries_.size() ? entries_[pc] : nullptr; }
    // Where store_plain finds memory: plain(bus, address, length) is the host address of
    // plain memory, or null.
    using PlainMemory = uint8_t* (*)(const void* bus, uint32_t address, uint32_t length);
    void set_memory(const void* bus, PlainMemory plain)
    {
        bus_ = bus;
        plain_ = plain;
    }
    // Drops every block (the instructions changed).
    void clear();
    // Runs from `code` (an entry) on the register file `regs`; returns the PC to go on at.
    uint32_t run(uint8_t* regs, Frame& frame, const void* code) const { return enter_(regs, &frame, code); }
    size_t code_bytes() const;

private:
    struct Arena;
    using Enter = uint32_t (*)(uint8_t*, Frame*, const void*);
    std::unique_ptr<Arena> arena_;
    std::vector<const void*> entries_;
    Enter enter_ = nullptr;
    const void* bus_ = nullptr;
    PlainMemory plain_ = nullptr;
};

}  // namespace pru_core::jit
