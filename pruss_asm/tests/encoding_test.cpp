// Encodings word for word: the reference encodings of the core's documentation and of a
// real assembler's output, then every operand form of each instruction, then directives.
#include "assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct EncodingCase {
    const char* source;
    std::vector<uint32_t> words;
};

void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.source; }

std::string hex_words(const std::vector<uint32_t>& words)
{
    std::string text;
    for (uint32_t word : words) {
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "%08X ", word);
        text += buffer;
    }
    return text;
}

std::string error_text(const pruss_asm::Assembly& assembly)
{
    std::string text;
    for (const auto& e : assembly.errors) text += std::to_string(e.line) + ": " + e.reason + "\n";
    return text;
}

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, AssemblesToTheseWords)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble(GetParam().source);
    ASSERT_TRUE(assembly.ok()) << error_text(assembly);
    EXPECT_EQ(hex_words(assembly.text), hex_words(GetParam().words)) << GetParam().source;
}

// The core's documented encodings, as a real assembler wrote them or as checked against the
// documented field layouts.
INSTANTIATE_TEST_SUITE_P(Reference, Encoding, ::testing::Values(
    EncodingCase{"wbs r31, 31", {0xC91FFF00}},
    EncodingCase{"qbbc $, r31, 31", {0xC91FFF00}},
    EncodingCase{"ldi r17.w2, 0", {0x240000D1}},
    EncodingCase{"ldi r17.w0, 17", {0x24001191}},
    EncodingCase{"sbco r17, c0, 0x24, 4", {0x81242091}},
    EncodingCase{"mov r0, 0", {0x240000E0}},
    EncodingCase{"mov r1, 0x2202C", {0x240002C1, 0x24202C81}},
    EncodingCase{"sbbo r0, r1, 0, 4", {0xE1002180}},
    EncodingCase{"mov r17, 10", {0x24000AF1}},
    EncodingCase{"sbco r17, c31, 0, 4", {0x81003F91}},
    EncodingCase{"mov r31.b0, 34", {0x2400221F}},
    EncodingCase{"halt", {0x2A000000}},
    EncodingCase{"add r2, r2, 1", {0x0101E2E2}},
    EncodingCase{"sub r1, r1, 1", {0x0501E1E1}},
    EncodingCase{".origin 2\nqbne -2, r1, 0", {0, 0, 0x6F00E1FE}},
    EncodingCase{"not r4.w0, r1.b0", {0x17000184}},
    EncodingCase{"lmbd r0, r16, 1", {0x2701F0E0}},
    EncodingCase{"clr r3, r3, 2", {0x1D02E3E3}},
    EncodingCase{"set r30, r30, 15", {0x1F0FFEFE}},
    EncodingCase{"and r1, r2, r2", {0x10E2E2E1}},
    EncodingCase{"mov r1, r2", {0x10E2E2E1}},
    EncodingCase{"or r1, r2, 0", {0x1300E2E1}},
    EncodingCase{"qbgt +1, r2.w0, 5", {0x61058201}},
    EncodingCase{"qbbs +3, r1.b1, 5", {0xD1052103}},
    EncodingCase{"qba 0", {0x79000000}},
    EncodingCase{"jmp 5", {0x21000500}},
    EncodingCase{"jmp r30.w0", {0x209E0000}},
    EncodingCase{"jal r30.w0, 3", {0x2300039E}},
    EncodingCase{"loop +2, 5", {0x31040002}},
    EncodingCase{"loop +2, r28", {0x30FC0002}},
    EncodingCase{"iloop +2, 5", {0x31048002}},
    EncodingCase{"zero &r0, 8", {0x2EFF8380}},
    EncodingCase{"fill &r1.b1, 2", {0x2EFF00A1}},
    EncodingCase{"xout 10, r2, 8", {0x2F050382}},
    EncodingCase{"xin 10, r2, 8", {0x2E850382}},
    EncodingCase{"xchg 10, r2, 8", {0x2F850382}},
    EncodingCase{"xin 0, r26, 8", {0x2E80039A}},
    EncodingCase{"xout 0, r25, 1", {0x2F000019}},
    EncodingCase{"lbbo &r2.b2, r5, 1, 5", {0xF1014542}},
    EncodingCase{"lbbo &r3, r1, r2.w0, b0", {0xFE82C103}},
    EncodingCase{"lbco &r2, c24, 0, 8", {0x91007882}},
    EncodingCase{"sbco &r2, c28, 8, 4", {0x81083C82}},
    EncodingCase{"slp 0", {0x3E000000}},
    EncodingCase{"slp 1", {0x3E800000}},
    EncodingCase{"wbs r31, 30", {0xC91EFF00}},
    EncodingCase{"nop", {0x12E0E0E0}},
    // Store a value to shared RAM, signal, halt.
    EncodingCase{"ldi r0, 0x100\n"
                 "mov r1, 0x22028\n"
                 "sbbo r0, r1, 0, 4\n"
                 "mov r2, 0xCAFEBABE\n"
                 "sbco r2, c28, 8, 4\n"
                 "mov r31.b0, 35\n"
                 "halt\n",
                 {0x240100E0, 0x240002C1, 0x24202881, 0xE1002180, 0x24CAFEC2, 0x24BABE82, 0x81083C82, 0x2400231F,
                  0x2A000000}},
    // A counted loop with a backward branch.
    EncodingCase{"      ldi r1, 10\n"
                 "      ldi r2, 0\n"
                 "top:  add r2, r2, 1\n"
                 "      sub r1, r1, 1\n"
                 "      qbne top, r1, 0\n"
                 "      halt\n",
                 {0x24000AE1, 0x240000E2, 0x0101E2E2, 0x0501E1E1, 0x6F00E1FE, 0x2A000000}},
    // A hardware loop of five iterations.
    EncodingCase{"ldi r2, 0\nloop end, 5\nadd r2, r2, 3\nend: halt\n",
                 {0x240000E2, 0x31040002, 0x0103E2E2, 0x2A000000}},
    EncodingCase{"slp 1\nldi r1, 1\nhalt", {0x3E800000, 0x240001E1, 0x2A000000}}));

// Each instruction in each of its operand forms.
INSTANTIATE_TEST_SUITE_P(Forms, Encoding, ::testing::Values(
    // ALU: every sub-op, register and immediate second operands, every field selector.
    EncodingCase{"add r1, r2, r3", {0x00E3E2E1}},
    EncodingCase{"adc r1.b0, r2.b1, r3.b2", {0x02432201}},
    EncodingCase{"sub r1.b3, r2.w0, 255", {0x05FF8261}},
    EncodingCase{"suc r1.w1, r2.w2, r3.w0", {0x0683C2A1}},
    EncodingCase{"lsl r4, r4, 4", {0x0904E4E4}},
    EncodingCase{"lsr r3, r1, 36", {0x0B24E1E3}},
    EncodingCase{"rsb r20, r15, r16", {0x0CF0EFF4}},
    EncodingCase{"rsc r21, r15, r16", {0x0EF0EFF5}},
    EncodingCase{"and r1, r1, 0xff", {0x11FFE1E1}},
    EncodingCase{"or r29, r29, #1", {0x1301FDFD}},
    EncodingCase{"xor r0.w2, r0.w2, r1.w2", {0x14C1C0C0}},
    EncodingCase{"min r5, r1, 7", {0x1907E1E5}},
    EncodingCase{"max r6, r1, 7", {0x1B07E1E6}},
    EncodingCase{"ADD R1, R2.W1, 0X10", {0x0110A2E1}},
    EncodingCase{"add r1, r2.w1.b1, 1", {0x010142E1}},  // r2.w1.b1 is r2.b2
    // CLR and SET: all five forms, and a register bit number.
    EncodingCase{"clr r7, r1, 0", {0x1D00E1E7}},
    EncodingCase{"clr r7, 3", {0x1D03E7E7}},
    EncodingCase{"clr r7, r1.t3", {0x1D03E1E7}},
    EncodingCase{"clr r7.t3", {0x1D03E7E7}},
    EncodingCase{"set r8.b0, r8.b0, 9", {0x1F090808}},
    EncodingCase{"set r1, r2, r3.b0", {0x1E03E2E1}},
    EncodingCase{"set r30.w0.t15", {0x1F0F9E9E}},
    // LDI, MOV, LDI32.
    EncodingCase{"ldi r1.b1, 0xAB", {0x2400AB21}},
    EncodingCase{"ldi r1, 65535", {0x24FFFFE1}},
    EncodingCase{"mov r1, 0x12345678", {0x241234C1, 0x24567881}},
    EncodingCase{"mov r1, 0x10000", {0x240001C1, 0x24000081}},
    EncodingCase{"mov r1, 0xffff", {0x24FFFFE1}},
    EncodingCase{"mov r1, -1", {0x24FFFFC1, 0x24FFFF81}},
    EncodingCase{"mov r1.w0, -1", {0x24FFFF81}},
    EncodingCase{"mov r1.b2, r2.b3", {0x10626241}},
    EncodingCase{"ldi32 r4, 5", {0x240000C4, 0x24000584}},
    EncodingCase{"ldi32 r4, 0xDEADBEEF", {0x24DEADC4, 0x24BEEF84}},
    // LMBD with a register.
    EncodingCase{"lmbd r2, r14.w0, r3.b0", {0x26038EE2}},
    // Jumps and calls; call and ret keep the return address in r3.w2.
    EncodingCase{"jmp r1", {0x20E10000}},
    EncodingCase{"jal r30.w0, r2", {0x22E2009E}},
    EncodingCase{"call 7", {0x230007C3}},
    EncodingCase{"call r5.w0", {0x228500C3}},
    EncodingCase{"ret", {0x20C30000}},
    EncodingCase{"jmp 2047", {0x2107FF00}},
    EncodingCase{"nop\nf: halt\nstart: call f\njmp start", {0x12E0E0E0, 0x2A000000, 0x230001C3, 0x21000200}},
    // Quick branches: each condition, register operand, forward and backward, both ends.
    EncodingCase{"qbgt +1, r1, r2", {0x60E2E101}},
    EncodingCase{"qbge +1, r1, 5", {0x7105E101}},
    EncodingCase{"qblt +1, r1.b0, 5", {0x49050101}},
    EncodingCase{"qble +1, r1, 5", {0x5905E101}},
    EncodingCase{"qbeq +1, r1, 5", {0x5105E101}},
    EncodingCase{"qbne +1, r1, 5", {0x6905E101}},
    EncodingCase{"qba +511", {0x7B0000FF}},
    EncodingCase{".origin 512\nqba -512", [] {
                     std::vector<uint32_t> words(512, 0);
                     words.push_back(0x7D000000);
                     return words;
                 }()},
    EncodingCase{"l: qba l", {0x79000000}},
    // Bit branches and waits, in each form.
    EncodingCase{"qbbc +2, r1, 31", {0xC91FE102}},
    EncodingCase{"qbbs +2, r31.t30", {0xD11EFF02}},
    EncodingCase{"qbbs +2, r1, r2.b0", {0xD002E102}},
    EncodingCase{"wbc r31.t31", {0xD11FFF00}},
    EncodingCase{"wbs r31.t30", {0xC91EFF00}},
    EncodingCase{"wbc r2.w1, 3", {0xD103A200}},
    // Bursts: register and immediate offsets, start bytes, lengths 1, 124 and b1..b3.
    EncodingCase{"lbbo r0, r1, 0, 1", {0xF1000100}},
    EncodingCase{"lbbo &r0, r1, 0, 124", {0xFF00A180}},
    EncodingCase{"sbbo &r1.w1, r2, r3, b1", {0xEEE3C2A1}},
    EncodingCase{"lbbo r2.b3, r4, 255, b3", {0xFFFFE4E2}},
    EncodingCase{"lbbo &r31, r1, 0, 4", {0xF100219F}},
    EncodingCase{"sbco r1, c3, r2.w0, 16", {0x8082E381}},
    EncodingCase{"lbco &r4, c31, 4, b2", {0x9F04FF04}},
    // Transfers.
    EncodingCase{"xin 11, &r2.b1, 3", {0x2E858122}},
    EncodingCase{"xout 12, r0, b0", {0x2F063E00}},
    EncodingCase{"xchg 14, r29, 4", {0x2F87019D}},
    EncodingCase{"zero 0, 124", {0x2EFFBD80}},
    EncodingCase{"zero 9, 2", {0x2EFF80A2}},
    EncodingCase{"fill &r30, 4", {0x2EFF019E}}));

// Data placed by directives.
INSTANTIATE_TEST_SUITE_P(Directives, Encoding, ::testing::Values(
    EncodingCase{".word 0x12345678, 7\nhalt", {0x12345678, 7, 0x2A000000}},
    EncodingCase{".word -1", {0xFFFFFFFF}},
    EncodingCase{".byte 1, 2, 3, 4, 5\nhalt", {0x04030201, 0x00000005, 0x2A000000}},
    EncodingCase{".origin 3\nhalt", {0, 0, 0, 0x2A000000}},
    EncodingCase{".set N, 12\n.set M, N * 2 + 1\nldi r1, M\nadd r1, r1, #N", {0x240019E1, 0x010CE1E1}},
    EncodingCase{".set BIT, 1 << 4\nldi r1, BIT | 0x3 & ~1", {0x240012E1}},
    EncodingCase{"ldi r1, (2 + 3) * 4 - 20 / 5 % 3", {0x240013E1}},
    EncodingCase{"ldi r1, end\nhalt\nend:", {0x240002E1, 0x2A000000}},
    EncodingCase{".word here, $\nhere: .word $ + 1", {2, 1, 3}},
    EncodingCase{"a: b:\nc: halt // comment\n; comment\n  // comment\n\tjmp c ; comment",
                 {0x2A000000, 0x21000000}},
    EncodingCase{"halt\r\nhalt\r\n", {0x2A000000, 0x2A000000}},
    EncodingCase{"ldi r1, table\nhalt\n.data\n.word 1\ntable: .byte 2", {0x240004E1, 0x2A000000}}));

struct DataCase {
    const char* source;
    std::vector<uint8_t> bytes;
};

void PrintTo(const DataCase& c, std::ostream* out) { *out << c.source; }

class DataImage : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataImage, HoldsTheseBytes)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble(std::string("halt\n.data\n") + GetParam().source);
    ASSERT_TRUE(assembly.ok()) << error_text(assembly);
    EXPECT_TRUE(assembly.has_data);
    EXPECT_EQ(assembly.data, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Directives, DataImage, ::testing::Values(
    DataCase{"", {}},
    DataCase{".word 0xda7a0001, 0x11223344", {0x01, 0x00, 0x7a, 0xda, 0x44, 0x33, 0x22, 0x11}},
    DataCase{".byte 1, 255, -1\n.word 0x0a0b0c0d", {1, 255, 255, 0x0d, 0x0c, 0x0b, 0x0a}},
    DataCase{".origin 4\n.byte 9", {0, 0, 0, 0, 9}},
    DataCase{".byte 1\n.origin 2\nhere: .word here", {1, 0, 2, 0, 0, 0}},
    DataCase{".word 1\n.text\nnop\n.data\n.byte 2", {1, 0, 0, 0, 2}},
    DataCase{".origin 8190\n.byte 1, 2", std::vector<uint8_t>([] {
                 std::vector<uint8_t> bytes(8192, 0);
                 bytes[8190] = 1;
                 bytes[8191] = 2;
                 return bytes;
             }())}));

TEST(Assembly, WithoutDataSectionHasNoData)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble("halt\n");
    ASSERT_TRUE(assembly.ok());
    EXPECT_FALSE(assembly.has_data);
    EXPECT_TRUE(assembly.data.empty());
}

TEST(Assembly, FillsInstructionRamExactly)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble(".origin 2047\nhalt\n");
    ASSERT_TRUE(assembly.ok()) << error_text(assembly);
    ASSERT_EQ(assembly.text.size(), 2048u);
    EXPECT_EQ(assembly.text.back(), 0x2A000000u);
}

TEST(Assembly, ForwardLabelsAndTrailingOriginLeaveTheImageAtItsLastWord)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble("qba end\nnop\nend: halt\n.origin 100\n");
    ASSERT_TRUE(assembly.ok()) << error_text(assembly);
    EXPECT_EQ(hex_words(assembly.text), hex_words({0x79000002, 0x12E0E0E0, 0x2A000000}));
}

}  // namespace
