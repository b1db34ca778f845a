// SPDX-License-Identifier: MIT
#include "isa.h"

namespace pru_core {
namespace {

constexpr uint32_t bits(uint32_t word, unsigned high, unsigned low)
{
    // The mask is 2 shifted by the width less one, so a full 32-bit field works too: 2u << 31
    // wraps to 0 and less 1 gives all ones, where 1u << 32 would be undefined.
    return (word >> low) & ((2u << (high - low)) - 1);
}

constexpr uint32_t place(uint32_t value, unsigned high, unsigned low)
{
    // Masking before the shift keeps a wide value out of the neighbouring fields. The encoder
    // relies on it to split values, passing a whole length or offset and letting each field keep
    // its own low bits.
    return (value & ((2u << (high - low)) - 1)) << low;
}

// Indexed by the numeric value of Op, so the order must stay that of the first sixteen
// enumerators.
const char* const kAluNames[16] = {"add", "adc", "sub", "suc", "lsl", "lsr", "rsb", "rsc",
                                   "and", "or",  "xor", "not", "min", "max", "clr", "set"};
// Indexed by the condition flags, lt 1, eq 2 and gt 4: 3 is lt or eq, hence qble, and 5 is lt or
// gt, hence qbne.
const char* const kQbNames[8] = {nullptr, "qblt", "qbeq", "qble", "qbgt", "qbne", "qbge", "qba"};

// Starts from a fresh Decoded, whose op is already Op::illegal, so fields read before the
// rejection do not leak out. Only the pointer `why` is kept: pass a string that outlives the
// result, such as a literal.
Decoded illegal(uint32_t word, const char* why)
{
    Decoded d;
    d.word = word;
    d.why = why;
    return d;
}

// The second operand: when IO is set an immediate in bits imm_high..imm_low (IMM8 of OP(255)
// by default), else a register field.
void decode_op2(Decoded& d, unsigned imm_high = 23, unsigned imm_low = 16)
{
    // Reads d.word, which the caller must have set. The form not chosen keeps its defaults, so
    // check io before using imm or rs2.
    d.io = bits(d.word, 24, 24);
    if (d.io) {
        d.imm = bits(d.word, imm_high, imm_low);
    } else {
        d.rs2 = bits(d.word, 20, 16);
        d.rs2_sel = bits(d.word, 23, 21);
    }
}

void decode_rs1_rd(Decoded& d)
{
    d.rs1 = bits(d.word, 12, 8);
    d.rs1_sel = bits(d.word, 15, 13);
    d.rd = bits(d.word, 4, 0);
    d.rd_sel = bits(d.word, 7, 5);
}

int32_t branch_offset(uint32_t word)
{
    // Ten bits of two's complement in two pieces, bits 26..25 on top of bits 7..0. Raw 511 stays
    // 511, 512 becomes -512 and 1023 becomes -1.
    int32_t offset = static_cast<int32_t>(bits(word, 26, 25) << 8 | bits(word, 7, 0));
    return offset >= 512 ? offset - 1024 : offset;
}

Decoded decode_format2(uint32_t word)
{
    Decoded d;
    d.word = word;
    switch (bits(word, 28, 25)) {
    case 0:
    case 1:
        d.op = bits(word, 25, 25) ? Op::jal : Op::jmp;
        // The target immediate is 16 bits wide and reaches down to bit 8, over the bits where
        // other instructions keep rs1.
        decode_op2(d, 23, 8);
        if (d.op == Op::jal) {
            d.rd = bits(word, 4, 0);
            d.rd_sel = bits(word, 7, 5);
        }
        return d;
    case 2:
        if (bits(word, 24, 24))
            return illegal(word, "ldi with the immediate-operand bit set");
        d.op = Op::ldi;
        // The immediate is stored with io left false, so readers of an ldi must take imm without
        // testing io.
        d.imm = bits(word, 23, 8);
        d.rd = bits(word, 4, 0);
        d.rd_sel = bits(word, 7, 5);
        return d;
    case 3:
        d.op = Op::lmbd;
        decode_op2(d);
        decode_rs1_rd(d);
        return d;
    case 4:
        return illegal(word, "scan is not an instruction of the AM335x core");
    case 5:
        d.op = Op::halt;
        return d;
    case 6: {
        d.op = Op::mvi;
        // Each side has its own mode. The r1 byte rule below binds only a side used as a pointer;
        // a direct side may name any register field.
        d.dst_mode = bits(word, 24, 23);
        d.src_mode = bits(word, 22, 21);
        d.length = bits(word, 17, 16);
        decode_rs1_rd(d);
        if (d.length == 3)
            return illegal(word, "mvi with size code 3 (1, 2 or 4 bytes are 0, 1 and 2)");
        // A pointer is a byte of r1.
        if ((d.dst_mode != kMviDirect && (d.rd != 1 || d.rd_sel > 3)) ||
            (d.src_mode != kMviDirect && (d.rs1 != 1 || d.rs1_sel > 3)))
            return illegal(word, "mvi pointer outside r1.b0..r1.b3");
        return d;
    }
    case 7: {
        // Indexed by bits 24..23; direction 0 has no instruction and is turned away below.
        static const Op kinds[4] = {Op::illegal, Op::xin, Op::xout, Op::xchg};
        d.op = kinds[bits(word, 24, 23)];
        if (d.op == Op::illegal)
            return illegal(word, "transfer with no direction");
        if (bits(word, 14, 14))
            return illegal(word, "sxin/sxout/sxchg are not supported");
        d.device = bits(word, 22, 15);
        d.length = bits(word, 13, 7);
        // Two bits only, so a transfer starts at one of the four bytes of rd and never has a word
        // selector.
        d.rd_sel = bits(word, 6, 5);
        d.rd = bits(word, 4, 0);
        return d;
    }
    case 8:
        d.op = bits(word, 15, 15) ? Op::iloop : Op::loop;
        decode_op2(d);
        // Unsigned, unlike a branch offset: the loop end lies 1 to 255 words ahead, never behind.
        d.offset = static_cast<int32_t>(bits(word, 7, 0));
        if (d.offset == 0)
            return illegal(word, "loop whose end is the loop instruction itself");
        return d;
    case 15:
        d.op = Op::slp;
        d.wake = bits(word, 23, 23);
        return d;
    default:
        return illegal(word, "reserved format-2 operation");
    }
}

Decoded decode_quick_branch(uint32_t word)
{
    Decoded d;
    d.word = word;
    d.op = Op::qb;
    // The top condition bit is bit 29, which is also the lowest bit of the format number. That is
    // why decode() sends both formats 2 and 3 here: format 3 is a condition with kQbGt set.
    d.cond = bits(word, 29, 27);
    if (d.cond == 0)
        return illegal(word, "quick branch with no condition");
    decode_op2(d);
    d.rs1 = bits(word, 12, 8);
    d.rs1_sel = bits(word, 15, 13);
    d.offset = branch_offset(word);
    return d;
}

Decoded decode_bit_branch(uint32_t word)
{
    Decoded d;
    d.word = word;
    const uint32_t kind = bits(word, 28, 27);
    if (kind == 0 || kind == 3)
        return illegal(word, "bit branch that is neither qbbs nor qbbc");
    d.op = kind == 2 ? Op::qbbs : Op::qbbc;
    // A bit number needs only 0..31, so the immediate is five bits; bits 23..21 are ignored when
    // IO is set.
    decode_op2(d, 20, 16);
    d.rs1 = bits(word, 12, 8);
    d.rs1_sel = bits(word, 15, 13);
    d.offset = branch_offset(word);
    return d;
}

Decoded decode_burst(uint32_t word, bool constant_base)
{
    Decoded d;
    d.word = word;
    const bool load = bits(word, 28, 28);
    d.op = constant_base ? (load ? Op::lbco : Op::sbco) : (load ? Op::lbbo : Op::sbbo);
    // The seven-bit length code is scattered over three fields. Code 3, four bytes, has 0 in bits
    // 27..25, 1 in bits 15..13 and 1 in bit 7: 0 | 1 << 1 | 1. Bits 15..13 are thus taken, and
    // rs1_sel keeps its whole-register default.
    d.length = bits(word, 27, 25) << 4 | bits(word, 15, 13) << 1 | bits(word, 7, 7);
    decode_op2(d);
    d.rs1 = bits(word, 12, 8);
    d.rd_sel = bits(word, 6, 5);
    d.rd = bits(word, 4, 0);
    return d;
}

uint32_t encode_op2(const Decoded& d)
{
    // Fits the eight-bit immediate only. Jumps and bit branches have other widths and place theirs
    // themselves.
    if (d.io)
        return place(1, 24, 24) | place(d.imm, 23, 16);
    return place(d.rs2_sel, 23, 21) | place(d.rs2, 20, 16);
}

uint32_t encode_rs1_rd(const Decoded& d)
{
    return place(d.rs1_sel, 15, 13) | place(d.rs1, 12, 8) | place(d.rd_sel, 7, 5) | place(d.rd, 4, 0);
}

uint32_t encode_offset(int32_t offset)
{
    // Undoes branch_offset: -1 becomes 0x3FF, giving 3 in bits 26..25 and 0xFF in bits 7..0.
    // Offsets outside -512..511 wrap, so 512 would read back as -512.
    const uint32_t raw = static_cast<uint32_t>(offset) & 0x3FF;
    return place(raw >> 8, 26, 25) | place(raw, 7, 0);
}

}  // namespace

Decoded decode(uint32_t word)
{
    switch (word >> 29) {
    case 0: {
        Decoded d;
        d.word = word;
        // The sub-op number is the enumerator's value, so the first sixteen members of Op must not
        // be reordered.
        d.op = static_cast<Op>(bits(word, 28, 25));
        decode_op2(d);
        decode_rs1_rd(d);
        return d;
    }
    case 1:
        return decode_format2(word);
    case 2:
    case 3:
        return decode_quick_branch(word);
    case 4:
        return decode_burst(word, true);
    case 5:
        return illegal(word, "format 101 is unused on the AM335x core");
    case 6:
        return decode_bit_branch(word);
    default:
        return decode_burst(word, false);
    }
}

uint32_t encode(const Decoded& d)
{
    switch (d.op) {
    case Op::not_: {
        // NOT has a single source, so whatever second operand was decoded is replaced by an
        // immediate zero. A word with a register there comes back changed.
        Decoded canonical = d;
        canonical.io = true;
        canonical.imm = 0;
        return place(11, 28, 25) | encode_op2(canonical) | encode_rs1_rd(d);
    }
    case Op::jmp:
    case Op::jal: {
        uint32_t word = place(1, 31, 29) | place(d.op == Op::jal, 25, 25);
        word |= d.io ? place(1, 24, 24) | place(d.imm, 23, 8)
                     : place(d.rs2_sel, 23, 21) | place(d.rs2, 20, 16);
        if (d.op == Op::jal)
            word |= place(d.rd_sel, 7, 5) | place(d.rd, 4, 0);
        return word;
    }
    case Op::ldi:
        // The constant is format 1 in bits 31..29 with sub-op 2 in bits 28..25; the other format-2
        // constants are built alike.
        return 0x24000000u | place(d.imm, 23, 8) | place(d.rd_sel, 7, 5) | place(d.rd, 4, 0);
    case Op::lmbd:
        return 0x26000000u | encode_op2(d) | encode_rs1_rd(d);
    case Op::halt:
        return 0x2A000000u;
    case Op::xin:
    case Op::xout:
    case Op::xchg: {
        const uint32_t kind = d.op == Op::xin ? 1 : d.op == Op::xout ? 2 : 3;
        return 0x2E000000u | place(kind, 24, 23) | place(d.device, 22, 15) | place(d.length, 13, 7) |
               place(d.rd_sel, 6, 5) | place(d.rd, 4, 0);
    }
    case Op::loop:
    case Op::iloop:
        return 0x30000000u | encode_op2(d) | place(d.op == Op::iloop, 15, 15) |
               place(static_cast<uint32_t>(d.offset), 7, 0);
    case Op::slp:
        return 0x3E000000u | place(d.wake, 23, 23);
    case Op::mvi:
        return 0x2C000000u | place(d.dst_mode, 24, 23) | place(d.src_mode, 22, 21) | place(d.length, 17, 16) |
               encode_rs1_rd(d);
    case Op::scan:
        // One way only: decode() rejects the word this produces.
        return 0x28000000u | encode_op2(d) | encode_rs1_rd(d);
    case Op::qb: {
        uint32_t word = place(1, 30, 30) | place(d.cond, 29, 27) | encode_offset(d.offset);
        // Assemblers write QBA with an immediate zero operand and r0.b0 as the test field.
        if (d.cond == 7)
            return word | place(1, 24, 24);
        return word | encode_op2(d) | place(d.rs1_sel, 15, 13) | place(d.rs1, 12, 8);
    }
    case Op::qbbs:
    case Op::qbbc: {
        uint32_t word = place(6, 31, 29) | place(d.op == Op::qbbs ? 2 : 1, 28, 27) |
                        encode_offset(d.offset) | place(d.rs1_sel, 15, 13) | place(d.rs1, 12, 8);
        word |= d.io ? place(1, 24, 24) | place(d.imm, 20, 16)
                     : place(d.rs2_sel, 23, 21) | place(d.rs2, 20, 16);
        return word;
    }
    case Op::sbbo:
    case Op::lbbo:
    case Op::sbco:
    case Op::lbco: {
        const bool constant = d.op == Op::sbco || d.op == Op::lbco;
        const bool load = d.op == Op::lbbo || d.op == Op::lbco;
        // The length goes back into its three fields, place() trimming each piece: code 123 gives
        // 7, 5 and 1, and 7 << 4 | 5 << 1 | 1 is 123 again.
        return place(constant ? 4 : 7, 31, 29) | place(load, 28, 28) | place(d.length >> 4, 27, 25) |
               encode_op2(d) | place(d.length >> 1, 15, 13) | place(d.rs1, 12, 8) |
               place(d.length, 7, 7) | place(d.rd_sel, 6, 5) | place(d.rd, 4, 0);
    }
    case Op::illegal:
        // Returns the original word, so data among the instructions survives a decode and encode
        // unchanged.
        return d.word;
    default:  // format 1
        return place(static_cast<uint32_t>(d.op), 28, 25) | encode_op2(d) | encode_rs1_rd(d);
    }
}

const char* mnemonic(const Decoded& d)
{
    switch (d.op) {
    case Op::jmp: return "jmp";
    case Op::jal: return "jal";
    case Op::ldi: return "ldi";
    case Op::lmbd: return "lmbd";
    case Op::halt: return "halt";
    case Op::xin:
        // The same xin encoding goes by three names, picked by the device number.
        return d.device == kDeviceZero ? "zero" : d.device == kDeviceFill ? "fill" : "xin";
    case Op::xout: return "xout";
    case Op::xchg: return "xchg";
    case Op::loop: return "loop";
    case Op::iloop: return "iloop";
    case Op::slp: return "slp";
    case Op::qb: return kQbNames[d.cond & 7] ? kQbNames[d.cond & 7] : "qb?";
    case Op::qbbs: return "qbbs";
    case Op::qbbc: return "qbbc";
    case Op::sbbo: return "sbbo";
    case Op::lbbo: return "lbbo";
    case Op::sbco: return "sbco";
    case Op::lbco: return "lbco";
    case Op::mvi: return d.length == 0 ? "mvib" : d.length == 1 ? "mviw" : "mvid";
    case Op::scan: return "scan";
    case Op::illegal: return ".word";
    default:
        // Only the format-1 operations, values 0 to 15, get here. A new Op needs its own case
        // above, or it would index past the table.
        return kAluNames[static_cast<unsigned>(d.op)];
    }
}

}  // namespace pru_core
