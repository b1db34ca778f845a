/* SPDX-License-Identifier: MIT */
// The AM335x PRU instruction set (the core the assemblers call V3): one table of
// encodings that the decoder, the encoder and the disassembler share.
#pragma once

#include <cstdint>

namespace pru_core {

enum class Op : uint8_t {
    // format 1, in sub-op order
    add, adc, sub, suc, lsl, lsr, rsb, rsc, and_, or_, xor_, not_, min, max, clr, set,
    // format 2
    jmp, jal, ldi, lmbd, halt, xin, xout, xchg, loop, iloop, slp,
    // format 4 (condition in Decoded::cond), format 5
    qb, qbbs, qbbc,
    // format 6
    sbbo, lbbo, sbco, lbco,
    // format 2, register-file indirect moves (mvib/mviw/mvid: Decoded::length is the size code)
    mvi,
    // format 2 of the V1 core only: never decoded, encoded for `-V1` images
    scan,
    illegal,
};

// Comparison flags of a quick branch: taken when any selected relation of OP2 to RS1 holds.
enum : uint8_t { kQbLt = 1, kQbEq = 2, kQbGt = 4 };

// Register field selectors: .b0..b3, .w0..w2, whole register.
enum : uint8_t { kSelB0 = 0, kSelW0 = 4, kSelW1 = 5, kSelW2 = 6, kSelWhole = 7 };

// Devices of the transfer bus that ZERO and FILL read from.
enum : uint8_t { kDeviceFill = 254, kDeviceZero = 255, kDeviceMac = 0 };

// MVI operand modes and size codes (1 << code bytes).
enum : uint8_t { kMviDirect = 0, kMviPointer = 1, kMviPostIncrement = 2, kMviPreDecrement = 3 };

// Length code of bursts and transfers: 0..123 are 1..124 bytes, 124..127 take R0.b0..b3.
constexpr unsigned kLengthFromR0 = 124;

struct Decoded {
    Op op = Op::illegal;
    uint32_t word = 0;
    uint8_t rd = 0, rd_sel = kSelWhole;   // destination field (RDB for bursts and transfers)
    uint8_t rs1 = 0, rs1_sel = kSelWhole; // first source, branch test operand, RB or CB
    bool io = false;                      // second operand is imm
    uint8_t rs2 = 0, rs2_sel = kSelWhole;
    uint32_t imm = 0;                     // IMM8 / IMM16 / bit number / loop count - 1
    int32_t offset = 0;                   // branch offset or loop-end offset, in words
    uint8_t cond = 0;                     // qb: kQbLt | kQbEq | kQbGt
    uint8_t length = 0;                   // bursts and transfers: the length code
    uint8_t device = 0;                   // transfers
    bool wake = false;                    // slp 1
    uint8_t dst_mode = 0, src_mode = 0;   // mvi: 0 direct, 1 *p, 2 *p++, 3 *--p (p: r1.b0..b3)
    const char* why = nullptr;            // illegal: what is wrong with the word
};

// Never fails: an unknown or unsupported word decodes as Op::illegal with `why` set.
Decoded decode(uint32_t word);

// The canonical word for an instruction; decode(w) re-encodes to w exactly when w is the
// form an assembler writes (unused bits clear and, for QBA, IO set with a zero operand).
uint32_t encode(const Decoded& insn);

const char* mnemonic(const Decoded& insn);

// Width in bits and first byte of a field selector.
inline unsigned field_width(uint8_t sel)
{
    return sel < 4 ? 8 : sel < 7 ? 16 : 32;
}
inline unsigned field_byte(uint8_t sel)
{
    return sel < 4 ? sel : sel < 7 ? sel - 4 : 0;
}

}  // namespace pru_core
