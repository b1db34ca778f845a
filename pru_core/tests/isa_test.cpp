// SPDX-License-Identifier: MIT
// Decoder, encoder and disassembler against the worked encodings, word for word.
#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "disasm.h"
#include "isa.h"
#include "state.h"

namespace pru_core {
namespace {

// Checks the static model of the core: words to decoded fields and back, decoded words to
// assembler text, whole images to listings, and then the storage rules of registers and constant
// entries. The table below feeds two parameterised tests, so each word must both disassemble to
// its exact text and encode back unchanged. A second table holds words the decoder must refuse
// with a reason. The listing tests rest on both, since a listing shows an instruction only where
// an assembler would give the same word again, and data otherwise.
struct Encoding {
    uint32_t word;
    uint32_t pc;  // where it sits, for branch targets
    const char* text;
};

// GoogleTest prints parameters through this operator, so a failing case shows its instruction text
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Encoding& e)
{
    return out << e.text;
}

class WorkedEncoding : public testing::TestWithParam<Encoding> {};

// Text is compared exactly, so number style counts: immediates up to 255 are decimal, while 0x100
// and above are hex. Branch words hold only a distance, which pc turns into a label: 0x6F00E1FE at
// word 4 holds -2 and prints L0002.
TEST_P(WorkedEncoding, DisassemblesToTheAssemblerText)
{
    EXPECT_EQ(disassemble(GetParam().word, GetParam().pc), GetParam().text);
}

TEST_P(WorkedEncoding, EncodesBackToTheSameWord)
{
    const Decoded d = decode(GetParam().word);
    // Stops here on an illegal word, as there would be no fields worth encoding, and prints the
    // decoder's reason.
    ASSERT_NE(d.op, Op::illegal) << d.why;
    EXPECT_EQ(encode(d), GetParam().word) << std::hex << encode(d);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, WorkedEncoding,
    testing::Values(
        Encoding{0xC91FFF00, 7, "qbbc L0007, r31, 31"},  // wbs r31, 31
        Encoding{0x240000D1, 0, "ldi r17.w2, 0"}, Encoding{0x24001191, 0, "ldi r17.w0, 17"},
        Encoding{0x81242091, 0, "sbco &r17, c0, 36, 4"}, Encoding{0x240000E0, 0, "ldi r0, 0"},
        Encoding{0x240002C1, 0, "ldi r1.w2, 2"}, Encoding{0x24202C81, 0, "ldi r1.w0, 0x202c"},
        Encoding{0xE1002180, 0, "sbbo &r0, r1, 0, 4"}, Encoding{0x24000AF1, 0, "ldi r17, 10"},
        Encoding{0x81003F91, 0, "sbco &r17, c31, 0, 4"}, Encoding{0x2400221F, 0, "ldi r31.b0, 34"},
        Encoding{0x2A000000, 0, "halt"}, Encoding{0x0101E2E2, 0, "add r2, r2, 1"},
        Encoding{0x0501E1E1, 0, "sub r1, r1, 1"}, Encoding{0x6F00E1FE, 4, "qbne L0002, r1, 0"},
        Encoding{0x17000184, 0, "not r4.w0, r1.b0"}, Encoding{0x2701F0E0, 0, "lmbd r0, r16, 1"},
        Encoding{0x1D02E3E3, 0, "clr r3, r3, 2"}, Encoding{0x1F0FFEFE, 0, "set r30, r30, 15"},
        Encoding{0x10E2E2E1, 0, "and r1, r2, r2"}, Encoding{0x1300E2E1, 0, "or r1, r2, 0"},
        Encoding{0x61058201, 3, "qbgt L0004, r2.w0, 5"}, Encoding{0xD1052103, 2, "qbbs L0005, r1.b1, 5"},
        Encoding{0x79000000, 9, "qba L0009"}, Encoding{0x21000500, 0, "jmp L0005"},
        Encoding{0x209E0000, 0, "jmp r30.w0"}, Encoding{0x2300039E, 0, "jal r30.w0, L0003"},
        Encoding{0x31040002, 1, "loop L0003, 5"}, Encoding{0x30FC0002, 1, "loop L0003, r28"},
        Encoding{0x31048002, 1, "iloop L0003, 5"}, Encoding{0x2EFF8380, 0, "zero &r0, 8"},
        Encoding{0x2EFF00A1, 0, "fill &r1.b1, 2"}, Encoding{0x2F050382, 0, "xout 10, &r2, 8"},
        Encoding{0x2E850382, 0, "xin 10, &r2, 8"}, Encoding{0x2F850382, 0, "xchg 10, &r2, 8"},
        Encoding{0x2E80039A, 0, "xin 0, &r26, 8"}, Encoding{0x2F000019, 0, "xout 0, &r25, 1"},
        Encoding{0xF1014542, 0, "lbbo &r2.b2, r5, 1, 5"}, Encoding{0xFE82C103, 0, "lbbo &r3, r1, r2.w0, b0"},
        Encoding{0x91007882, 0, "lbco &r2, c24, 0, 8"}, Encoding{0x81083C82, 0, "sbco &r2, c28, 8, 4"},
        Encoding{0x3E000000, 0, "slp 0"}, Encoding{0x3E800000, 0, "slp 1"},
        Encoding{0x12E0E0E0, 0, "or r0, r0, r0"}, Encoding{0x240100E0, 0, "ldi r0, 0x100"},
        Encoding{0x24CAFEC2, 0, "ldi r2.w2, 0xcafe"}, Encoding{0x2400231F, 0, "ldi r31.b0, 35"},
        // The top bit of each wide field: a transfer of 124 bytes, a loop end 255 words away.
        Encoding{0x2EFFBD80, 0, "zero &r0, 124"}, Encoding{0x310400FF, 0, "loop L00FF, 5"}));

// Every field selector, both operand kinds and the long length codes, built by the encoder
// and read back by the decoder.
TEST(Encoder, FieldFormsSurviveARoundTrip)
{
    for (uint8_t sel = 0; sel < 8; ++sel) {
        for (bool io : {false, true}) {
            for (Op op : {Op::add, Op::rsc, Op::max, Op::lmbd, Op::lbbo, Op::sbco}) {
                Decoded d;
                d.op = op;
                d.rd = 29;
                // A burst starts at one of four bytes, so its register selector has two bits: sel
                // 6 becomes 2. ALU operations use all eight selector values.
                d.rd_sel = op == Op::lbbo || op == Op::sbco ? sel & 3 : sel;
                d.rs1 = 5;
                d.rs1_sel = sel;
                d.io = io;
                d.imm = io ? 0xA5 : 0;
                d.rs2 = io ? 0 : 17;
                // Counts down while rs1_sel counts up, so the two never match and an encoder or
                // decoder that swapped them would be caught.
                d.rs2_sel = io ? kSelWhole : 7 - sel;
                d.length = 97 + sel * 4;
                if (op != Op::lbbo && op != Op::sbco)
                    d.length = 0;
                const uint32_t word = encode(d);
                const Decoded back = decode(word);
                EXPECT_EQ(back.op, op) << std::hex << word;
                // Comparing whole words also covers the fields not checked one by one below, such
                // as rs1, rs2 and imm.
                EXPECT_EQ(encode(back), word) << std::hex << word;
                EXPECT_EQ(back.rd_sel, d.rd_sel);
                if (op != Op::lbbo && op != Op::sbco) {
                    EXPECT_EQ(back.rs1_sel, sel);  // bursts keep length bits there
                }
                EXPECT_EQ(back.io, io);
                EXPECT_EQ(back.length, d.length);
            }
        }
    }
}

TEST(Decoder, BranchOffsetsAreSignedTenBits)
{
    // Both ends of the range, the values around zero, and 255/256, where the offset outgrows the
    // word's low byte and needs the two bits kept at 25 and 26.
    for (int32_t offset : {-512, -1, 0, 1, 255, 256, 511}) {
        Decoded d;
        d.op = Op::qbbc;
        d.io = true;
        d.imm = 3;
        d.offset = offset;
        EXPECT_EQ(decode(encode(d)).offset, offset);
        // Only the operation and condition change; offset and immediate carry over, so the compare
        // branch is tested with the same distance as the bit-test branch.
        d.op = Op::qb;
        d.cond = kQbEq;
        EXPECT_EQ(decode(encode(d)).offset, offset);
    }
}

struct IllegalWord {
    uint32_t word;
    const char* why_contains;
};

class Illegal : public testing::TestWithParam<IllegalWord> {};

TEST_P(Illegal, DecodesAsIllegalWithAReason)
{
    const Decoded d = decode(GetParam().word);
    EXPECT_EQ(d.op, Op::illegal);
    // Must be an ASSERT: the next line builds a std::string from why, which is undefined for a
    // null pointer.
    ASSERT_NE(d.why, nullptr);
    EXPECT_NE(std::string(d.why).find(GetParam().why_contains), std::string::npos) << d.why;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(disassemble(GetParam().word, 0).rfind(".word 0x", 0), 0u);
}

// Several words are one field away from a valid one in the first table. Bits 24 and 23 select the
// transfer: 01 is xin, 10 xout, 11 xchg, and 0x2E000382 has 00. 0x31040000 is a loop whose end
// distance is 0.
INSTANTIATE_TEST_SUITE_P(
    Words, Illegal,
    testing::Values(IllegalWord{0x28000000, "scan"}, IllegalWord{0x2C030000, "mvi"}, IllegalWord{0x2C200000, "pointer"},
                    IllegalWord{0x40000000, "no condition"}, IllegalWord{0xA0000000, "101"},
                    IllegalWord{0x2E804382, "sxin"}, IllegalWord{0x2E000382, "direction"},
                    IllegalWord{0x25000000, "ldi"}, IllegalWord{0x32000000, "reserved"},
                    IllegalWord{0x3C000000, "reserved"}, IllegalWord{0xC0000000, "neither"},
                    IllegalWord{0xD8000000, "neither"}, IllegalWord{0x31040000, "loop"}));

TEST(Listing, LabelsTargetsAndMarksNonInstructions)
{
    const std::vector<uint32_t> words = {
        0x24000AE1,  // ldi r1, 10
        0x0501E1E1,  // sub r1, r1, 1
        0x6F00E1FF,  // qbne L0001, r1, 0
        0x28000000,  // scan: not an instruction
        0x2A000001,  // halt with a stray bit: not what an assembler writes
        0x21010000,  // jmp 0x100: outside the image
        0x31040002,  // loop L0008, 5 (the end of the image)
        0x2A000000,  // halt
    };
    // The whole string is compared, padding included: four spaces, then text filled to 32 columns.
    // A label may stand just past the last word, as the loop at 6 plus 2 gives L0008, but the jump
    // to 0x100 has no line to label and becomes data.
    EXPECT_EQ(listing(words),
              "    ldi r1, 10                      // 0000: 24000ae1\n"
              "L0001:\n"
              "    sub r1, r1, 1                   // 0001: 0501e1e1\n"
              "    qbne L0001, r1, 0               // 0002: 6f00e1ff\n"
              "    .word 0x28000000                // 0003: 28000000 (scan is not an instruction of the AM335x core)\n"
              "    .word 0x2a000001                // 0004: 2a000001 (halt)\n"
              "    .word 0x21010000                // 0005: 21010000 (jmp L0100)\n"
              "    loop L0008, 5                   // 0006: 31040002\n"
              "    halt                            // 0007: 2a000000\n"
              "L0008:\n");
}

// Words the core decodes but an assembler would not write back: listed as data.
TEST(Listing, WordsAnAssemblerRefusesAreData)
{
    const uint32_t words[] = {
        0xF1FF7FFF,  // lbbo &r31.b3 of 124 bytes: past the register file
        0x2EAD83BF,  // xin 91, &r29.b1, 8: past r30.b3
        0x2F7F83A0,  // xout 254: a device an assembler does not name
        0x1D40E3E3,  // clr r3, r3, 64: bit number above 31
        0x2412341F,  // ldi r31.b0, 0x1234: wider than the field
        0x2EFF0380 | (124u << 7),  // zero with a count from r0.b0
    };
    for (uint32_t word : words) {
        // Without this check the test could pass for the wrong reason, since illegal words are
        // listed as data too.
        ASSERT_NE(decode(word).op, Op::illegal) << std::hex << word;
        EXPECT_EQ(listing({word}).rfind("    .word 0x", 0), 0u) << listing({word});
    }
    // The counterpart to 0x1234 above: 255 is the largest value a byte field holds, so it stays an
    // instruction.
    EXPECT_EQ(listing({0x2400FF1F}).rfind("    ldi r31.b0, 255", 0), 0u);
}

TEST(Listing, StartsWithTheOriginAndNumbersFromIt)
{
    // The origin is printed in decimal, labels and addresses in hex. The second word branches by
    // -1 from 0x11, so both share the label L0010.
    EXPECT_EQ(listing({0x79000000, 0x7F0000FF}, 0x10),
              ".origin 16\n"
              "L0010:\n"
              "    qba L0010                       // 0010: 79000000\n"
              "    qba L0010                       // 0011: 7f0000ff\n");
}

TEST(Listing, BranchBeforeTheImageIsAWord)
{
    // The same word as in the previous test, now at word 0: -1 wraps to 0xFFFF, where no label can
    // be placed. Whether a branch is listed as code thus depends on its position.
    EXPECT_EQ(listing({0x7F0000FF}),
              "    .word 0x7f0000ff                // 0000: 7f0000ff (qba LFFFF)\n");
}

TEST(RegisterFile, FieldsReadZeroExtendedAndWriteTruncated)
{
    RegisterFile r;
    // Each byte has its top bit set, so a sign-extending read would show: b1 would come back as
    // 0xFFFFFF82 instead of 0x82.
    r.set_reg(5, 0x80818283);
    EXPECT_EQ(r.field(5, 1), 0x82u);
    EXPECT_EQ(r.field(5, kSelW1), 0x8182u);
    EXPECT_EQ(r.field(5, kSelW2), 0x8081u);
    // w1 covers bits 8 to 23. Of 0x12345 only 0x2345 is stored; the dropped 1 would otherwise land
    // in b3 and change its 0x80.
    r.set_field(5, kSelW1, 0x12345);
    EXPECT_EQ(r.reg(5), 0x80234583u);
    r.set_field(5, 3, 0x1FF);
    EXPECT_EQ(r.reg(5), 0xFF234583u);
    r.set_field(5, kSelW2, 0x1ABCD);
    EXPECT_EQ(r.reg(5), 0xABCD4583u);
    EXPECT_EQ(r.bytes[20], 0x83);  // little-endian byte array: r5.b0 at offset 20
}

// Entries c24..c31, the ones the control registers program.
void expect_programmable_entries(const ConstantTable& table, const std::array<uint32_t, 8>& expected)
{
    for (unsigned n = 0; n < 8; ++n)
        EXPECT_EQ(table.entry[24 + n], expected[n]) << "c" << 24 + n;
}

TEST(ConstantTable, ProgrammableEntriesFollowTheirRegisters)
{
    ConstantTable table;
    EXPECT_EQ(table.entry[28], 0u);
    EXPECT_EQ(table.entry[31], 0x80000000u);
    // Each argument programs two entries, low half first, with the field shifted left by 8 onto a
    // fixed base. 0x00030001 gives c24 = 0x100 and c25 = 0x2000 + 0x300; 0x0012 in the second
    // keeps only its low 4 bits, so c26 ends in 0x200. The last two carry 16-bit pointers: 0x0012
    // makes c29 0x49001200.
    table.program(0x00030001, 0x00FF0012, 0x00120100, 0xFFFF0010);
    expect_programmable_entries(table, {0x100u, 0x2300u, 0x2E200u, 0x32F00u, 0x10000u, 0x49001200u, 0x40001000u,
                                        0x80FFFF00u});
    // Every bit set: each entry keeps only its field (4-bit block index, 16-bit pointer).
    table.program(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    expect_programmable_entries(table, {0xF00u, 0x2F00u, 0x2EF00u, 0x32F00u, 0xFFFF00u, 0x49FFFF00u, 0x40FFFF00u,
                                        0x80FFFF00u});
    // The first and last entries below the programmable range must survive programming; c23 sits
    // directly under c24, so a write one slot too low would show here.
    EXPECT_EQ(table.entry[0], 0x20000u);
    EXPECT_EQ(table.entry[23], 0x480CA000u);
}

}  // namespace
}  // namespace pru_core
