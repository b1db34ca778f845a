// SPDX-License-Identifier: MIT
// The executor as tables of programs: set-up, words, expected registers, memory and control.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "disasm.h"
#include "program.h"
#include "pruss_intc.h"
#include "named_case.h"
#include "testing/memory_board.h"

namespace pru_core {
namespace {

using namespace program;
using testing::MemoryBoard;

// Runs small PRU programs on an in-memory board and checks what the executor leaves behind:
// registers, carry, memory, cycle counts and the control registers a host sees. Most tests take
// one path: words go into a core's instruction RAM, registers, memory or inputs are set, CONTROL
// is written to start the core, the board runs until it stops, and the result is read from the
// core object and through the host's window. Tables of cases feed the parameterised tests; the
// others play the host step by step, where the order of writes and runs is the thing tested.
// Several let one core act on the other.
struct Bytes {
    uint32_t offset;  // window offset
    std::vector<uint8_t> bytes;
};

// One row: the set-up fields go to the board before the start, the expectations are compared after
// the stop. The trailing members have defaults and are given by position as far as a row needs
// them: `-1, 5, {}, {}, 0, 4` leaves the carry unchecked, wants the halt at word 5, has no memory
// and starts core 0 at word 4.
struct ProgramCase {
    const char* name;
    // Loaded from word 0 on, so an index into this vector is also the PC of that instruction.
    std::vector<uint32_t> text;
    // Pairs of register number and value. A register that a program reads but a row leaves out,
    // such as r10 in the branch rows, relies on a new board having it at 0.
    std::vector<std::pair<unsigned, uint32_t>> regs_in;
    // Just the registers listed are compared, but as whole 32-bit values, so a write to one byte
    // must leave the other three right: 0x12345678 with 0xAB put in b1 has to read 0x1234AB78.
    std::vector<std::pair<unsigned, uint32_t>> regs_out;
    // Otherwise 0 or 1, the flag wanted when the core stops. After a subtraction 1 means a borrow:
    // 0 - 1 leaves 0xFFFFFFFF and carry 1.
    int carry = -1;          // -1: not checked
    // Word index of the HALT that should stop the core. The PC does not step past a HALT, so with
    // three NOPs in front of it the value is 3.
    int halt_pc = -1;        // -1: not checked
    // Bytes in address order; the core reads them little-endian. Bytes 1 to 5 at 0x101, loaded
    // from r2.b2 on, give r2 = 0x02010000 and r3 = 0x00050403.
    std::vector<Bytes> memory_in = {};
    // Offsets are the host's, not the core's. PRU1 sees its own data RAM at local 0, so its store
    // to 0 is looked for at 0x2000 and its store to 0x2000 at 0.
    std::vector<Bytes> memory_out = {};
    unsigned core = 0;
    // Word that the starting reset loads into the PC.
    uint32_t start = 0;
};

class Program : public ::testing::TestWithParam<ProgramCase> {};

// Each program runs on both engines; the block compiler takes a block at its first entry.
void run_to_the_expected_state(const ProgramCase& c, Engine engine)
{
    MemoryBoard board;
    board.pruss().set_engine(engine);
    board.core(c.core).set_jit_threshold(0);
    board.load_text(c.core, c.text);
    for (const Bytes& m : c.memory_in)
        board.write_bytes(m.offset, m.bytes);
    for (auto [n, value] : c.regs_in)
        board.core(c.core).registers().set_reg(n, value);
    board.start(c.core, c.start);
    ASSERT_TRUE(board.run_until_stopped(c.core, 100000));
    const Core& core = board.core(c.core);
    ASSERT_FALSE(core.error()) << core.error()->message();
    for (auto [n, value] : c.regs_out)
        EXPECT_EQ(core.registers().reg(n), value) << "r" << n << " = 0x" << std::hex << core.registers().reg(n);
    if (c.carry >= 0) {
        EXPECT_EQ(core.carry(), c.carry == 1);
    }
    if (c.halt_pc >= 0) {
        EXPECT_EQ(core.pc(), static_cast<uint32_t>(c.halt_pc));
        EXPECT_EQ(board.read_word(kControl[c.core] + kRegStatus), static_cast<uint32_t>(c.halt_pc));
    }
    EXPECT_EQ(board.control(c.core) & (kEnable | kRunState), 0u);
    for (const Bytes& m : c.memory_out)
        EXPECT_EQ(board.read_bytes(m.offset, m.bytes.size()), m.bytes) << "at window 0x" << std::hex << m.offset;
}

TEST_P(Program, EndsInTheExpectedState)
{
    {
        SCOPED_TRACE("interpreter");
        run_to_the_expected_state(GetParam(), Engine::interpreter);
    }
    if (Core::jit_available()) {
        SCOPED_TRACE("block compiler");
        run_to_the_expected_state(GetParam(), Engine::jit);
    }
}

const uint32_t kCtppr0Idiom[] = {0x240100E0, 0x240002C1, 0x24202881, 0xE1002180};  // C28 = shared RAM

// Every quick-branch condition against r1 with `op2`: a taken branch skips the OR of its bit
// into r10 (gt 1, ge 2, lt 4, le 8, eq 16, ne 32), so r10 names the branches not taken.
std::vector<uint32_t> every_quick_branch(uint32_t op2)
{
    std::vector<uint32_t> text;
    // The position in this list is the bit number n, so the order must match the bits named above.
    // With r1 = 5 and op2 = 5 the conditions ge, le and eq branch, and r10 collects the rest: 1 |
    // 4 | 32.
    const uint8_t conditions[] = {kQbGt, kQbGt | kQbEq, kQbLt, kQbLt | kQbEq, kQbEq, kQbGt | kQbLt};
    for (unsigned n = 0; n < 6; ++n) {
        // Offsets count from the branch itself, so 2 lands just past the OR: on the next pair, or
        // on the HALT after the last one.
        text.push_back(qb(conditions[n], 2, r(1), imm(op2)));
        text.push_back(alu(Op::or_, r(10), r(10), 1u << n));
    }
    text.push_back(kHalt);
    return text;
}

// jal rd, rs: the return address into rd, the target from rs.
uint32_t jal_register(Field rd, Field target)
{
    Decoded d;
    d.op = Op::jal;
    d.rd = rd.reg;
    d.rd_sel = rd.sel;
    set_op2(d, reg(target));
    return encode(d);
}

// Bursts and transfers with the byte count in r0.bN (length code 124 + N).
uint32_t lbbo_count_in_r0(unsigned n) { return burst(Op::lbbo, 3, 0, 1, reg(w(2, 0)), kLengthFromR0 + n, true); }

INSTANTIATE_TEST_SUITE_P(
    Programs, Program,
    ::testing::Values(
        ProgramCase{"halt", {kHalt}, {}, {}, -1, 0},
        ProgramCase{"pc_stays_on_halt", {kNop, kNop, kNop, kHalt}, {}, {}, -1, 3},
        ProgramCase{"start_address", {kHalt, kHalt, kNop, kNop, ldi(r(1), 7), kHalt}, {}, {{1, 7}}, -1, 5,
                    {}, {}, 0, 4},
        ProgramCase{"partial_ldi", mov32(1, 0x12345678) + std::vector<uint32_t>{ldi(b(1, 1), 0xAB), kHalt},
                    {}, {{1, 0x1234AB78}}},
        ProgramCase{"ldi_truncates_to_the_field", {ldi(b(1, 0), 0x1234), kHalt}, {{1, 0xFFFFFF00}}, {{1, 0xFFFFFF34}}},
        ProgramCase{"add_chain_64", {alu(Op::add, r(1), r(1), 1), alu(Op::adc, r(2), r(2), 0), kHalt},
                    {{1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}}, {{1, 0}, {2, 0}}, 1},
        ProgramCase{"borrow", {alu(Op::sub, r(2), r(1), 1), kHalt}, {{1, 0}}, {{2, 0xFFFFFFFF}}, 1},
        ProgramCase{"suc_chain", {alu(Op::sub, r(20), r(15), r(16)), alu(Op::suc, r(21), r(15), r(16)), kHalt},
                    {{15, 8}, {16, 9}}, {{20, 0xFFFFFFFF}, {21, 0xFFFFFFFE}}},
        ProgramCase{"rsb_rsc", {alu(Op::rsb, r(20), r(15), r(16)), alu(Op::rsc, r(21), r(15), r(16)), kHalt},
                    {{15, 9}, {16, 8}}, {{20, 0xFFFFFFFF}, {21, 0xFFFFFFFE}}},
        ProgramCase{"carry_follows_destination_width",
                    {alu(Op::add, w(20, 0), r(15), 0), alu(Op::adc, w(21, 0), r(16), r(16)), kHalt},
                    {{15, 0x10000}, {16, 0}, {20, 0xAAAA5555}}, {{20, 0xAAAA0000}, {21, 1}}, 0},
        ProgramCase{"carry_clear_at_bit_17",
                    {alu(Op::add, w(20, 0), r(15), 0), alu(Op::adc, w(21, 0), r(16), r(16)), kHalt},
                    {{15, 0x20000}, {16, 0}}, {{20, 0}, {21, 0}}, 0},
        // .w2 is 16 bits wide: its carry is bit 16, and LMBD scans 16 bits of it.
        ProgramCase{"w2_is_16_bits", {alu(Op::add, w(2, 2), w(1, 2), 1), alu(Op::lmbd, r(3), w(1, 2), 0), kHalt},
                    {{1, 0xFFFF0000}}, {{2, 0}, {3, 32}}, 1},
        ProgramCase{"byte_destination_carry", {alu(Op::add, b(2, 0), b(1, 0), 1), kHalt}, {{1, 0x1FF}}, {{2, 0}}, 1},
        ProgramCase{"sub_carry_is_bit_8", {alu(Op::sub, b(2, 0), r(1), 0), kHalt}, {{1, 0x100}}, {{2, 0}}, 1},
        ProgramCase{"sub_register_mix",
                    {alu(Op::add, b(0, 0), b(0, 0), b(0, 1)), alu(Op::adc, r(0), b(0, 1), b(0, 3)), kHalt},
                    {{0, 0x1FF}}, {{0, 2}}},
        // Carry in and out at each destination width; `sub r8, r8, 1` from 0 sets it first.
        ProgramCase{"adc_carry_in_wraps_32_bits",
                    {alu(Op::sub, r(8), r(8), 1), alu(Op::adc, r(2), r(1), 0), alu(Op::adc, r(3), r(0), 0), kHalt},
                    {{0, 0}, {1, 0xFFFFFFFF}, {8, 0}}, {{2, 0}, {3, 1}}, 0},
        ProgramCase{"adc_carry_in_on_a_byte",
                    {alu(Op::sub, r(8), r(8), 1), alu(Op::adc, b(2, 0), b(1, 0), b(1, 1)), kHalt},
                    {{1, 0x00FF}, {2, 0xAAAAAAAA}, {8, 0}}, {{2, 0xAAAAAA00}}, 1},
        ProgramCase{"suc_borrow_in_and_out",
                    {alu(Op::sub, r(8), r(8), 1), alu(Op::suc, r(3), r(4), r(5)), alu(Op::suc, r(6), r(7), r(5)), kHalt},
                    {{4, 7}, {5, 7}, {7, 9}, {8, 0}}, {{3, 0xFFFFFFFF}, {6, 1}}, 0},
        ProgramCase{"suc_borrow_on_a_word",
                    {alu(Op::sub, r(8), r(8), 1), alu(Op::suc, w(3, 0), w(4, 0), 0), kHalt},
                    {{3, 0x12340000}, {4, 0x10000}, {8, 0}}, {{3, 0x1234FFFF}}, 1},
        ProgramCase{"rsc_borrow_in_and_out",
                    {alu(Op::sub, r(8), r(8), 1), alu(Op::rsc, r(2), r(1), 5), alu(Op::rsc, b(3, 0), r(1), 9), kHalt},
                    {{1, 5}, {3, 0}, {8, 0}}, {{2, 0xFFFFFFFF}, {3, 3}}, 0},
        ProgramCase{"rsb_borrow_on_a_byte", {alu(Op::rsb, b(2, 0), b(1, 0), 0), kHalt}, {{1, 1}, {2, 0}},
                    {{2, 0xFF}}, 1},
        ProgramCase{"sub_without_borrow_clears_the_carry",
                    {alu(Op::sub, r(8), r(8), 1), alu(Op::sub, b(2, 0), b(1, 0), 1), kHalt}, {{1, 5}, {2, 0}, {8, 0}},
                    {{2, 4}}, 0},
        // A wide source into a byte: the carry is bit 8 of the whole difference.
        ProgramCase{"sub_carry_from_a_wide_source", {alu(Op::sub, b(3, 0), r(1), 1), kHalt}, {{1, 0x200}, {3, 0}},
                    {{3, 0xFF}}, 1},
        // Shift amounts and bit numbers from a register are taken modulo 32, as immediates are.
        ProgramCase{"shift_amounts_modulo_32",
                    {alu(Op::lsl, r(2), r(1), r(3)), alu(Op::lsr, r(4), r(1), r(5)), alu(Op::lsl, r(6), r(1), 32),
                     alu(Op::lsr, r(7), r(1), r(8)), kHalt},
                    {{1, 0x80000001}, {3, 33}, {5, 32}, {8, 63}},
                    {{2, 2}, {4, 0x80000001}, {6, 0x80000001}, {7, 1}}},
        ProgramCase{"lsl_of_a_byte_keeps_the_bits_shifted_out_of_it",
                    {alu(Op::lsl, r(2), b(1, 0), 8), alu(Op::lsl, b(3, 1), b(1, 0), 4), kHalt},
                    {{1, 0xFF}, {3, 0}}, {{2, 0xFF00}, {3, 0xF000}}},
        ProgramCase{"clr_set_bit_numbers_modulo_32",
                    {alu(Op::set, r(2), r(2), r(3)), alu(Op::clr, r(4), r(4), r(3)), qbb(true, 2, r(5), reg(r(6))),
                     alu(Op::or_, r(10), r(10), 1), kHalt},
                    {{2, 0}, {3, 33}, {4, 0xFFFFFFFF}, {5, 0x10}, {6, 36}}, {{2, 2}, {4, 0xFFFFFFFD}, {10, 0}}},
        ProgramCase{"min_max_not_on_fields",
                    {alu(Op::min, r(2), b(1, 1), b(1, 0)), alu(Op::max, b(3, 0), w(1, 0), 0),
                     alu(Op::not_, b(4, 1), w(1, 0), 0), kHalt},
                    {{1, 0x0380}, {3, 0}, {4, 0}}, {{2, 3}, {3, 0x80}, {4, 0x7F00}}},
        // No match in the field is 32, whatever its width; a register operand's bit 0 picks the bit.
        ProgramCase{"lmbd_in_fields_and_not_found",
                    {alu(Op::lmbd, r(0), w(1, 0), 1), alu(Op::lmbd, b(2, 0), r(1), reg(r(3))),
                     alu(Op::lmbd, r(4), w(1, 1), 1), kHalt},
                    {{1, 0xFFFF0000}, {2, 0xAAAAAAAA}, {3, 0xFE}}, {{0, 32}, {2, 0xAAAAAA0F}, {4, 15}}},
        ProgramCase{"loop_immediate_once", {loop(2, imm(1)), alu(Op::add, r(2), r(2), 1), kHalt}, {{2, 0}}, {{2, 1}}},
        // The count is taken when the loop starts: changing its register in the body does nothing.
        ProgramCase{"loop_count_taken_at_the_start",
                    {loop(3, reg(r(1))), alu(Op::add, r(2), r(2), 1), ldi(r(1), 100), kHalt}, {{1, 3}, {2, 0}},
                    {{1, 100}, {2, 3}}},
        // A call out of the body that returns to the loop's end ends the iteration there.
        ProgramCase{"loop_body_calls_out",
                    {loop(3, imm(2)), alu(Op::add, r(2), r(2), 1), 0x2300059E, kHalt, kHalt,
                     alu(Op::add, r(3), r(3), 1), 0x209E0000},
                    {{2, 0}, {3, 0}}, {{2, 2}, {3, 2}}, -1, 3},
        ProgramCase{"iloop_runs_as_loop", {0x240000E2, 0x31048002, 0x0103E2E2, kHalt}, {}, {{2, 15}}},
        // JAL's return address goes into the named field only.
        ProgramCase{"jal_into_a_field", {0x230003C3, kHalt, kHalt, 0x20C30000}, {{3, 0x1234}}, {{3, 0x00011234}},
                    -1, 1},
        // Register-file byte k meets device byte k, at any start byte.
        ProgramCase{"scratch_pad_start_byte",
                    {xfr(Op::xout, 10, 2, 0, 4), ldi(r(2), 0), xfr(Op::xin, 10, 2, 1, 2), kHalt}, {{2, 0x44332211}},
                    {{2, 0x00332200}}},
        // Operands loaded by a burst count as written by it: the next instruction still sees the
        // product of the old ones, the one after sees the new.
        ProgramCase{"multiplier_operands_from_a_load",
                    {burst(Op::lbbo, 28, 0, 1, imm(0), 8), xfr(Op::xin, 0, 26, 0, 4), alu(Op::and_, r(2), r(26), r(26)),
                     xfr(Op::xin, 0, 26, 0, 4), kHalt},
                    {{1, 0x100}, {28, 2}, {29, 3}}, {{2, 6}, {26, 35}}, -1, -1, {{0x100, {5, 0, 0, 0, 7, 0, 0, 0}}}},
        // JAL reads its target before it writes the return address, even into the same field.
        ProgramCase{"jal_through_the_field_it_writes", {jal_register(w(1, 0), w(1, 0)), kHalt, kHalt, kHalt},
                    {{1, 0xABCD0003}}, {{1, 0xABCD0001}}, -1, 3},
        ProgramCase{"multiplier_high_word_alone",
                    mov32(28, 0x12345678) + mov32(29, 0xAABBCCDD) +
                        std::vector<uint32_t>{kNop, xfr(Op::xin, 0, 27, 0, 4), kHalt},
                    {{26, 7}}, {{26, 7}, {27, 0x0C241C38}}},
        // The address is base + offset modulo 2^32.
        ProgramCase{"burst_address_wraps_at_32_bits",
                    {burst(Op::lbbo, 3, 0, 1, reg(r(2)), 4), burst(Op::sbbo, 3, 0, 1, reg(w(4, 0)), 4), kHalt},
                    {{1, 0xFFFFFF00}, {2, 0x200}, {4, 0x1300}}, {{3, 0x04030201}}, -1, -1, {{0x100, {1, 2, 3, 4}}},
                    {{0x1200, {1, 2, 3, 4}}}},
        ProgramCase{"shifts_and_logic_on_fields",
                    {alu(Op::lsl, b(2, 0), b(1, 0), 4), alu(Op::lsr, r(3), r(1), 36), alu(Op::not_, w(4, 0), b(1, 0), 0),
                     alu(Op::min, r(5), r(1), 7), alu(Op::max, r(6), r(1), 7), alu(Op::clr, r(7), r(1), 0),
                     alu(Op::set, b(8, 0), b(8, 0), 9), alu(Op::xor_, r(9), r(1), 0x0F), alu(Op::and_, r(10), r(1), 0x3C),
                     alu(Op::or_, w(11, 1), b(1, 0), 0x100 & 0xFF), kHalt},
                    {{1, 0xFF}, {2, 0}, {8, 0}},
                    {{2, 0xF0}, {3, 0x0F}, {4, 0xFF00}, {5, 7}, {6, 0xFF}, {7, 0xFE}, {8, 0}, {9, 0xF0}, {10, 0x3C},
                     {11, 0xFF00}}},
        ProgramCase{"lmbd",
                    {0x2701F0E0, alu(Op::lmbd, r(1), b(17, 0), 0), alu(Op::lmbd, r(2), r(14), 0), kHalt},
                    {{16, 0x40000000}, {17, 8}, {14, 0xFFFFFFFF}}, {{0, 30}, {1, 7}, {2, 32}}},
        ProgramCase{"qb_operand_order_taken", {qb(kQbLt, 2, r(1), imm(5)), ldi(r(2), 1), ldi(r(3), 1), kHalt},
                    {{1, 6}}, {{2, 0}, {3, 1}}},
        ProgramCase{"qb_operand_order_not_taken", {qb(kQbLt, 2, r(1), imm(5)), ldi(r(2), 1), ldi(r(3), 1), kHalt},
                    {{1, 5}}, {{2, 1}, {3, 1}}},
        ProgramCase{"qb_conditions",
                    // r1 = 5: each taken branch skips an add of its bit into r10
                    {qb(kQbGt, 2, r(1), imm(6)), alu(Op::or_, r(10), r(10), 1),   // 6 > 5: taken
                     qb(kQbEq | kQbGt, 2, r(1), imm(5)), alu(Op::or_, r(10), r(10), 2),  // qbge: taken
                     qb(kQbLt | kQbEq, 2, r(1), imm(6)), alu(Op::or_, r(10), r(10), 4),  // qble 6 <= 5: no
                     qb(kQbEq, 2, r(1), reg(r(2))), alu(Op::or_, r(10), r(10), 8),       // 5 == 5: taken
                     qb(kQbGt | kQbLt, 2, r(1), reg(r(2))), alu(Op::or_, r(10), r(10), 16),  // qbne: no
                     qb(7, 2, r(0), imm(0)), alu(Op::or_, r(10), r(10), 32), kHalt},
                    {{1, 5}, {2, 5}}, {{10, 4 | 16}}},
        // Each condition on each relation of OP2 to r1 = 5: equal, less, greater.
        ProgramCase{"qb_equal_operands", every_quick_branch(5), {{1, 5}}, {{10, 1 | 4 | 32}}},
        ProgramCase{"qb_op2_less", every_quick_branch(4), {{1, 5}}, {{10, 1 | 2 | 16}}},
        ProgramCase{"qb_op2_greater", every_quick_branch(6), {{1, 5}}, {{10, 4 | 8 | 16}}},
        ProgramCase{"branch_back_to_word_0", {alu(Op::add, r(1), r(1), 1), qb(kQbGt, -1, r(1), imm(3)), kHalt}, {},
                    {{1, 3}}, -1, 2},
        ProgramCase{"branch_to_the_last_word",
                    std::vector<uint32_t>(2040, kNop) + std::vector<uint32_t>{qb(kQbEq, 7, r(1), imm(0))} +
                        std::vector<uint32_t>(7, kHalt),
                    {}, {}, -1, 2047},
        // jmp r1 to word 2046, then jmp 2047.
        ProgramCase{"jump_to_the_last_word",
                    std::vector<uint32_t>{ldi(r(1), 2046), 0x20E10000} + std::vector<uint32_t>(2044, kHalt) +
                        std::vector<uint32_t>{0x2107FF00, kHalt},
                    {}, {}, -1, 2047},
        ProgramCase{"backward_count_loop", {0x24000AE1, 0x240000E2, 0x0101E2E2, 0x0501E1E1, 0x6F00E1FE, kHalt}, {},
                    {{1, 0}, {2, 10}}, -1, 5},
        ProgramCase{"qbbs_qbbc_field_bits",
                    {qbb(true, 2, b(1, 1), imm(1)), alu(Op::or_, r(10), r(10), 1),   // bit 9 of r1 set: taken
                     qbb(false, 2, b(1, 1), imm(9)), alu(Op::or_, r(10), r(10), 2),  // bit 9 of a byte reads 0
                     qbb(true, 2, r(1), reg(b(3, 0))), alu(Op::or_, r(10), r(10), 4), kHalt},
                    {{1, 0x200}, {3, 9}}, {{10, 0}}},
        // Bit numbers are 0..31: bit 16 and up are not bit 0 and up.
        ProgramCase{"bit_numbers_above_15",
                    {alu(Op::set, r(2), r(2), 31), alu(Op::clr, r(3), r(3), 16), qbb(true, 2, r(4), imm(20)),
                     alu(Op::or_, r(10), r(10), 1), qbb(false, 2, r(4), imm(21)), alu(Op::or_, r(10), r(10), 2), kHalt},
                    {{3, 0xFFFFFFFF}, {4, 1u << 20 | 1u << 5}}, {{2, 0x80000000}, {3, 0xFFFEFFFF}, {10, 0}}},
        // The PC is 16 bits: a register target is taken modulo 65536.
        ProgramCase{"jump_register_modulo_65536",
                    mov32(1, 0x10004) + std::vector<uint32_t>{0x20E10000, kHalt, ldi(r(2), 1), kHalt}, {},
                    {{2, 1}}, -1, 5},
        ProgramCase{"jal_and_jmp_register", {0x2300039E, kHalt, kHalt, ldi(r(4), 7), 0x209E0000}, {},
                    {{30, 1}, {4, 7}}, -1, 1},
        ProgramCase{"loop_immediate", {0x240000E2, 0x31040002, 0x0103E2E2, kHalt}, {}, {{2, 15}}},
        ProgramCase{"loop_immediate_256", {loop(2, imm(256)), alu(Op::add, r(2), r(2), 1), kHalt}, {}, {{2, 256}}},
        ProgramCase{"loop_register",
                    {0x30FC0002, alu(Op::add, r(25), r(25), 1), alu(Op::add, r(27), r(27), 1), kHalt},
                    {{28, 10}, {25, 0}, {27, 0}}, {{25, 10}, {27, 1}}},
        ProgramCase{"loop_register_zero_skips_the_body",
                    {loop(2, reg(r(25))), alu(Op::add, r(26), r(26), 1), alu(Op::add, r(27), r(27), 1), kHalt},
                    {{25, 0}}, {{26, 0}, {27, 1}}},
        // The register count is its low 16 bits: 0xFFFF is the most, 0x10000 none.
        ProgramCase{"loop_register_count_0xffff",
                    {loop(2, reg(r(25))), alu(Op::add, r(26), r(26), 1), alu(Op::add, r(27), r(27), 1), kHalt},
                    {{25, 0xFFFF}}, {{26, 0xFFFF}, {27, 1}}},
        ProgramCase{"loop_register_count_above_0xffff",
                    {loop(2, reg(r(25))), alu(Op::add, r(26), r(26), 1), alu(Op::add, r(27), r(27), 1), kHalt},
                    {{25, 0x10000}}, {{26, 0}, {27, 1}}},
        ProgramCase{"loop_register_count_low_16_bits",
                    {loop(2, reg(r(25))), alu(Op::add, r(26), r(26), 1), alu(Op::add, r(27), r(27), 1), kHalt},
                    {{25, 0x30002}}, {{26, 2}, {27, 1}}},
        ProgramCase{"loop_branch_to_end_ends_an_iteration",
                    {loop(3, imm(4)), alu(Op::add, r(2), r(2), 1), qb(7, 1, r(0), imm(0)), kHalt},
                    {}, {{2, 4}}, -1, 3},
        ProgramCase{"lbbo_across_registers", {0xF1014542, kHalt}, {{5, 0x100}, {2, 0}, {3, 0}},
                    {{2, 0x02010000}, {3, 0x00050403}}, -1, -1, {{0x101, {1, 2, 3, 4, 5}}}},
        ProgramCase{"sbbo_byte_order", {burst(Op::sbbo, 0, 2, 2, imm(0), 5), kHalt},
                    {{0, 0x80818283}, {1, 0x84858687}, {2, 0x1000}}, {}, -1, -1, {},
                    {{0x1000, {0x81, 0x80, 0x87, 0x86, 0x85}}}},
        ProgramCase{"register_byte_count", {0xFE82C103, kHalt}, {{0, 6}, {1, 0x10}, {2, 0x20}, {3, 0}, {4, 0}},
                    {{3, 0x44332211}, {4, 0x6655}}, -1, -1, {{0x30, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
        // r0.b0 = 1 in each: a count read from the wrong byte loads or stores one byte.
        ProgramCase{"register_byte_count_b1", {lbbo_count_in_r0(1), kHalt},
                    {{0, 0x01010601}, {1, 0x10}, {2, 0x20}, {3, 0}, {4, 0}}, {{3, 0x44332211}, {4, 0x6655}}, -1, -1,
                    {{0x30, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
        ProgramCase{"register_byte_count_b2", {lbbo_count_in_r0(2), kHalt},
                    {{0, 0x01060101}, {1, 0x10}, {2, 0x20}, {3, 0}, {4, 0}}, {{3, 0x44332211}, {4, 0x6655}}, -1, -1,
                    {{0x30, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
        ProgramCase{"register_byte_count_b3", {lbbo_count_in_r0(3), kHalt},
                    {{0, 0x06010101}, {1, 0x10}, {2, 0x20}, {3, 0}, {4, 0}}, {{3, 0x44332211}, {4, 0x6655}}, -1, -1,
                    {{0x30, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
        ProgramCase{"store_byte_count_b2", {burst(Op::sbbo, 3, 0, 1, imm(0), kLengthFromR0 + 2, true), kHalt},
                    {{0, 0x01050101}, {1, 0x40}, {3, 0x44332211}, {4, 0x88776655}}, {}, -1, -1, {},
                    {{0x40, {0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0}}}},
        ProgramCase{"zero_byte_count_b3", {xfr(Op::xin, kDeviceZero, 2, 0, 1 + kLengthFromR0 + 3), kHalt},
                    {{0, 0x05010101}, {2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, {{2, 0}, {3, 0xFFFFFF00}}},
        // Through the slow path (a count in r0) to the last byte of the register file.
        ProgramCase{"register_byte_count_to_the_end", {burst(Op::lbbo, 31, 0, 1, imm(0), kLengthFromR0, true), kHalt},
                    {{0, 4}, {1, 0x40}}, {{31, 0x04030201}}, -1, -1, {{0x40, {1, 2, 3, 4}}}},
        // ... and to the last word of the other core's data RAM, and of the DDR pool.
        ProgramCase{"register_byte_count_to_the_end_of_data_ram",
                    {ldi(r(1), 0x3FFC), burst(Op::lbbo, 2, 0, 1, imm(0), kLengthFromR0, true), kHalt}, {{0, 4}},
                    {{2, 0x0D0C0B0A}}, -1, -1, {{0x3FFC, {0xA, 0xB, 0xC, 0xD}}}},
        ProgramCase{"last_word_of_the_ddr_pool",
                    open_ocp_port() + mov32(1, MemoryBoard::kDdrPhys + MemoryBoard::kDdrSize - 4) +
                        std::vector<uint32_t>{burst(Op::sbbo, 3, 0, 1, imm(0), 4), burst(Op::lbbo, 2, 0, 1, imm(0), 4),
                                              kHalt},
                    {{3, 0xFEEDF00D}}, {{2, 0xFEEDF00D}}},
        ProgramCase{"last_word_of_pru1_iram_through_the_global_window",
                    open_ocp_port() + mov32(1, 0x4A300000 + 0x39FFC) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4), kHalt},
                    {}, {{2, 0x44332211}}, -1, -1, {{0x39FFC, {0x11, 0x22, 0x33, 0x44}}}},
        ProgramCase{"c24_c28_and_event",
                    {0x240100E0, 0x240002C1, 0x24202881, 0xE1002180, 0x24CAFEC2, 0x24BABE82, 0x81083C82, 0x2400231F,
                     kHalt},
                    {}, {}, -1, 8, {}, {{0x10008, {0xBE, 0xBA, 0xFE, 0xCA}}}},
        ProgramCase{"pru1_local_view",
                    mov32(1, 0x11223344) + mov32(2, 0x55667788) +
                        std::vector<uint32_t>{ldi(r(3), 0x2000), burst(Op::sbbo, 1, 0, 0, imm(0), 4),
                                              burst(Op::sbbo, 2, 0, 3, imm(0), 4), kHalt},
                    {{0, 0}}, {}, -1, -1, {}, {{0x2000, {0x44, 0x33, 0x22, 0x11}}, {0x0000, {0x88, 0x77, 0x66, 0x55}}}, 1},
        // On PRU1, C24 is its own RAM (window 0x2000) and C25 PRU0's; C4 is CFG for both.
        ProgramCase{"pru1_constants",
                    {burst(Op::lbco, 2, 0, 24, imm(0), 4), burst(Op::lbco, 3, 0, 25, imm(0), 4),
                     burst(Op::lbco, 4, 0, 4, imm(0), 4), kHalt},
                    {}, {{2, 0x08070605}, {3, 0x04030201}, {4, 0x47000000}}, -1, -1,
                    {{0x0, {1, 2, 3, 4}}, {0x2000, {5, 6, 7, 8}}}, {}, 1},
        // A clock-stop request for the UART (CGR bit 9) is acknowledged at once (bit 10), so the
        // wait for the acknowledgement before clearing the clock enable (bit 11) ends; a byte
        // load sees it too, and the stored word keeps ACK = REQ for the host.
        ProgramCase{"cgr_clock_stop_acknowledged",
                    {burst(Op::lbco, 1, 0, 4, imm(0x10), 4), alu(Op::set, r(1), r(1), imm(9)),
                     burst(Op::sbco, 1, 0, 4, imm(0x10), 4), burst(Op::lbco, 2, 0, 4, imm(0x10), 4),
                     qbb(false, -1, r(2), imm(10)), burst(Op::lbco, 3, 0, 4, imm(0x11), 1),
                     alu(Op::clr, r(2), r(2), imm(11)), burst(Op::sbco, 2, 0, 4, imm(0x10), 4), kHalt},
                    {{3, 0}}, {{2, 0x24724}, {3, 0x4F}}, -1, 8, {}, {{kCfg + kRegCgr, {0x24, 0x47, 0x02, 0x00}}}},
        // Acknowledgement bits written alone are not stored: they follow the requests.
        ProgramCase{"cgr_acks_not_stored",
                    mov32(1, 0x24924 | 0x12492) +
                        std::vector<uint32_t>{burst(Op::sbco, 1, 0, 4, imm(0x10), 4),
                                              burst(Op::lbco, 2, 0, 4, imm(0x10), 4), kHalt},
                    {}, {{2, 0x24924}}, -1, -1, {}, {{kCfg + kRegCgr, {0x24, 0x49, 0x02, 0x00}}}},
        // REVID is a constant: a word or a byte written there changes nothing.
        ProgramCase{"revid_ignores_writes",
                    {ldi(r(1), 0), ldi(r(2), 0x55), burst(Op::sbco, 1, 0, 4, imm(0), 4),
                     burst(Op::sbco, 2, 0, 4, imm(3), 1), burst(Op::lbco, 3, 0, 4, imm(0), 4), kHalt},
                    {}, {{3, 0x47000000}}, -1, -1, {}, {{kCfg + kRegRevid, {0x00, 0x00, 0x00, 0x47}}}},
        // PRU0's CTPPR0 written by PRU1 moves PRU0's C28, not PRU1's: PRU1's C28 stays its own RAM.
        ProgramCase{"pru1_writes_pru0s_pointer",
                    mov32(1, 0x22028) + std::vector<uint32_t>{ldi(r(2), 0x100), burst(Op::sbbo, 2, 0, 1, imm(0), 4),
                                                              burst(Op::lbco, 3, 0, 28, imm(4), 4), kHalt},
                    {}, {{3, 0x0D0C0B0A}}, -1, -1, {{0x2004, {0xA, 0xB, 0xC, 0xD}}, {0x10004, {1, 1, 1, 1}}},
                    {{kControl[0] + kDebugCtReg + 4 * 28, {0x00, 0x00, 0x01, 0x00}},
                     {kControl[1] + kDebugCtReg + 4 * 28, {0, 0, 0, 0}}},
                    1},
        ProgramCase{"lbco_c24_own_ram", {0x91007882, kHalt}, {}, {{2, 0x04030201}, {3, 0x08070605}}, -1, -1,
                    {{0x0, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        ProgramCase{"ddr_and_global_window",
                    open_ocp_port() + mov32(1, MemoryBoard::kDdrPhys + 0x10) + mov32(2, 0x4A310000) + mov32(3, 0xDEADBEEF) +
                        std::vector<uint32_t>{burst(Op::sbbo, 3, 0, 1, imm(0), 4), burst(Op::lbbo, 4, 0, 1, imm(0), 4),
                                              burst(Op::sbbo, 3, 0, 2, imm(4), 4), kHalt},
                    {}, {{4, 0xDEADBEEF}}, -1, -1, {}, {{0x10004, {0xEF, 0xBE, 0xAD, 0xDE}}}},
        ProgramCase{"zero_and_fill",
                    {0x2EFF8380, ldi(w(1, 0), 0x5678), ldi(w(1, 2), 0x1234), 0x2EFF00A1, kHalt},
                    {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}, {{0, 0}, {1, 0x12FFFF78}}},
        ProgramCase{"scratch_pad_banks",
                    {0x2F050382, 0x2EFF8382, 0x2E850382, xfr(Op::xin, 11, 4, 0, 8), kHalt},
                    {{2, 0xA}, {3, 0xB}, {4, 9}, {5, 9}}, {{2, 0xA}, {3, 0xB}, {4, 0}, {5, 0}}},
        ProgramCase{"scratch_pad_r29", {xfr(Op::xout, 10, 29, 0, 4), ldi(r(29), 0), xfr(Op::xin, 10, 29, 0, 4), kHalt},
                    {{29, 0x1234}}, {{29, 0x1234}}},
        // With CFG SPP bit 1, register r goes to bank register (r + R0[4:0]) mod 30: r29 + 0x3F
        // goes to bank register 0, where r0 finds it once r0 is 0.
        ProgramCase{"scratch_pad_shift_wraps_at_30",
                    {xfr(Op::xout, 10, 29, 0, 4), ldi(r(0), 0), xfr(Op::xin, 10, 0, 0, 4), kHalt},
                    {{0, 0x3F}, {29, 0xAB}}, {{0, 0xAB}}, -1, -1, {{0x26034, {2, 0, 0, 0}}}},
        ProgramCase{"scratch_pad_xchg",
                    {xfr(Op::xout, 12, 2, 0, 4), ldi(r(2), 7), xfr(Op::xchg, 12, 2, 0, 4), xfr(Op::xin, 12, 3, 0, 4),
                     kHalt},
                    {{2, 0x55}}, {{2, 0x55}, {3, 0}}},
        ProgramCase{"multiplier",
                    mov32(28, 0x12345678) + mov32(29, 0xAABBCCDD) + std::vector<uint32_t>{kNop, 0x2E80039A, kHalt}, {},
                    {{26, 0x45BE4598}, {27, 0x0C241C38}}},
        ProgramCase{"multiplier_pipeline",
                    {ldi(r(28), 1002), ldi(r(29), 1003), ldi(r(29), 4004), xfr(Op::xin, 0, 26, 0, 4), kHalt},
                    {}, {{26, 1002 * 1003}}},
        ProgramCase{"multiplier_pipeline_r28",
                    {ldi(r(28), 1002), ldi(r(29), 1003), ldi(r(28), 4004), xfr(Op::xin, 0, 26, 0, 4), kHalt},
                    {}, {{26, 1002 * 1003}}},
        ProgramCase{"multiplier_later_xin",
                    {ldi(r(28), 1002), ldi(r(29), 1003), ldi(r(29), 4004), kNop, xfr(Op::xin, 0, 26, 0, 4), kHalt}, {},
                    {{26, 1002 * 4004}}},
        ProgramCase{"multiply_accumulate",
                    std::vector<uint32_t>{ldi(r(25), 1), 0x2F000019, ldi(r(25), 3), 0x2F000019, ldi(r(25), 1)} +
                        mov32(28, 0x10203040) + mov32(29, 0x50607080) + std::vector<uint32_t>{0x2F000019} +
                        mov32(28, 0xA0B0C0D0) + mov32(29, 0x11223344) +
                        std::vector<uint32_t>{0x2F000019, 0x2E80039A, kHalt},
                    {}, {{26, 0x8E30C740}, {27, 0x0FD156B1}}},
        // MAC_CTRL_STATUS bit 1: set when the accumulator overflows, and only then.
        ProgramCase{"accumulator_without_overflow",
                    {ldi(r(25), 1), 0x2F000019, 0x2F000019, xfr(Op::xin, 0, 25, 0, 4), kHalt}, {}, {{25, 1}}},
        ProgramCase{"accumulator_overflow_sets_the_carry",
                    {ldi(r(25), 1), 0x2F000019, 0x2F000019, 0x2F000019, xfr(Op::xin, 0, 25, 0, 4), kHalt},
                    {{28, 0xFFFFFFFF}, {29, 0xFFFFFFFF}}, {{25, 3}}},
        // Only MAC_CTRL_STATUS takes writes: an XOUT of r26 accumulates nothing.
        ProgramCase{"multiplier_xout_past_the_status_register",
                    {ldi(r(25), 1), 0x2F000019, ldi(r(28), 2), ldi(r(29), 3), xfr(Op::xout, 0, 26, 0, 4),
                     xfr(Op::xin, 0, 26, 0, 8), kHalt},
                    {}, {{26, 0}, {27, 0}}}));

// A word of zeros is neither a NOP nor a fault: it adds r0.b0 to itself. 0xA0 + 0xA0 = 0x140
// leaves 0x40 in the byte and sets the carry, and the other bytes of r0 stay, so 0x1A0 becomes
// 0x140.
TEST(Core, PaddingWordDoublesR0b0AndSetsCarry)
{
    MemoryBoard board;
    board.load_text(0, {0, kHalt});
    board.core(0).registers().set_reg(0, 0x1A0);
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(0), 0x140u);
    EXPECT_TRUE(board.core(0).carry());
}

// A wait for a set bit is a branch to itself taken while the bit is clear. With input 3 high the
// core falls through to the HALT at word 1; with it low the PC is still 0 when the limit is
// reached.
TEST(Core, WbsFallsThroughOnAGpiBitAndSpinsWithout)
{
    for (bool high : {true, false}) {
        MemoryBoard board;
        board.load_text(0, {qbb(false, 0, r(31), imm(3)), kHalt});
        board.core(0).set_gpi(high ? 1u << 3 : 0);
        board.start(0);
        // run_until_stopped returns false when the limit comes first, so the result itself tells
        // spinning from halting.
        EXPECT_EQ(board.run_until_stopped(0, 5000), high);
        EXPECT_EQ(board.core(0).pc(), high ? 1u : 0u);
    }
}

// SET takes r31 as 0 where other instructions read the inputs there. With input bit 12 high, SET
// of bit 3 gives 8 and not 0x1008, while the OR in the same program does see 0x1000.
TEST(Core, SetReadsR31AsZero)
{
    MemoryBoard board;
    board.load_text(0, {alu(Op::set, r(2), r(31), 3), alu(Op::or_, r(3), r(31), 0), kHalt});
    board.core(0).set_gpi(0x1000);
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(2), 8u);
    EXPECT_EQ(board.core(0).registers().reg(3), 0x1000u);
}

TEST(Events, R31WritesRaiseEventsAndReachHosts)
{
    MemoryBoard board;
    board.standard_intc();
    // A write to r31.b0 with bit 5 set raises event 16 plus the low four bits: 35 is 0x23 and
    // raises event 19, and PRU1's 36 is 0x24 and raises event 20.
    board.load_text(0, {ldi(b(31, 0), 35), ldi(b(31, 0), 0x0F), ldi(b(31, 0), 0x1E), ldi(b(31, 0), 0x2F),
                        ldi(b(31, 1), 0x20), kHalt});
    board.load_text(1, {ldi(b(31, 0), 36), kHalt});
    board.start(0);
    board.start(1);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_TRUE(board.run_until_stopped(1));
    // SRSR0 has one raw status bit for each of events 0 to 31, so the exact comparison below also
    // shows that nothing else was raised.
    const uint32_t raw = board.read_word(kIntc + PRUSS_INTC_SRSR0);
    // 0x2F raises the last event, 31; 0x0F and 0x1E (no strobe) and r31.b1 raise nothing.
    EXPECT_EQ(raw, (1u << 19) | (1u << 20) | (1u << 31));
    // The standard routing has to carry the events on, so that hosts 2 and 3 are both asserted and
    // not merely pending in the raw status.
    EXPECT_TRUE(pruss_intc_host_asserted(board.view().word(kIntc), 2));
    EXPECT_TRUE(pruss_intc_host_asserted(board.view().word(kIntc), 3));
}

// Only the strobe (bit 5) and the vector (bits 3..0) of a write count, whatever writes it:
// bit 4 and bits 31..6 are reserved. A load that covers R31's low byte writes it too.
TEST(Events, OnlyTheStrobeAndVectorOfAnR31WriteCount)
{
    const struct {
        const char* name;
        std::vector<uint32_t> text;
        uint32_t raised;  // SRSR0
    } cases[] = {
        {"bit 4 is not part of the vector", {ldi(b(31, 0), 0x35), kHalt}, 1u << 21},
        {"a whole-register write with reserved bits", mov32(31, 0xFFFFFFE3) + std::vector<uint32_t>{kHalt}, 1u << 19},
        {"a whole-register write without the strobe", mov32(31, 0xFFFFFFDF) + std::vector<uint32_t>{kHalt}, 0},
        {"an ALU result", {alu(Op::add, r(31), r(0), 32 + 6), kHalt}, 1u << 22},
        {"a burst load", {ldi(r(1), 0x100), burst(Op::lbbo, 31, 0, 1, imm(0), 1), kHalt}, 1u << 18},
        {"a burst load ending in R31's low byte", {ldi(r(1), 0x100), burst(Op::lbbo, 30, 0, 1, imm(1), 5), kHalt},
         1u << 20},
    };
    for (const auto& c : cases) {
        for (Engine engine : {Engine::interpreter, Engine::jit}) {
            SCOPED_TRACE(std::string(c.name) + (engine == Engine::jit ? ", block compiler" : ", interpreter"));
            MemoryBoard board;
            board.pruss().set_engine(engine);
            board.core(0).set_jit_threshold(0);
            board.write_bytes(0x100, {0x22, 0x11, 0x22, 0x33, 0x44, 0x24});
            board.load_text(0, c.text);
            board.start(0);
            ASSERT_TRUE(board.run_until_stopped(0));
            ASSERT_FALSE(board.core(0).error()) << board.core(0).error()->message();
            EXPECT_EQ(board.read_word(kIntc + PRUSS_INTC_SRSR0), c.raised);
        }
    }
}

// In a loop hot enough to be compiled, R31 still reads the inputs and its writes still raise
// events: the poll sees the GPI bit, and each pass raises event 16 + the pass count.
TEST(Events, R31InACompiledLoop)
{
    for (Engine engine : {Engine::interpreter, Engine::jit}) {
        SCOPED_TRACE(engine == Engine::jit ? "block compiler" : "interpreter");
        MemoryBoard board;
        board.pruss().set_engine(engine);
        board.core(0).set_jit_threshold(0);
        board.load_text(0, {ldi(r(1), 0), alu(Op::or_, r(2), r(31), 0), alu(Op::add, r(3), r(3), r(2)),
                            alu(Op::or_, r(31), r(1), 32), alu(Op::add, r(1), r(1), 1), qb(kQbGt, -4, r(1), imm(4)),
                            kHalt});
        board.core(0).set_gpi(1u << 7);
        board.start(0);
        ASSERT_TRUE(board.run_until_stopped(0));
        EXPECT_EQ(board.core(0).registers().reg(3), 4u << 7);
        EXPECT_EQ(board.read_word(kIntc + PRUSS_INTC_SRSR0), 0xFu << 16);
    }
}

// Word 0 waits for R31.t30. The firmware then loads 21 and stores it at offset 0x24 from C0, the
// INTC's base, which clears event 21. The copy of r31 into r5 comes last, so it shows the input
// after the clear.
TEST(Events, HostEventReleasesWbsAndFirmwareClearsIt)
{
    MemoryBoard board;
    board.standard_intc();
    board.load_text(0, {0xC91EFF00, ldi(r(1), 21), 0x81242081, alu(Op::or_, r(5), r(31), 0), kHalt});
    board.start(0);
    // Nothing has been raised yet, so the core has to use up the whole limit on word 0; without
    // this check the release below would prove nothing.
    EXPECT_FALSE(board.run_until_stopped(0, 2000));
    EXPECT_EQ(board.core(0).pc(), 0u);
    board.raise_event(21);
    ASSERT_TRUE(board.run_until_stopped(0, 2000));
    EXPECT_FALSE(board.event_pending(21));
    EXPECT_EQ(board.core(0).registers().reg(5) >> 30, 0u);  // R31.t30 reads 0 again
}

TEST(Events, OneCoreSignalsTheOther)
{
    MemoryBoard board;
    board.standard_intc();
    // PRU1 waits for host 1 (event 17 from PRU0), then stores a marker in shared RAM.
    board.load_text(1, std::vector<uint32_t>{qbb(false, 0, r(31), imm(31)), ldi(r(2), 0x77)} + mov32(4, 0x10000) +
                           std::vector<uint32_t>{burst(Op::sbbo, 2, 0, 4, imm(0), 4), kHalt});
    // Counts r1 down from 500 at two instructions a pass, about 1000 cycles, so that PRU1 is
    // already waiting when 33 (0x21) raises event 17.
    board.load_text(0, {ldi(r(1), 500), alu(Op::sub, r(1), r(1), 1), qb(kQbGt | kQbLt, -1, r(1), imm(0)),
                        ldi(b(31, 0), 33), kHalt});
    // The waiting core is started first; the marker in shared RAM can then appear only after
    // PRU0's event has passed through the INTC.
    board.start(1);
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_TRUE(board.run_until_stopped(1, 1000));
    EXPECT_EQ(board.read_word(0x10000), 0x77u);
}

TEST(Control, CycleCounterRules)
{
    MemoryBoard board;
    board.load_text(0, {0x24000AE1, 0x240000E2, 0x0101E2E2, 0x0501E1E1, 0x6F00E1FE, kHalt});
    // 2 is ENABLE with SOFT_RST_N left at 0, so this one write resets the core and starts it with
    // the counter on.
    board.write_control(0, 2 | kCounterEnable);
    ASSERT_TRUE(board.run_until_stopped(0));
    // Two loads of constants, ten passes of three instructions and the HALT: 2 + 10 * 3 + 1 = 33.
    EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), 33u);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStall), 0u);
    // Halted, the host may clear it; it stays cleared.
    board.write_word(kControl[0] + kRegCycle, 0);
    // Time has to pass after the clear, since a counter that were still being driven would show
    // itself only then.
    board.run(100);
    EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), 0u);
}

// A sleeping core does not count: SLP and HALT are its only cycles, however long it slept.
TEST(Control, CycleStandsStillWhileTheCoreSleeps)
{
    MemoryBoard board;
    // The first word is SLP 0, which nothing but a write to CONTROL ends, so the length of the
    // sleep is in the test's hands.
    board.load_text(0, {0x3E000000, kHalt});
    board.write_control(0, 2 | kCounterEnable);
    // A counter that went on during this sleep would end far above the 2 expected below.
    board.run(Pruss::kSlice * 2);
    ASSERT_NE(board.control(0) & kSleeping, 0u);
    // The other bits are written back as read. COUNTER_ENABLE has to survive, or the HALT after
    // the wake-up would not be counted.
    board.write_control(0, board.control(0) & ~kSleeping);
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), 2u);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStall), 0u);
}

// One load with its price in cycles, for the region that holds `address`.
struct LoadCost {
    const char* name;
    uint32_t address;
    // In bytes; the cost goes by the 32-bit words it takes, rounded up.
    unsigned length;
    uint32_t cycles;  // of the load; the count adds 1 for the HALT
};

class LoadCycles : public ::testing::TestWithParam<LoadCost> {};

// Measures a single load by running it between instructions of known cost and subtracting those in
// the expected values.
TEST_P(LoadCycles, CountInCycleAndTheExtraInStall)
{
    const LoadCost& c = GetParam();
    MemoryBoard board;
    // The address needs two instructions, one for each half of r1; they are the 2 in the expected
    // count.
    board.load_text(0, mov32(1, c.address) + std::vector<uint32_t>{burst(Op::lbbo, 4, 0, 1, imm(0), c.length), kHalt});
    // Opened from the host's side, so that the DDR and global rows can load without adding
    // instructions to the count.
    board.open_ocp_port();
    board.write_control(0, 2 | kCounterEnable);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_FALSE(board.core(0).error()) << board.core(0).error()->message();
    // For 8 bytes from data RAM this is 2 + 4 + 1 = 7.
    EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), 2 + c.cycles + 1);
    // One cycle of a load is its execution and the rest are stalls, so a load of 4 cycles adds 3
    // to STALL.
    EXPECT_EQ(board.read_word(kControl[0] + kRegStall), c.cycles - 1);
}

// The first word costs 3 cycles in the data RAMs, the shared RAM, the INTC and CFG, 4 in the
// control registers and 36 in DDR; each further word adds 1. So 13 bytes of shared RAM are four
// words and cost 3 + 3 = 6, and 9 bytes of DDR are three words and cost 36 + 2 = 38. Global
// addresses of the shared RAM cost what the local ones do.
INSTANTIATE_TEST_SUITE_P(
    Timing, LoadCycles,
    ::testing::Values(LoadCost{"data_ram_1", 0x100, 1, 3}, LoadCost{"data_ram_4", 0x100, 4, 3},
                      LoadCost{"data_ram_8", 0x2100, 8, 4}, LoadCost{"shared_16", 0x10000, 16, 6},
                      LoadCost{"control_status", 0x22004, 4, 4},
                      LoadCost{"control_last_register", 0x2202C, 4, 4}, LoadCost{"intc_last_register", 0x21500, 4, 3}, LoadCost{"intc_8", 0x20200, 8, 4},
                      LoadCost{"cfg", 0x26004, 4, 3},
                      // Lengths between multiples of 4 round up, on the fast and the slow path.
                      LoadCost{"data_ram_5", 0x100, 5, 4}, LoadCost{"shared_13", 0x10000, 13, 6},
                      LoadCost{"cfg_1", 0x26004, 1, 3}, LoadCost{"cfg_3", 0x26004, 3, 3},
                      LoadCost{"global_shared_7", 0x4A310000, 7, 4}, LoadCost{"ddr_9", MemoryBoard::kDdrPhys, 9, 38},
                      LoadCost{"ddr", MemoryBoard::kDdrPhys, 4, 36}, LoadCost{"global_shared", 0x4A310000, 4, 3}));

struct CycleCase {
    const char* name;
    std::vector<uint32_t> text;
    std::vector<std::pair<unsigned, uint32_t>> regs_in;
    uint32_t cycles, stalls;  // CYCLE and STALL at the HALT, which counts one
    uint32_t control = 2 | kCounterEnable;
};

class Cycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(Cycles, AtTheHaltOnBothEngines)
{
    const CycleCase& c = GetParam();
    for (Engine engine : {Engine::interpreter, Engine::jit}) {
        if (engine == Engine::jit && !Core::jit_available())
            continue;
        SCOPED_TRACE(engine == Engine::jit ? "block compiler" : "interpreter");
        MemoryBoard board;
        board.pruss().set_engine(engine);
        board.core(0).set_jit_threshold(0);
        board.load_text(0, c.text);
        for (auto [n, value] : c.regs_in)
            board.core(0).registers().set_reg(n, value);
        board.write_control(0, c.control);
        ASSERT_TRUE(board.run_until_stopped(0));
        ASSERT_FALSE(board.core(0).error()) << board.core(0).error()->message();
        EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), c.cycles);
        EXPECT_EQ(board.read_word(kControl[0] + kRegStall), c.stalls);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timing, Cycles,
    ::testing::Values(
        CycleCase{"halt_alone", {kHalt}, {}, 1, 0},
        CycleCase{"counter_disabled", {kNop, kNop, burst(Op::lbbo, 2, 0, 0, imm(0), 8), kHalt}, {}, 0, 0, 2},
        // LOOP takes one cycle to set up; the jump back to its top takes none.
        CycleCase{"loop_immediate", {0x240000E2, 0x31040002, 0x0103E2E2, kHalt}, {}, 1 + 1 + 5 + 1, 0},
        CycleCase{"loop_register_two_instruction_body",
                  {loop(3, reg(r(1))), alu(Op::add, r(2), r(2), 1), alu(Op::add, r(3), r(3), 1), kHalt}, {{1, 4}},
                  1 + 4 * 2 + 1, 0},
        CycleCase{"loop_register_zero", {loop(2, reg(r(1))), alu(Op::add, r(2), r(2), 1), kHalt}, {{1, 0}}, 2, 0},
        CycleCase{"jal_and_jmp_register", {0x2300039E, kHalt, kHalt, ldi(r(4), 7), 0x209E0000}, {}, 4, 0},
        CycleCase{"multiplier_and_scratch_pad",
                  {xfr(Op::xin, 0, 26, 0, 8), xfr(Op::xout, 0, 25, 0, 1), xfr(Op::xin, 10, 0, 0, 120),
                   xfr(Op::xchg, 11, 0, 0, 120), kHalt},
                  {}, 5, 0},
        CycleCase{"zero_and_fill_of_124_bytes",
                  {xfr(Op::xin, kDeviceZero, 0, 0, 124), xfr(Op::xin, kDeviceFill, 0, 0, 124), kHalt}, {}, 3, 0},
        CycleCase{"store_of_124_bytes", {burst(Op::sbbo, 0, 0, 1, imm(0), 124), kHalt}, {{1, 0x100}}, 2, 0},
        // Loads: 2 + one per started word.
        CycleCase{"load_of_124_bytes", {burst(Op::lbbo, 0, 0, 1, imm(0), 124), kHalt}, {{1, 0x100}}, 2 + 31 + 1, 32},
        CycleCase{"load_count_from_r0", {lbbo_count_in_r0(0), kHalt}, {{0, 6}, {1, 0x10}, {2, 0x20}}, 4 + 1, 3},
        CycleCase{"lbco_c24_8_bytes", {0x91007882, kHalt}, {}, 4 + 1, 3}));

// Five instructions make five cycles, although two of them move 16 bytes. The branch is taken, to
// the very next word, so a charge for taking it would show in the count.
TEST(Timing, StoresTransfersAndBranchesTakeOneCycle)
{
    MemoryBoard board;
    board.load_text(0, {burst(Op::sbbo, 2, 0, 0, imm(0), 16), xfr(Op::xout, 10, 2, 0, 16), 0x2EFF8380,
                        qb(7, 1, r(0), imm(0)), kHalt});
    board.write_control(0, 2 | kCounterEnable);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), 5u);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStall), 0u);
}

// CYCLE ignores a host's write while it counts. STALL stays at the cost of the one load, since a
// branch to itself never stalls.
TEST(Control, CycleCannotBeClearedWhileCountingAndLoadsStall)
{
    MemoryBoard board;
    // lbbo of 8 bytes from data RAM: 2 + 2 = 4 cycles, 3 of them stalls; then spin.
    board.load_text(0, {burst(Op::lbbo, 2, 0, 0, imm(0), 8), qb(7, 0, r(0), imm(0))});
    board.write_control(0, 2 | kCounterEnable);
    board.run(Pruss::kSlice * 2);
    board.write_word(kControl[0] + kRegCycle, 0);
    board.run(Pruss::kSlice);
    // Two slices ran before the write and one after it. Had the write taken effect, the count
    // would have started again and could not exceed two slices.
    EXPECT_GT(board.read_word(kControl[0] + kRegCycle), Pruss::kSlice * 2);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStall), 3u);
}

// The host stops the core (or only its counter), then clears CYCLE at once, before the
// emulator has seen the stop: on the board the counter stood still by then, so the clear must
// stand (and clear STALL).
TEST(Control, CycleClearedRightAfterTheHostStopsTheCoreStaysCleared)
{
    const struct {
        const char* what;
        uint32_t control;
    } stops[] = {{"core disabled", kSoftResetN | kCounterEnable}, {"counter off, still running", kSoftResetN | kEnable}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.what);
        MemoryBoard board;
        board.load_text(0, {burst(Op::lbbo, 2, 0, 0, imm(0), 8), qb(7, 0, r(0), imm(0))});
        board.write_control(0, 2 | kCounterEnable);
        board.run(Pruss::kSlice * 2);
        ASSERT_NE(board.read_word(kControl[0] + kRegStall), 0u);
        board.write_control(0, stop.control);
        board.write_word(kControl[0] + kRegCycle, 0);
        board.run(Pruss::kSlice);
        EXPECT_EQ(board.core(0).enabled(), (stop.control & kEnable) != 0);
        EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), 0u);
        EXPECT_EQ(board.read_word(kControl[0] + kRegStall), 0u);
    }
}

// A host that sees RUNSTATE drop and then reads STATUS (where did it stop?) gets the PC of the
// HALT, not the PC of the last synchronisation.
TEST(Control, StatusHoldsTheHaltPcOnceRunstateDrops)
{
    MemoryBoard board;
    board.load_text(0, {kNop, kNop, kNop, kHalt});
    bool seen = false;
    // The observer is called in the middle of a run, so it can read CONTROL and STATUS at the
    // moment of the halt; after run_until_stopped everything has been synchronised and the two
    // would agree anyway.
    board.core(0).set_trace_observer([&](const TraceRecord&) {
        // The check is made once, at the first record that finds RUNSTATE already 0.
        if (!(board.control(0) & kRunState) && !seen) {
            seen = true;
            EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), 3u);
        }
    });
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    // Without this the test would pass even if the observer never met a cleared RUNSTATE and the
    // comparison inside it never ran.
    EXPECT_TRUE(seen);
}

// The counter does not wrap. It starts at 0xFFFFFF00, reaches the top after 255 cycles of spinning
// and stays there; COUNTER_ENABLE drops, but the core itself runs on.
TEST(Control, CounterStopsAtAllOnes)
{
    MemoryBoard board;
    board.load_text(0, {qb(7, 0, r(0), imm(0))});
    // Written before counting is switched on, because a write during counting is ignored. The
    // reset in the next write leaves the value alone.
    board.write_word(kControl[0] + kRegCycle, 0xFFFFFF00u);
    board.write_control(0, 2 | kCounterEnable);
    board.run(Pruss::kSlice * 2);
    EXPECT_EQ(board.read_word(kControl[0] + kRegCycle), 0xFFFFFFFFu);
    EXPECT_EQ(board.control(0) & kCounterEnable, 0u);
    EXPECT_NE(board.control(0) & kRunState, 0u);
}

// A write of ENABLE with SINGLE_STEP executes one instruction and ends with ENABLE clear again, so
// a run of 100 cycles moves STATUS by a single word.
TEST(Control, SingleStep)
{
    MemoryBoard board;
    board.load_text(0, {kNop, kNop, kNop, kNop, kHalt});
    board.write_control(0, kSingleStep | kEnable);  // SOFT_RST_N = 0: reset, then step
    board.run(100);
    EXPECT_EQ(board.control(0) & kEnable, 0u);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), 1u);
    // The last stop is at 4, the HALT, which the step has reached but not executed.
    for (uint32_t pc = 2; pc <= 4; ++pc) {
        // SOFT_RST_N is 1 from here on. Left at 0 it would reset the PC first, and STATUS would
        // read 1 after each step.
        board.write_control(0, kSingleStep | kEnable | kSoftResetN);
        board.run(100);
        EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), pc);
    }
}

// The debugger's use of single step: one instruction per write of ENABLE with SINGLE_STEP,
// the registers in the debug block after each, a host write there taken by the next step.
TEST(Debug, StepsShowRegistersAndTakeHostWrites)
{
    MemoryBoard board;
    board.load_text(0, {alu(Op::add, r(1), r(1), 1), alu(Op::add, r(2), r(1), 1), kHalt});
    // Register n is at 4 * n from here, so + 4 is r1 and + 8 is r2.
    const uint32_t gpreg = kControl[0] + kDebugBlock;
    board.write_control(0, kSingleStep | kEnable);  // reset, then one step
    board.run(100);
    EXPECT_EQ(board.control(0) & (kEnable | kRunState), 0u);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), 1u);
    EXPECT_EQ(board.read_word(gpreg + 4), 1u);
    // The second step computes r2 = r1 + 1, so the 42 expected below shows that it used this value
    // and not the 1 left by the first step.
    board.write_word(gpreg + 4, 41);  // reg r1 41
    board.write_word(gpreg + 4 * 30, 0x3030);  // the last register a host may set
    // Kept from before the host's write, to compare the core's own r31 with afterwards.
    const uint32_t r31 = board.core(0).registers().reg(31);
    board.write_word(gpreg + 4 * 31, 0xFFFF);  // R31's status: not the host's to set
    board.core(0).set_gpi(1u << 29);
    board.write_control(0, kSingleStep | kEnable | kSoftResetN);
    board.run(100);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), 2u);
    EXPECT_EQ(board.read_word(gpreg + 8), 42u);
    EXPECT_EQ(board.core(0).registers().reg(1), 41u);
    EXPECT_EQ(board.core(0).registers().reg(30), 0x3030u);
    EXPECT_EQ(board.core(0).registers().reg(31), r31);
    // For R31 the block shows the inputs, here GPI bit 29, whatever a host has written there.
    EXPECT_EQ(board.read_word(gpreg + 4 * 31), 1u << 29);
}

// The jump back of a hardware loop belongs to the body's last instruction: a step of it
// stops at the loop's top, so STATUS names the instruction that executes next.
TEST(Debug, StepAtTheEndOfALoopBodyStopsAtItsTop)
{
    MemoryBoard board;
    // The loop's end is word 3, so its body is words 1 and 2.
    board.load_text(0, {loop(3, imm(3)), alu(Op::add, r(2), r(2), 1), alu(Op::add, r(3), r(3), 1), kHalt});
    board.write_control(0, kSingleStep | kEnable);  // reset, then one step
    board.run(100);
    std::vector<uint32_t> stops{board.read_word(kControl[0] + kRegStatus)};
    // One stop is already recorded, the one after LOOP itself; six more steps cover three passes
    // of two instructions.
    for (int i = 0; i < 6; ++i) {
        board.write_control(0, kSingleStep | kEnable | kSoftResetN);
        board.run(100);
        stops.push_back(board.read_word(kControl[0] + kRegStatus));
    }
    // The step over word 2 goes back to 1 twice. On the third pass the count is used up and the
    // same step stops at 3, the word after the loop.
    EXPECT_EQ(stops, (std::vector<uint32_t>{1, 2, 1, 2, 1, 2, 3}));
    EXPECT_EQ(board.core(0).registers().reg(2), 3u);
    EXPECT_EQ(board.core(0).registers().reg(3), 3u);
}

TEST(Debug, HaltedCoreShowsRegistersAndConstants)
{
    MemoryBoard board;
    // r0 is 0 here, so the ADD writes 17 to r31. Bit 5 of 17 is clear, so the write raises no
    // event.
    board.load_text(1, {ldi(r(5), 0xbeef), alu(Op::add, r(31), r(0), 16 + 1), kHalt});
    // The low half of CTPPR0 supplies bits 8 to 23 of C28, so 0x120 gives 0x12000.
    board.write_word(kControl[1] + kRegCtppr0, 0x120);  // C28 = shared RAM + 0x2000
    board.start(1);
    ASSERT_TRUE(board.run_until_stopped(1));
    // r31 is left out because its word in the block shows the inputs and not the register.
    for (unsigned n = 0; n < 31; ++n)
        EXPECT_EQ(board.read_word(kControl[1] + kDebugBlock + 4 * n), board.core(1).registers().reg(n)) << "r" << n;
    EXPECT_EQ(board.read_word(kControl[1] + kDebugBlock + 4 * 5), 0xbeefu);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg + 4 * 0), 0x20000u);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg + 4 * 28), 0x12000u);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg + 4 * 31), 0x80000000u);
    // CT_REG is read-only, and follows CTPPR0 written while halted.
    board.write_word(kControl[1] + kDebugCtReg + 4 * 0, 7);
    board.write_word(kControl[1] + kRegCtppr0, 0x100);
    // Gives the halted core a slice in which to bring the constants in the block up to date with
    // the new CTPPR0.
    board.run(Pruss::kSlice);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg + 4 * 0), 0x20000u);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg + 4 * 28), 0x10000u);
}

// The programmable entries take only their documented bits: four of each block index, sixteen
// of each pointer; the fixed entries stay as they are.
TEST(Debug, ConstantTableTakesOnlyTheBitsOfEachIndexAndPointer)
{
    MemoryBoard board;
    board.load_text(0, {kHalt});
    board.write_word(kControl[0] + kRegCtbir0, 0xFF13FF11);
    board.write_word(kControl[0] + kRegCtbir1, 0x00120013);
    board.write_word(kControl[0] + kRegCtppr0, 0xABCD1234);
    board.write_word(kControl[0] + kRegCtppr1, 0x00010002);
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    const std::pair<unsigned, uint32_t> entries[] = {
        {24, 0x100},        {25, 0x2300},       {26, 0x2E300},      {27, 0x32200},     {28, 0x123400},
        {29, 0x49ABCD00},   {30, 0x40000200},   {31, 0x80000100},   {3, 0x30000},      {23, 0x480CA000},
    };
    for (auto [n, value] : entries)
        EXPECT_EQ(board.read_word(kControl[0] + kDebugCtReg + 4 * n), value) << "C" << n;
    // PRU1's entries are its own block's, still at reset.
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg + 4 * 25), 0x2000u);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg + 4 * 29), 0x49000000u);
}

// A soft reset starts afresh: the carry is clear, and a loop the core halted inside is gone,
// so passing its end no longer jumps back to its top.
// CONTROL = start << 16 with ENABLE clear: reset to the start address and stay disabled;
// SOFT_RST_N reads 1 again, and a later ENABLE runs from there.
TEST(Control, ResetWithoutEnableWaitsAtTheStartAddress)
{
    MemoryBoard board;
    board.load_text(0, {qb(7, 0, r(0), imm(0)), kHalt, kHalt, kHalt, kHalt, ldi(r(1), 5), kHalt});
    board.start(0);
    board.run(Pruss::kSlice);
    board.write_control(0, 5u << 16);
    board.run(Pruss::kSlice);
    EXPECT_EQ(board.control(0) & (kEnable | kRunState), 0u);
    EXPECT_NE(board.control(0) & kSoftResetN, 0u);
    EXPECT_EQ(board.control(0) >> 16, 5u);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), 5u);
    EXPECT_EQ(board.core(0).registers().reg(1), 0u);
    board.write_control(0, (5u << 16) | kSoftResetN | kEnable);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(1), 5u);
    EXPECT_EQ(board.core(0).pc(), 6u);
}

TEST(Control, SoftResetClearsTheCarryAndTheLoop)
{
    MemoryBoard board;
    board.load_text(0, {alu(Op::sub, r(8), r(8), 1), loop(3, imm(10)), kHalt, alu(Op::add, r(3), r(3), 1),
                        alu(Op::adc, r(2), r(0), 0), kHalt});
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_EQ(board.core(0).pc(), 2u);
    ASSERT_TRUE(board.core(0).carry());
    board.start(0, 2 + 1);  // reset, from the word after the HALT: past the old loop's end
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_FALSE(board.core(0).error());
    EXPECT_EQ(board.core(0).pc(), 5u);
    EXPECT_EQ(board.core(0).registers().reg(3), 1u);
    EXPECT_EQ(board.core(0).registers().reg(2), 0u) << "the carry survived the reset";
}

// While a core runs, its debug block reads as 0 and writes to it are dropped; the host gets both
// back once the core has stopped.
TEST(Debug, RunningCoreLocksTheHostOut)
{
    MemoryBoard board;
    board.load_text(0, {ldi(r(3), 5), alu(Op::add, r(1), r(1), 1), qb(7, -1, r(0), imm(0))});
    board.write_word(kControl[0] + kDebugBlock + 4 * 1, 100);  // taken at the start
    board.start(0);
    board.run(1000);
    ASSERT_NE(board.control(0) & kRunState, 0u);
    // r3 has held 5 since the first instruction, so a 0 here means that the block is locked, not
    // that the register is empty.
    EXPECT_EQ(board.read_word(kControl[0] + kDebugBlock + 4 * 3), 0u);
    EXPECT_EQ(board.read_word(kControl[0] + kDebugCtReg), 0u);
    board.write_word(kControl[0] + kDebugBlock + 4 * 3, 77);  // lost
    board.write_control(0, kSoftResetN);
    board.run(Pruss::kSlice);
    ASSERT_EQ(board.control(0) & kRunState, 0u);
    // 5 and not 77: the write made while the core was running did not reach the register.
    EXPECT_EQ(board.read_word(kControl[0] + kDebugBlock + 4 * 3), 5u);
    // The loop counted up from the 100 written before the start; a start that ignored that write
    // would have counted from 0.
    EXPECT_GT(board.read_word(kControl[0] + kDebugBlock + 4 * 1), 100u);
    EXPECT_EQ(board.read_word(kControl[0] + kDebugBlock + 4 * 1), board.core(0).registers().reg(1));
    EXPECT_EQ(board.read_word(kControl[0] + kDebugCtReg + 4 * 31), 0x80000000u);
    // Enabled without a reset, the core takes its registers from the block again, so r3 = 5 below
    // is a second check that 77 was lost.
    board.write_control(0, kEnable | kSoftResetN);
    board.run(10);
    EXPECT_EQ(board.core(0).registers().reg(3), 5u);
    EXPECT_EQ(board.read_word(kControl[0] + kDebugCtReg + 4 * 31), 0u);  // the last word of the block locks too
}

// `pruss-sim run` ending while a core runs: the core publishes its registers as it stops
// executing, and the next emulator on the same board starts from them.
TEST(Debug, RegistersOutliveTheEmulatorInTheDebugBlock)
{
    MemoryBoard board;
    board.load_text(0, {ldi(r(7), 0x1234), alu(Op::add, r(1), r(1), 1), qb(7, -1, r(0), imm(0))});
    board.start(0);
    board.run(1000);
    // Stands for the end of the emulator process: it drops RUNSTATE and leaves the registers where
    // a successor can find them.
    board.pruss().release();
    EXPECT_EQ(board.control(0) & kRunState, 0u);
    const uint32_t count = board.core(0).registers().reg(1);
    EXPECT_EQ(board.read_word(kControl[0] + kDebugBlock + 4 * 1), count);
    // The second emulator is given nothing but the board's memory, so it has to find r7 and r1
    // there.
    Pruss again(board.view());
    EXPECT_EQ(again.core(0).registers().reg(7), 0x1234u);
    EXPECT_EQ(again.core(0).registers().reg(1), count);
}

// Firmware reaches the other core's debug block through the PRU-ICSS's global address, with
// the host's rules: GPREG of a halted core, taken at its next enable; CT_REG read-only; a
// running core's block locked.
TEST(Debug, FirmwareSeesTheOtherCoresDebugBlockAsTheHostDoes)
{
    MemoryBoard board;
    board.open_ocp_port();
    // A global address, because the debug blocks are not in a PRU's local map; that is also why
    // the OCP port is opened first.
    const uint32_t pru1_block = kWindowGlobal + kControl[1] + kDebugBlock;
    // Words 0 and 1 serve the halted half of the test. Words 2 and 3 are an endless loop, entered
    // later by starting at word 2, which keeps PRU1 running.
    board.load_text(1, {ldi(r(5), 0xbeef), kHalt, alu(Op::add, r(1), r(1), 1), qb(7, -1, r(0), imm(0))});
    board.start(1);
    ASSERT_TRUE(board.run_until_stopped(1));
    // Builds a PRU0 program that loads one word of PRU1's block into r2 and then stores 66 to
    // another, so each call tests a read and a write under the same state of PRU1.
    const auto pru0_program = [&](uint32_t load_offset, uint32_t store_offset) {
        return mov32(1, pru1_block + load_offset) + mov32(3, pru1_block + store_offset) +
               std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4), ldi(r(4), 66),
                                     burst(Op::sbbo, 4, 0, 3, imm(0), 4), kHalt};
    };
    // PRU1 is halted: its r5 must be readable, and the store goes to its r6.
    board.load_text(0, pru0_program(4 * 5, 4 * 6));
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_FALSE(board.core(0).error()) << board.core(0).error()->message();
    EXPECT_EQ(board.core(0).registers().reg(2), 0xbeefu);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugBlock + 4 * 6), 66u);
    EXPECT_EQ(board.core(1).registers().reg(6), 0u);  // not before PRU1 runs again

    // A write to CT_REG changes nothing; PRU1, running again, has r6 and a locked block.
    board.load_text(0, pru0_program(0x80, 0x80));
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(2), 0x20000u);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugCtReg), 0x20000u);
    // Starting PRU1 is what makes it take the 66 from the block; its registers, r5 among them,
    // outlast the reset.
    board.start(1, 2);
    board.run(100);
    EXPECT_EQ(board.core(1).registers().reg(6), 66u);
    // The same kind of access against a running PRU1: the load must give 0 although r5 is 0xbeef,
    // and the store to r7 must be dropped.
    board.load_text(0, pru0_program(4 * 5, 4 * 7));
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(2), 0u);
    board.write_control(1, kSoftResetN);
    board.run(Pruss::kSlice);
    // Read after PRU1 has stopped, so that a store which had only been held back would also be
    // found out.
    EXPECT_EQ(board.core(1).registers().reg(7), 0u);
    EXPECT_EQ(board.read_word(kControl[1] + kDebugBlock + 4 * 5), 0xbeefu);
}

// A breakpoint: a HALT patched into the IRAM of a halted core, the word restored while it
// stands on it; enabling again (no reset) executes the restored word.
TEST(Debug, IramPatchedWhileHaltedIsTakenAtTheNextEnable)
{
    MemoryBoard board;
    const uint32_t add = alu(Op::add, r(1), r(1), 1);
    board.load_text(0, {add, add, add, kHalt});
    // The breakpoint goes on word 1, so one ADD runs before the core stops.
    board.write_word(kIram[0] + 4 * 1, kHalt);
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), 1u);
    board.write_word(kIram[0] + 4 * 1, add);
    // SOFT_RST_N at 1 keeps the PC on word 1. A reset would execute the first ADD again and leave
    // r1 at 4 instead of 3.
    board.write_control(0, kEnable | kSoftResetN);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).pc(), 3u);
    EXPECT_EQ(board.core(0).registers().reg(1), 3u);
}

TEST(Control, ReenablingAHaltedCoreHaltsAgainAtOnce)
{
    MemoryBoard board;
    board.load_text(0, {kNop, kHalt, ldi(r(1), 1), kHalt});
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    // STATUS shows the PC; a host's write there does not move it.
    board.write_word(kControl[0] + kRegStatus, 2);
    board.run(Pruss::kSlice);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), 1u);
    board.write_control(0, kEnable | kSoftResetN);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).pc(), 1u);
    EXPECT_EQ(board.core(0).registers().reg(1), 0u);
}

TEST(Control, DisableStopsAndEnableResumesWhereItStopped)
{
    MemoryBoard board;
    board.load_text(0, {alu(Op::add, r(1), r(1), 1), qb(7, -1, r(0), imm(0))});
    board.start(0);
    // The loop has two instructions, so the stop may fall before either of them; the expectations
    // at the end work out both cases from STATUS.
    board.run(1001);
    board.write_control(0, kSoftResetN);
    board.run(1000);
    EXPECT_EQ(board.control(0) & kRunState, 0u);
    const uint32_t count = board.core(0).registers().reg(1);
    const uint32_t stopped_at = board.read_word(kControl[0] + kRegStatus);
    // The core is given time again, to show that a disabled core executes nothing and its count
    // stands still.
    board.run(1000);
    EXPECT_EQ(board.core(0).registers().reg(1), count);
    // Enabled again without a reset: the next instruction is the one it stopped before.
    board.write_control(0, kEnable | kSoftResetN);
    // One cycle is one instruction here, which makes the effect of the first instruction after the
    // resume visible by itself.
    board.run(1);
    EXPECT_NE(board.control(0) & kRunState, 0u);
    // Stopped at word 0, the next instruction is the ADD: the count rises by one and the PC
    // becomes 1. Stopped at word 1, it is the branch: the count stays and the PC returns to 0.
    EXPECT_EQ(board.core(0).registers().reg(1), stopped_at == 0 ? count + 1 : count);
    EXPECT_EQ(board.core(0).pc(), stopped_at == 0 ? 1u : 0u);
}

TEST(Control, IramWrittenWhileRunningTakesEffectAtTheNextReset)
{
    MemoryBoard board;
    board.load_text(0, {qb(7, 0, r(0), imm(0))});
    board.start(0);
    board.run(100);
    board.load_text(0, {ldi(r(1), 9), kHalt});
    board.run(Pruss::kSlice * 2);
    // The new text would have halted at once, so a core that is still enabled after two slices is
    // still executing the old branch to itself.
    EXPECT_TRUE(board.core(0).enabled());
    // The reset in start() is what makes the core take the new words.
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(1), 9u);
}

// A host may write IRAM while the core is disabled: enabling it again, without a reset,
// runs what is there now from where it stopped.
TEST(Control, IramWrittenWhileDisabledRunsAtTheNextEnable)
{
    MemoryBoard board;
    board.load_text(0, {kHalt});
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    // The core stands on word 0, so the LDI written there is the instruction it meets when it is
    // enabled again, with no reset to move the PC.
    board.load_text(0, {ldi(r(1), 9), kHalt});
    board.write_control(0, kEnable | kSoftResetN);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(1), 9u);
    EXPECT_EQ(board.core(0).pc(), 1u);
}

TEST(Control, HostWritesBetweenSyncsAreNeverLost)
{
    MemoryBoard board;
    board.load_text(0, {kHalt});
    board.start(0);
    // The host sets COUNTER_ENABLE after the core saw CONTROL and before it halts.
    board.pruss().sync();
    board.write_control(0, board.control(0) | kCounterEnable);
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    // At the halt the core has to clear ENABLE and RUNSTATE in the word as it is now. Storing back
    // the value it last saw would wipe out the host's bit.
    EXPECT_NE(board.control(0) & kCounterEnable, 0u);
    EXPECT_EQ(board.control(0) & (kEnable | kRunState), 0u);
}

// A host write of CONTROL that lands while the core executes a HALT or an SLP (the core's
// update of CONTROL finds a word it has not seen): the core takes the host's word at once,
// within the run, as the write came first on the board; it does not sit on its HALT or SLP,
// with the host's word unseen, until the next slice.
struct ControlRace {
    const char* name;
    uint32_t last;     // the program's third instruction
    uint32_t host;     // written by the host one instruction before it
    uint32_t r1;       // the count of runs through the program
    uint32_t control;  // ENABLE, RUNSTATE, SLEEPING and COUNTER_ENABLE afterwards
    RunState state;
};

void PrintTo(const ControlRace& race, std::ostream* out)
{
    *out << race.name;
}

class ControlRaces : public ::testing::TestWithParam<ControlRace> {};

TEST_P(ControlRaces, TheCoreTakesTheHostsWordAtOnce)
{
    const ControlRace& race = GetParam();
    for (const bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact" : "run ahead");
        MemoryBoard board;
        board.pruss().set_exact(exact);
        board.load_text(0, {alu(Op::add, r(1), r(1), imm(1)), alu(Op::xor_, r(30), r(30), imm(1)), race.last});
        bool written = false;
        board.core(0).set_pin_observer([&](uint64_t, uint32_t) {
            if (!written)
                board.write_control(0, race.host);
            written = true;
        });
        board.start(0);
        board.run(1000);  // well inside one slice
        ASSERT_TRUE(written);
        EXPECT_EQ(board.control(0) & (kEnable | kRunState | kSleeping | kCounterEnable), race.control);
        EXPECT_EQ(static_cast<int>(board.core(0).state()), static_cast<int>(race.state));
        EXPECT_EQ(board.core(0).registers().reg(1), race.r1);
        const uint32_t pc = race.last == kHalt ? 2 : 3;  // a HALT's PC stays on it
        EXPECT_EQ(board.core(0).pc(), pc);
        EXPECT_EQ(board.read_word(kControl[0] + kRegStatus), pc);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Control, ControlRaces,
    ::testing::Values(
        ControlRace{"halt_kept_enabled", kHalt, kSoftResetN | kEnable | kCounterEnable, 1, kCounterEnable,
                    RunState::disabled},
        ControlRace{"halt_disabled", kHalt, kSoftResetN | kCounterEnable, 1, kCounterEnable, RunState::disabled},
        ControlRace{"halt_reset_and_enabled", kHalt, kEnable, 2, 0, RunState::disabled},
        ControlRace{"slp_kept_enabled", slp(false), kSoftResetN | kEnable | kCounterEnable, 1,
                    kEnable | kRunState | kSleeping | kCounterEnable, RunState::sleeping},
        ControlRace{"slp_disabled", slp(false), kSoftResetN | kCounterEnable, 1, kSleeping | kCounterEnable,
                    RunState::disabled},
        ControlRace{"slp_reset_and_enabled", slp(false), kEnable, 2, kEnable | kRunState | kSleeping, RunState::sleeping}),
    [](const ::testing::TestParamInfo<ControlRace>& info) { return std::string(info.param.name); });

// Firmware that stores CONTROL (here to keep itself enabled) right after a host's write that
// the core has not synchronised yet: on the board the host's write acts first, so it stands.
TEST(Control, FirmwareWriteOfControlDoesNotUndoAHostWriteItHasNotSeen)
{
    MemoryBoard board;
    const std::vector<uint32_t> text = mov32(1, kControl[0]) + std::vector<uint32_t>{
        ldi(r(2), kSoftResetN | kEnable), burst(Op::sbbo, 2, 0, 1, imm(0), 4), qb(7, 0, r(0), imm(0))};
    board.load_text(0, text);
    board.core(0).set_trace_observer([&board](const TraceRecord& record) {
        // Words 0 and 1 load the address, word 2 the value, and word 3 stores it. The record of
        // word 2 therefore comes just before the firmware's store, which places the host's write
        // ahead of it.
        if (record.pc == 2)
            board.write_control(0, kSoftResetN);  // the host disables the core
    });
    board.start(0);
    // If the firmware's value won, the core would spin at word 4 and the run would reach its
    // limit.
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    EXPECT_EQ(board.control(0) & (kEnable | kRunState), 0u);
}

// A host write that leaves the core running came first on the board too, so the firmware's
// later store of the whole word replaces it (here clearing the host's COUNTER_ENABLE).
TEST(Control, FirmwareWriteOfControlReplacesAHostWriteThatLeftItRunning)
{
    MemoryBoard board;
    const std::vector<uint32_t> text = mov32(1, kControl[0]) + std::vector<uint32_t>{
        ldi(r(2), kSoftResetN | kEnable), burst(Op::sbbo, 2, 0, 1, imm(0), 4), ldi(r(3), 1), kHalt};
    board.load_text(0, text);
    board.core(0).set_trace_observer([&board](const TraceRecord& record) {
        // As above, the host's write falls between the LDI at word 2 and the store at word 3, but
        // here ENABLE stays set.
        if (record.pc == 2)
            board.write_control(0, board.control(0) | kCounterEnable);
    });
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    // The LDI after the store has run, so neither write stopped the core.
    EXPECT_EQ(board.core(0).registers().reg(3), 1u);
    EXPECT_EQ(board.control(0) & kCounterEnable, 0u);
}

// PRU0 drives PRU1 through PRU1's CONTROL: each write acts at once, so a reset to word 1
// followed by an enable starts PRU1 there, and a write of 0 to SLEEPING wakes it.
TEST(Control, OneCoreResetsEnablesAndWakesTheOther)
{
    MemoryBoard board;
    // Word 0 is a HALT, so a start at the wrong word would leave r1 at 0. From word 1 on PRU1
    // loads r1, sleeps at word 2 and needs to be woken to reach words 3 and 4.
    board.load_text(1, {kHalt, ldi(r(1), 7), 0x3E000000, ldi(r(2), 1), kHalt});
    // The upper half of CONTROL is the word a reset loads into the PC, so r2.w2 = 1 with r2.w0 = 0
    // resets PRU1 to word 1. The countdown of 2 * 15000 = 30000 cycles leaves PRU1 time to fall
    // asleep; then CONTROL is read, bit 2 (SLEEPING) cleared and the word written back, which
    // keeps ENABLE as it is.
    const std::vector<uint32_t> text = mov32(1, kControl[1]) + std::vector<uint32_t>{
        ldi(w(2, 2), 1), ldi(w(2, 0), 0), burst(Op::sbbo, 2, 0, 1, imm(0), 4),        // reset to word 1
        ldi(w(2, 0), kSoftResetN | kEnable), burst(Op::sbbo, 2, 0, 1, imm(0), 4),  // enable
        ldi(r(3), 15000), alu(Op::sub, r(3), r(3), 1), qb(kQbGt | kQbLt, -1, r(3), imm(0)),  // PRU1 sleeps
        burst(Op::lbbo, 2, 0, 1, imm(0), 4), alu(Op::clr, r(2), r(2), 2), burst(Op::sbbo, 2, 0, 1, imm(0), 4),
        kHalt};
    board.load_text(0, text);
    board.start(0);
    // Whole slices: both writes come before PRU1 would next synchronise by itself.
    board.run(3 * Pruss::kSlice);
    EXPECT_FALSE(board.core(0).enabled());
    EXPECT_FALSE(board.core(1).enabled());
    EXPECT_FALSE(board.core(1).error());
    EXPECT_EQ(board.core(1).registers().reg(1), 7u);
    // Word 3 comes after the sleep, so this is the proof that the write to SLEEPING woke PRU1.
    EXPECT_EQ(board.core(1).registers().reg(2), 1u);
    EXPECT_EQ(board.core(1).pc(), 4u);
}

TEST(Control, FirmwareProgramsItsConstantTable)
{
    MemoryBoard board;
    // CTBIR0: C24 = 0x100 (block 1); lbco through it; then CTPPR1 moves C31 by 0x100.
    board.load_text(0, mov32(1, 0x22020) + std::vector<uint32_t>{ldi(r(2), 1), burst(Op::sbbo, 2, 0, 1, imm(0), 4),
                                                                   burst(Op::lbco, 3, 0, 24, imm(0), 4), kHalt});
    // PRU0's local 0x100 is also 0x100 in the window, and the bytes 9, 8, 7, 6 read little-endian
    // as 0x06070809.
    board.write_bytes(0x100, {9, 8, 7, 6});
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.core(0).registers().reg(3), 0x06070809u);
}

// PRU0 asleep on `slp` (then ldi r1, 1 and HALT) for 1000 cycles, host interrupt 0 its wake-up
// input.
class Sleep : public ::testing::Test {
protected:
    void run_asleep(uint32_t slp)
    {
        board.standard_intc();
        board.write_word(kControl[0] + kRegWakeupEn, 1u << 30);
        board.load_text(0, {slp, ldi(r(1), 1), kHalt});
        board.start(0);
        board.run(1000);
    }
    MemoryBoard board;
};

TEST_F(Sleep, Slp1WakesOnHostInterruptZero)
{
    run_asleep(0x3E800000);
    EXPECT_NE(board.control(0) & kSleeping, 0u);
    EXPECT_EQ(board.core(0).registers().reg(1), 0u);
    board.raise_event(21);
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    EXPECT_EQ(board.core(0).registers().reg(1), 1u);
    EXPECT_EQ(board.control(0) & kSleeping, 0u);
}

TEST_F(Sleep, Slp0WakesOnlyOnAWriteOfZeroToSleeping)
{
    run_asleep(0x3E000000);
    board.raise_event(21);
    board.run(1000);
    EXPECT_EQ(board.core(0).registers().reg(1), 0u);
    board.write_control(0, board.control(0) & ~kSleeping);
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    EXPECT_EQ(board.core(0).registers().reg(1), 1u);
}

// SLP 1 wakes when any input of R31 that WAKEUP_EN selects is 1: each row raises one input.
struct WakeCase {
    const char* name;
    // Bit n selects input n of R31: 0 to 29 are the GPI bits, 30 and 31 are host interrupts 0 and
    // 1.
    uint32_t wakeup_en;
    int event;      // raised through the standard routing, or -1
    // The value given to the GPI inputs once the core sleeps.
    uint32_t gpi;
    bool wakes;
};

// A reset ends a sleep of either kind: the core runs from the new start, awake.
TEST(Control, AResetEndsASleep)
{
    for (uint32_t slp : {0x3E000000u, 0x3E800000u}) {
        SCOPED_TRACE(slp);
        MemoryBoard board;
        board.write_word(kControl[0] + kRegWakeupEn, 1u << 30);
        board.load_text(0, {slp, ldi(r(1), 1), kHalt});
        board.start(0);
        board.run(1000);
        ASSERT_NE(board.control(0) & kSleeping, 0u);
        board.start(0, 1);
        ASSERT_TRUE(board.run_until_stopped(0, 1000));
        EXPECT_EQ(board.core(0).registers().reg(1), 1u);
        EXPECT_EQ(board.control(0) & kSleeping, 0u);
        EXPECT_EQ(board.core(0).pc(), 2u);
    }
}

class WakeUp : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeUp, OnAnyEnabledInput)
{
    const WakeCase& c = GetParam();
    MemoryBoard board;
    board.standard_intc();
    board.write_word(kControl[0] + kRegWakeupEn, c.wakeup_en);
    board.load_text(0, {0x3E800000, ldi(r(1), 1), kHalt});
    board.start(0);
    // The core has to be asleep before an input rises, so that the test sees it being woken and
    // not merely passing over the SLP.
    board.run(1000);
    ASSERT_NE(board.control(0) & kSleeping, 0u);
    if (c.event >= 0)
        board.raise_event(static_cast<unsigned>(c.event));
    board.core(0).set_gpi(c.gpi);
    // A row that must stay asleep uses up the limit, so false is the right result there.
    EXPECT_EQ(board.run_until_stopped(0, 1000), c.wakes);
    EXPECT_EQ(board.core(0).registers().reg(1), c.wakes ? 1u : 0u);
}

// The rows with two bits enabled raise just one of them, so the inputs must be combined by OR and
// not by AND. Event 21 raises bit 30 and event 17 bit 31. The last two rows raise inputs that are
// not selected, in the last one all thirty GPI bits, and expect no wake-up.
INSTANTIATE_TEST_SUITE_P(
    Sleep, WakeUp,
    ::testing::Values(WakeCase{"host_0_of_both_hosts", 3u << 30, 21, 0, true},
                      WakeCase{"host_1_of_both_hosts", 3u << 30, 17, 0, true},
                      WakeCase{"gpi_bit_of_host_and_gpi", 1u << 30 | 1u << 3, -1, 1u << 3, true},
                      WakeCase{"top_gpi_bit", 1u << 29, -1, 1u << 29, true},
                      WakeCase{"input_not_enabled", 1u << 31, 21, 1u << 3, false},
                      WakeCase{"nothing_enabled", 0, 21, 0x3FFFFFFF, false}));

struct ErrorCase {
    const char* name;
    std::vector<uint32_t> text;
    std::vector<std::pair<unsigned, uint32_t>> regs_in;
    // The faulting instruction, counted in words from the start of the text; the set-up words
    // before it count too.
    uint32_t pc;
    // A piece of the message and not all of it, so a row pins down just the part that names its
    // fault.
    const char* contains;
};

class ProgramErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProgramErrors, HaltTheCoreWithAReason)
{
    const ErrorCase& c = GetParam();
    MemoryBoard board;
    board.load_text(0, c.text);
    for (auto [n, value] : c.regs_in)
        board.core(0).registers().set_reg(n, value);
    board.start(0);
    // The limit has to leave room for the program of 2048 NOPs that runs off the end.
    ASSERT_TRUE(board.run_until_stopped(0, 10000));
    const auto& error = board.core(0).error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->pc, c.pc);
    // The PC and STATUS stay on the faulting instruction (`pruss-sim show` reports them).
    EXPECT_EQ(board.core(0).pc(), c.pc);
    // PRU0's STATUS, which holds 16 bits of PC; hence the mask.
    EXPECT_EQ(board.read_word(0x22004), c.pc & 0xFFFF);
    // CONTROL looks the same after a plain HALT, so it is this state that tells a fault from a
    // normal end.
    EXPECT_EQ(board.core(0).state(), RunState::halted_on_error);
    EXPECT_EQ(board.control(0) & (kEnable | kRunState), 0u);
    EXPECT_NE(error->message().find(c.contains), std::string::npos) << error->message();
    // After 2048 NOPs the PC is 2048, past the last word of the text, and there is nothing to
    // compare the reported word with.
    if (c.pc < c.text.size()) {
        EXPECT_EQ(error->word, c.text[c.pc]);
    }
}

// mov32 makes two words and open_ocp_port three, so a load behind both faults at word 5. Targets
// count from the branch: -5 at word 2 is word -3, and 500 at word 2040 is word 2540. Many rows
// stand one step outside a limit that a passing row above just meets: a jump to 2047 runs and one
// to 2048 faults; 4 bytes from r31.b0 fit and 5 do not; the last word of the DDR pool works and
// its neighbour past the end faults.
INSTANTIATE_TEST_SUITE_P(
    Words, ProgramErrors,
    ::testing::Values(
        ErrorCase{"scan", {kNop, 0x28000000}, {}, 1, "scan"},
        ErrorCase{"mvi_size_code_3", {0x2C030000}, {}, 0, "mvi"},
        ErrorCase{"qb_without_condition", {0x40000000}, {}, 0, "no condition"},
        ErrorCase{"jump_outside_iram", {0x210BB800}, {}, 0, "3000"},
        ErrorCase{"jump_register_outside_iram", {ldi(r(1), 3000), 0x20E10000}, {}, 1, "3000"},
        ErrorCase{"jump_to_the_first_word_past_iram", {0x21080000}, {}, 0, "jump to word 2048"},
        ErrorCase{"jump_register_to_the_first_word_past_iram", {ldi(r(1), 2048), 0x20E10000}, {}, 1,
                  "jump to word 2048"},
        ErrorCase{"branch_to_word_minus_1", {kNop, qb(7, -2, r(0), imm(0))}, {}, 1, "branch to word -1"},
        ErrorCase{"branch_to_the_first_word_past_iram",
                  std::vector<uint32_t>(2040, kNop) + std::vector<uint32_t>{qb(kQbEq, 8, r(1), imm(0))}, {}, 2040,
                  "branch to word 2048"},
        // A taken branch leaving the instruction RAM is reported at the branch, with its target.
        ErrorCase{"branch_before_word_0", {kNop, kNop, qb(7, -5, r(0), imm(0))}, {}, 2, "branch to word -3"},
        ErrorCase{"branch_past_word_2047", std::vector<uint32_t>(2040, kNop) + std::vector<uint32_t>{qbb(false, 500, r(1), imm(3))},
                  {}, 2040, "branch to word 2540"},
        ErrorCase{"run_off_the_end", std::vector<uint32_t>(2048, kNop), {}, 2048, "outside the instruction RAM"},
        ErrorCase{"burst_past_the_register_file", {burst(Op::lbbo, 31, 1, 1, imm(0), 8)}, {}, 0, "register file"},
        ErrorCase{"burst_count_one_past_the_register_file", {burst(Op::lbbo, 31, 0, 1, imm(0), kLengthFromR0, true)},
                  {{0, 5}}, 0, "5 bytes from r31.b0 runs past the end of the register file"},
        ErrorCase{"zero_byte_count", {0xFE82C103}, {{0, 0}}, 0, "byte count of 0"},
        ErrorCase{"reserved_local_address", {ldi(r(1), 0x5000), burst(Op::lbbo, 2, 0, 1, imm(0), 4)}, {}, 1,
                  "no memory there"},
        ErrorCase{"data_ram_boundary", {ldi(r(1), 0x1FFE), burst(Op::lbbo, 2, 0, 1, imm(0), 4)}, {}, 1, "crosses"},
        ErrorCase{"outside_the_board",
                  open_ocp_port() + mov32(1, 0x48000000) + std::vector<uint32_t>{burst(Op::sbbo, 2, 0, 1, imm(0), 4)},
                  {}, 5, "outside the PRU-ICSS and the DDR pool (0x9f6c0000, 262144 bytes)"},
        ErrorCase{"ocp_port_closed_at_reset",
                  mov32(1, MemoryBoard::kDdrPhys) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)}, {}, 2,
                  "load of 4 bytes at 0x9f6c0000: OCP master port disabled: clear SYSCFG.STANDBY_INIT"},
        ErrorCase{"unmodelled_soc_module",
                  open_ocp_port() + mov32(1, 0x48030000) + std::vector<uint32_t>{burst(Op::sbbo, 2, 0, 1, imm(0), 4)},
                  {}, 5, "store of 4 bytes at 0x48030000: McSPI0 at 0x48030000 is not modelled"},
        ErrorCase{"debug_block_not_local", mov32(1, 0x22400) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)},
                  {}, 2, "no memory there"},
        ErrorCase{"unaligned_register_access",
                  mov32(1, 0x22002) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)}, {}, 2,
                  "load of 4 bytes at 0x00022002: the control registers take whole, aligned words"},
        ErrorCase{"last_word_of_the_address_space",
                  open_ocp_port() + mov32(1, 0xFFFFFFFC) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)}, {}, 5,
                  "outside the PRU-ICSS and the DDR pool"},
        ErrorCase{"word_before_the_ddr_pool",
                  open_ocp_port() + mov32(1, MemoryBoard::kDdrPhys - 4) +
                      std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)},
                  {}, 5,
                  "outside the PRU-ICSS and the DDR pool"},
        ErrorCase{"first_word_past_the_ddr_pool",
                  open_ocp_port() + mov32(1, MemoryBoard::kDdrPhys + MemoryBoard::kDdrSize) +
                      std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)},
                  {}, 5, "outside the PRU-ICSS and the DDR pool"},
        ErrorCase{"first_word_past_the_intc", mov32(1, 0x21504) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)},
                  {}, 2, "no memory there in the PRU's local map"},
        ErrorCase{"first_word_past_the_control_block",
                  mov32(1, 0x22030) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)}, {}, 2,
                  "no memory there in the PRU's local map"},
        ErrorCase{"top_of_the_local_map", mov32(1, 0x7FFFC) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)},
                  {}, 2, "no memory there in the PRU's local map"},
        ErrorCase{"address_wraps_past_the_top", mov32(1, 0xFFFFFFFE) + std::vector<uint32_t>{burst(Op::lbbo, 2, 0, 1, imm(0), 4)},
                  {}, 2, "address space"},
        ErrorCase{"direct_connect", {xfr(Op::xout, 14, 2, 0, 4)}, {}, 0, "device 14"},
        ErrorCase{"unknown_device", {xfr(Op::xin, 20, 2, 0, 4)}, {}, 0, "does not exist"},
        ErrorCase{"device_before_the_scratch_pad", {xfr(Op::xin, 9, 2, 0, 4)}, {}, 0, "device 9, which does not exist"},
        ErrorCase{"device_after_the_scratch_pad", {xfr(Op::xin, 13, 2, 0, 4)}, {}, 0, "device 13, which does not exist"},
        ErrorCase{"transfer_past_r30", {xfr(Op::xin, 10, 29, 0, 12)}, {}, 0, "r30.b3"},
        ErrorCase{"scratch_pad_r30", {xfr(Op::xout, 10, 29, 0, 8)}, {}, 0, "r0..r29"}));

// A branch target is judged only when the branch is taken. Each of the four words would go to word
// -5, but its condition is false, so the LDI after it has to run.
TEST(ProgramErrors, UntakenBranchOutOfTheRamRunsOn)
{
    // r1 = 0x10000: equal to none of 1, neither above nor below 0x10000, bit 16 set.
    for (uint32_t branch : {qb(kQbEq, -5, r(1), imm(1)), qb(kQbGt, -5, r(1), reg(r(3))), qb(kQbLt, -5, r(1), reg(r(3))),
                            qbb(false, -5, r(1), imm(16))}) {
        MemoryBoard board;
        board.load_text(0, {branch, ldi(r(2), 7), kHalt});
        board.core(0).registers().set_reg(1, 0x10000);
        board.core(0).registers().set_reg(3, 0x10000);
        board.start(0);
        ASSERT_TRUE(board.run_until_stopped(0));
        // The disassembly tells which of the four branches failed.
        EXPECT_FALSE(board.core(0).error()) << disassemble(branch, 0);
        EXPECT_EQ(board.core(0).registers().reg(2), 7u);
    }
}

// The reset accepts word 3000 although the instruction RAM ends at word 2047; the error comes when
// the core tries to execute there, and it carries that PC.
TEST(ProgramErrors, StartOutsideIramIsReportedAtItsPc)
{
    MemoryBoard board;
    board.start(0, 3000);
    ASSERT_TRUE(board.run_until_stopped(0, 100));
    ASSERT_TRUE(board.core(0).error());
    EXPECT_EQ(board.core(0).error()->pc, 3000u);
}

TEST(ProgramErrors, AResetClearsTheErrorAndRunsAgain)
{
    MemoryBoard board;
    board.load_text(0, {0x28000000, kHalt});
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_TRUE(board.core(0).error());
    // Starts at the HALT in word 1, past the SCAN in word 0 that caused the error, so a remaining
    // error could only be the old one.
    board.start(0, 1);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_FALSE(board.core(0).error());
    EXPECT_EQ(board.core(0).pc(), 1u);
}

TEST(Observers, PinChangesArriveWithTheirCycle)
{
    MemoryBoard board;
    std::vector<std::pair<uint64_t, uint32_t>> changes;
    board.core(1).set_pin_observer([&](uint64_t cycle, uint32_t r30) { changes.emplace_back(cycle, r30); });
    // Four instructions write r30 but three change it: the second SET of bit 15 finds the bit
    // already set and must not be reported.
    board.load_text(1, {alu(Op::set, r(30), r(30), 15), kNop, alu(Op::set, r(30), r(30), 15),
                        alu(Op::clr, r(30), r(30), 15), ldi(r(1), 0x100), burst(Op::lbbo, 30, 0, 1, imm(0), 4), kHalt});
    // PRU1's local 0x100 is 0x2100 in the window; the first byte becomes the 1 loaded into r30.
    board.write_bytes(0x2100, {1, 0, 0, 0});
    board.start(1);
    ASSERT_TRUE(board.run_until_stopped(1));
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].second, 0x8000u);
    EXPECT_EQ(changes[1].second, 0u);
    // SET is word 0 and CLR word 3, and each instruction between them takes one cycle.
    EXPECT_EQ(changes[1].first - changes[0].first, 3u);
    EXPECT_EQ(changes[2].second, 1u);
}

// Every write that reaches any byte of R30, and only those, goes to the pin observer.
struct PinCase {
    const char* name;
    std::vector<uint32_t> text;
    std::vector<uint32_t> changes;  // R30 after each change
};

class PinWrites : public ::testing::TestWithParam<PinCase> {};

// The observer has to see the same values, in the same order, as the row lists. A row without
// changes fails on any report.
TEST_P(PinWrites, ReachThePinObserver)
{
    MemoryBoard board;
    std::vector<uint32_t> changes;
    board.core(0).set_pin_observer([&](uint64_t, uint32_t r30) { changes.push_back(r30); });
    board.load_text(0, GetParam().text);
    // The bytes count up from 1, so a reported value names the byte that reached r30: five bytes
    // loaded from r29 on put the fifth, 5, into r30.b0.
    board.write_bytes(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
    board.core(0).registers().set_reg(1, 0x100);
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_FALSE(board.core(0).error()) << board.core(0).error()->message();
    EXPECT_EQ(changes, GetParam().changes);
}

// The burst from r30.b3 puts one byte into r30 and the next into r31, so 0x01000000 is reported.
// The last row writes the registers on both sides, r28, r29 and r31, by constants and by bursts
// that stop right before r30 or start right after it, and no report may come.
INSTANTIATE_TEST_SUITE_P(
    Observers, PinWrites,
    ::testing::Values(
        PinCase{"byte_0", {ldi(b(30, 0), 1), kHalt}, {1}},
        PinCase{"byte_3", {ldi(b(30, 3), 0x80), kHalt}, {0x80000000}},
        PinCase{"burst_ending_at_byte_0", {burst(Op::lbbo, 29, 0, 1, imm(0), 5), kHalt}, {5}},
        PinCase{"burst_starting_at_byte_3", {burst(Op::lbbo, 30, 3, 1, imm(0), 2), kHalt}, {0x01000000}},
        PinCase{"fill_of_byte_3", {xfr(Op::xin, kDeviceFill, 30, 3, 1), kHalt}, {0xFF000000}},
        PinCase{"neighbours_only", {ldi(b(29, 3), 1), ldi(b(31, 0), 1), burst(Op::lbbo, 28, 0, 1, imm(0), 8),
                                    burst(Op::lbbo, 31, 0, 1, imm(0), 4), kHalt},
                {}}));

// A store of R31 stores its inputs as they are now, whatever part of R31 it covers.
TEST(Core, StoresOfR31TakeItsInputs)
{
    MemoryBoard board;
    // The first store takes the low byte of r31, 0x67. The second begins with r28 at 0x104, which
    // puts r31 at 0x104 + 3 * 4 = 0x110.
    board.load_text(0, {ldi(r(1), 0x100), burst(Op::sbbo, 31, 0, 1, imm(0), 1), burst(Op::sbbo, 28, 0, 1, imm(4), 16),
                        kHalt});
    board.core(0).set_gpi(0x1234567);
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    EXPECT_EQ(board.read_bytes(0x100, 1), (std::vector<uint8_t>{0x67}));
    EXPECT_EQ(board.read_word(0x110), 0x1234567u);
}

TEST(Observers, TraceNamesEachInstructionAndTheRegistersItChanged)
{
    MemoryBoard board;
    std::vector<TraceRecord> trace;
    board.core(0).set_trace_observer([&](const TraceRecord& record) { trace.push_back(record); });
    board.load_text(0, {ldi(r(1), 5), alu(Op::add, r(2), r(1), 1), kHalt});
    board.start(0);
    ASSERT_TRUE(board.run_until_stopped(0));
    // The HALT gets a record of its own, which makes three.
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[1].pc, 1u);
    EXPECT_EQ(trace[1].word, alu(Op::add, r(2), r(1), 1));
    EXPECT_EQ(trace[1].cycle, trace[0].cycle + 1);
    ASSERT_EQ(trace[1].changed.size(), 1u);
    // The pair holds the register and its value after the instruction: r2 = 5 + 1 = 6.
    EXPECT_EQ(trace[1].changed[0], (std::pair<unsigned, uint32_t>(2, 6)));
    EXPECT_TRUE(trace[2].changed.empty());
}

TEST(ScratchPad, SharedByTheCoresAndPru1LosesACollision)
{
    MemoryBoard board;
    // Both store to bank 0 in the same cycle: PRU0 wins, PRU1 waits one cycle.
    board.load_text(0, {xfr(Op::xout, 10, 2, 0, 4), kHalt});
    // The XIN after the store reads another bank, so it meets no collision and adds no stall of
    // its own.
    board.load_text(1, {xfr(Op::xout, 10, 2, 0, 4), xfr(Op::xin, 11, 3, 0, 4), kHalt});
    board.core(0).registers().set_reg(2, 0x1111);
    board.core(1).registers().set_reg(2, 0x2222);
    board.write_control(0, 2 | kCounterEnable);
    // Neither write runs anything by itself. Both cores start when the board next runs, which puts
    // their first instructions in the same cycle.
    board.write_control(1, 2 | kCounterEnable);
    ASSERT_TRUE(board.run_until_stopped(0));
    ASSERT_TRUE(board.run_until_stopped(1));
    uint32_t stored;
    // A bank is laid out as the bytes of the registers in order, so r2 is at 4 * 2 = 8.
    std::memcpy(&stored, board.pruss().scratchpad().bank[0] + 8, 4);
    EXPECT_EQ(stored, 0x2222u);  // PRU1's store came a cycle later
    // The cycle PRU1 waited is counted as a stall; PRU0, which went first, has none.
    EXPECT_EQ(board.read_word(kControl[1] + kRegStall), 1u);
    EXPECT_EQ(board.read_word(kControl[0] + kRegStall), 0u);
}

// The second argument is the word's own position. A branch needs it for its label: offset -2 at
// word 4 is shown as L0002.
TEST(Disassembly, TraceTextOfTheSharedRamProgram)
{
    EXPECT_EQ(disassemble(0x81083C82, 6), "sbco &r2, c28, 8, 4");
    EXPECT_EQ(disassemble(0x6F00E1FE, 4), "qbne L0002, r1, 0");
}

}  // namespace
}  // namespace pru_core
