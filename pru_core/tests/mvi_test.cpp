// SPDX-License-Identifier: MIT
// MVIB/MVIW/MVID on the core: pointers in r1.b0..b3 into the register file, their steps,
// zero extension into a direct destination, and a pointer past the register file as an error.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "disasm.h"
#include "isa.h"
#include "named_case.h"
#include "testing/memory_board.h"

namespace pru_core {
namespace {

// Builds single MVI instruction words from a destination and a source, runs each one followed by a
// HALT on core 0 of a test board, and compares registers afterwards. The table-driven cases also
// check the disassembly of the same word, so encoder, disassembler and core have to agree on it.
// Separate tests cover a pointer that runs out of range and operand forms that the decoder must
// reject.
struct Side {
    uint8_t mode, reg, sel;
};

Side pointer(uint8_t mode, uint8_t byte) { return {mode, 1, byte}; }
Side direct(uint8_t reg, uint8_t sel = kSelWhole) { return {kMviDirect, reg, sel}; }

// The size code goes into `length` as it is, not as a byte count: 0, 1 and 2 move 1, 2 and 4
// bytes.
uint32_t mvi(unsigned size_code, Side dst, Side src)
{
    Decoded d;
    d.op = Op::mvi;
    d.length = static_cast<uint8_t>(size_code);
    d.dst_mode = dst.mode;
    d.rd = dst.reg;
    d.rd_sel = dst.sel;
    d.src_mode = src.mode;
    d.rs1 = src.reg;
    d.rs1_sel = src.sel;
    return encode(d);
}

constexpr uint32_t kHalt = 0x2A000000;

struct MviCase {
    const char* name;
    uint32_t word;
    const char* text;  // as the disassembler writes it
    // Registers missing from `regs_out` are not compared, so a case must list each one whose value
    // matters.
    std::vector<std::pair<unsigned, uint32_t>> regs_in, regs_out;
};

class Mvi : public ::testing::TestWithParam<MviCase> {};

TEST_P(Mvi, MovesThroughThePointer)
{
    const MviCase& c = GetParam();
    EXPECT_EQ(disassemble(c.word, 0), c.text);
    testing::MemoryBoard board;
    board.load_text(0, {c.word, kHalt});
    for (auto [n, value] : c.regs_in) board.core(0).registers().set_reg(n, value);
    board.start(0, 0);
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    const Core& core = board.core(0);
    // An error stops the core too, so having stopped does not yet prove that the move worked.
    ASSERT_FALSE(core.error()) << core.error()->message();
    for (auto [n, value] : c.regs_out)
        EXPECT_EQ(core.registers().reg(n), value) << "r" << n << " = 0x" << std::hex << core.registers().reg(n);
}

// Pointers count bytes, four to a register, lowest byte first. Pointer 13 is r3.b1, so a halfword
// from 0x11223344 takes 0x33 and 0x22, giving 0x2233, and the step leaves 15. A pre-decrement
// moves first: 28 - 4 = 24, the start of r6.
INSTANTIATE_TEST_SUITE_P(Moves, Mvi, ::testing::Values(
    MviCase{"ByteIntoAWholeRegisterIsZeroExtended", mvi(0, direct(2), pointer(kMviPointer, 0)), "mvib r2, *r1.b0",
            {{1, 12}, {2, 0xFFFFFFFF}, {3, 0x11223344}}, {{1, 12}, {2, 0x44}}},
    MviCase{"HalfwordAcrossBytesThenStep", mvi(1, direct(2), pointer(kMviPostIncrement, 0)), "mviw r2, *r1.b0++",
            {{1, 13}, {3, 0x11223344}}, {{1, 15}, {2, 0x2233}}},
    MviCase{"WordStoredAfterAStepDown", mvi(2, pointer(kMviPreDecrement, 1), direct(5)), "mvid *--r1.b1, r5",
            {{1, 28 << 8}, {5, 0xCAFEF00D}}, {{1, 24 << 8}, {6, 0xCAFEF00D}, {5, 0xCAFEF00D}}},
    MviCase{"DirectSourceGivesItsLowBytes", mvi(0, pointer(kMviPointer, 2), direct(4, kSelW0)), "mvib *r1.b2, r4.w0",
            {{1, 32 << 16}, {4, 0x1234}, {8, 0xAAAAAAAA}}, {{8, 0xAAAAAA34}}},
    MviCase{"NarrowDestinationKeepsTheLowBytes", mvi(2, direct(2, kSelB0 + 1), pointer(kMviPointer, 3)),
            "mvid r2.b1, *r1.b3", {{1, 12u << 24}, {2, 0}, {3, 0x11223344}}, {{2, 0x4400}}},
    MviCase{"BothSidesPointers", mvi(1, pointer(kMviPostIncrement, 0), pointer(kMviPostIncrement, 1)),
            "mviw *r1.b0++, *r1.b1++", {{1, (12 << 8) | 16}, {3, 0xBEEF}}, {{4, 0xBEEF}, {1, (14 << 8) | 18}}}));

TEST(MviErrors, APointerPastTheRegisterFileStopsTheCore)
{
    testing::MemoryBoard board;
    board.load_text(0, {mvi(2, direct(2), pointer(kMviPointer, 0)), kHalt});
    // The register file ends at byte 128, so a 4-byte read at 126 starts inside it and runs two
    // bytes over.
    board.core(0).registers().set_reg(1, 126);
    board.start(0, 0);
    ASSERT_TRUE(board.run_until_stopped(0, 1000));
    const auto& error = board.core(0).error();
    ASSERT_TRUE(error);
    EXPECT_NE(error->message().find("reads past the register file"), std::string::npos) << error->message();
    EXPECT_EQ(error->pc, 0u);
}

TEST(MviErrors, PointersOutsideR1DoNotDecode)
{
    // The accepted form comes first, so the rejections below come down to the one operand each
    // changes: a pointer in r2, then a halfword selector as pointer.
    Decoded d = decode(mvi(0, direct(2), pointer(kMviPointer, 0)));
    EXPECT_EQ(d.op, Op::mvi);
    EXPECT_EQ(decode(mvi(0, direct(2), Side{kMviPointer, 2, 0})).op, Op::illegal);
    EXPECT_EQ(decode(mvi(0, Side{kMviPointer, 1, kSelW0}, direct(2))).op, Op::illegal);
}

}  // namespace
}  // namespace pru_core
