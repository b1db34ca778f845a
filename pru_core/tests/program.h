/* SPDX-License-Identifier: MIT */
// Instruction words for test programs, built with the encoder so that tests read like
// assembly: alu(Op::add, r(2), r(2), imm(1)) is "add r2, r2, 1".
#pragma once

#include <cstdint>
#include <vector>

#include "isa.h"

namespace pru_core::program {

struct Field {
    uint8_t reg, sel;
};
inline Field r(uint8_t n) { return {n, kSelWhole}; }
inline Field b(uint8_t n, uint8_t k) { return {n, k}; }
inline Field w(uint8_t n, uint8_t k) { return {n, static_cast<uint8_t>(kSelW0 + k)}; }

struct Operand {
    bool io;
    uint32_t value;
    Field field;
};
inline Operand imm(uint32_t value) { return {true, value, {}}; }
inline Operand reg(Field f) { return {false, 0, f}; }

inline void set_op2(Decoded& d, Operand op)
{
    d.io = op.io;
    d.imm = op.value;
    d.rs2 = op.field.reg;
    d.rs2_sel = op.io ? static_cast<uint8_t>(kSelWhole) : op.field.sel;
}

inline uint32_t alu(Op op, Field rd, Field rs1, Operand op2)
{
    Decoded d;
    d.op = op;
    d.rd = rd.reg;
    d.rd_sel = rd.sel;
    d.rs1 = rs1.reg;
    d.rs1_sel = rs1.sel;
    set_op2(d, op2);
    return encode(d);
}
inline uint32_t alu(Op op, Field rd, Field rs1, Field rs2) { return alu(op, rd, rs1, reg(rs2)); }
inline uint32_t alu(Op op, Field rd, Field rs1, uint32_t value) { return alu(op, rd, rs1, imm(value)); }

inline uint32_t ldi(Field rd, uint32_t value)
{
    Decoded d;
    d.op = Op::ldi;
    d.rd = rd.reg;
    d.rd_sel = rd.sel;
    d.imm = value;
    return encode(d);
}

// mov rD, imm32: upper half first, as the assemblers expand it.
inline std::vector<uint32_t> mov32(uint8_t rd, uint32_t value)
{
    return {ldi(w(rd, 2), value >> 16), ldi(w(rd, 0), value & 0xFFFF)};
}

inline uint32_t qb(uint8_t cond, int32_t offset, Field rs1, Operand op2)
{
    Decoded d;
    d.op = Op::qb;
    d.cond = cond;
    d.offset = offset;
    d.rs1 = rs1.reg;
    d.rs1_sel = rs1.sel;
    set_op2(d, op2);
    return encode(d);
}

inline uint32_t qbb(bool set, int32_t offset, Field rs1, Operand bit)
{
    Decoded d;
    d.op = set ? Op::qbbs : Op::qbbc;
    d.offset = offset;
    d.rs1 = rs1.reg;
    d.rs1_sel = rs1.sel;
    set_op2(d, bit);
    return encode(d);
}

// Bursts: length 1..124 bytes, or 124 + N for R0.bN.
inline uint32_t burst(Op op, uint8_t rd, uint8_t start_byte, uint8_t base, Operand offset, unsigned length,
                      bool length_code = false)
{
    Decoded d;
    d.op = op;
    d.rd = rd;
    d.rd_sel = start_byte;
    d.rs1 = base;
    set_op2(d, offset);
    d.length = static_cast<uint8_t>(length_code ? length : length - 1);
    return encode(d);
}

inline uint32_t xfr(Op op, uint8_t device, uint8_t rd, uint8_t start_byte, unsigned length)
{
    Decoded d;
    d.op = op;
    d.device = device;
    d.rd = rd;
    d.rd_sel = start_byte;
    d.length = static_cast<uint8_t>(length - 1);
    return encode(d);
}

inline uint32_t loop(int32_t end_offset, Operand count)
{
    Decoded d;
    d.op = Op::loop;
    d.offset = end_offset;
    if (count.io)
        count.value -= 1;
    set_op2(d, count);
    return encode(d);
}

// SLP 1 sleeps until a wake-up input; SLP 0 until a write of 0 to SLEEPING.
inline uint32_t slp(bool wake_on_event)
{
    Decoded d;
    d.op = Op::slp;
    d.wake = wake_on_event;
    return encode(d);
}

constexpr uint32_t kHalt = 0x2A000000, kNop = 0x12E0E0E0;

inline std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Firmware's first step before any access beyond the PRU-ICSS: SYSCFG.STANDBY_INIT cleared
// (lbco &r0, c4, 4, 4; clr r0, r0, 4; sbco &r0, c4, 4, 4). Uses r0.
inline std::vector<uint32_t> open_ocp_port()
{
    return {burst(Op::lbco, 0, 0, 4, imm(4), 4), alu(Op::clr, r(0), r(0), imm(4)), burst(Op::sbco, 0, 0, 4, imm(4), 4)};
}

}  // namespace pru_core::program
