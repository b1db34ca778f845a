// SPDX-License-Identifier: MIT
// Encodings word for word: the reference encodings of the core's documentation and of a
// real assembler's output, then every operand form of each instruction, then directives.
#include "assembler.h"
#include "encoding_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pruss_asm_test::EncodingCase;
using pruss_asm_test::instruction_forms;
using pruss_asm_test::reference_encodings;

// Renders each word as eight uppercase hex digits and a space, so a failed comparison prints both
// sides in the notation of the case tables. {0x2A000000, 7} gives "2A000000 00000007 ", and an
// empty list gives an empty string.
std::string hex_words(const std::vector<uint32_t>& words)
{
    std::string text;
    for (uint32_t word : words) {
        // Eight digits, the space and the terminating null take 10 bytes, so 12 are enough for any
        // 32-bit word.
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "%08X ", word);
        text += buffer;
    }
    return text;
}

// Joins the errors as "line: reason" rows for the message of a failed assertion; without errors
// the text is empty.
std::string error_text(const pruss_asm::Assembly& assembly)
{
    std::string text;
    for (const auto& e : assembly.errors) text += std::to_string(e.line) + ": " + e.reason + "\n";
    return text;
}

// Adds no state of its own. The suites instantiated below share it, so the reference, form and
// directive cases all go through the same test body.
class Encoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, AssemblesToTheseWords)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble(GetParam().source);
    // Stops here on an error, so the report gives the assembler's reasons and not a mismatch of
    // words.
    ASSERT_TRUE(assembly.ok()) << error_text(assembly);
    // The whole strings are compared, so a missing or surplus word fails just as a wrong one does.
    EXPECT_EQ(hex_words(assembly.text), hex_words(GetParam().words)) << GetParam().source;
}

// The cases live in a function-local static of another source file, so they are built on first
// call and do not depend on the order of static initialisation.
INSTANTIATE_TEST_SUITE_P(Reference, Encoding, ::testing::ValuesIn(reference_encodings()));

INSTANTIATE_TEST_SUITE_P(Forms, Encoding, ::testing::ValuesIn(instruction_forms()));

// Data placed by directives.
INSTANTIATE_TEST_SUITE_P(Directives, Encoding, ::testing::Values(
    EncodingCase{".word 0x12345678, 7\nhalt", {0x12345678, 7, 0x2A000000}},
    EncodingCase{".word -1", {0xFFFFFFFF}},
    EncodingCase{".byte 1, 2, 3, 4, 5\nhalt", {0x04030201, 0x00000005, 0x2A000000}},
    EncodingCase{".origin 3\nhalt", {0, 0, 0, 0x2A000000}},
    EncodingCase{".set N, 12\n.set M, N * 2 + 1\nldi r1, M\nadd r1, r1, #N", {0x240019E1, 0x010CE1E1}},
    EncodingCase{".set BIT, 1 << 4\nldi r1, BIT | 0x3 & ~1", {0x240012E1}},
    EncodingCase{"ldi r1, (2 + 3) * 4 - 20 / 5 % 3", {0x240013E1}},
    // Precedence, loosest to tightest: | ^ & (<< >>) (+ -) (* / %) unary; the tighter
    // operator on the right, so that a level bound too loosely (or merged with the one
    // before it) gives another value. Then left to right within a level.
    EncodingCase{".word 1 | 0 ^ 1", {1}},
    EncodingCase{".word 1 ^ 1 & 0", {1}},
    EncodingCase{".word 1 & 1 << 1", {0}},
    EncodingCase{".word 1 << 2 + 1", {8}},
    EncodingCase{".word 1 + 2 * 3", {7}},
    EncodingCase{".word ~0 * 0", {0}},
    EncodingCase{".word -1 + 2", {1}},
    EncodingCase{".word 1 | 2 ^ 3 & 4 << 1 + 2 * 3", {3}},
    EncodingCase{".word 10 - 3 - 2", {5}},
    EncodingCase{".word 16 >> 2 << 1", {8}},
    EncodingCase{".word 12 / 2 * 3", {18}},
    EncodingCase{".word 2 * 3 % 4", {2}},
    // Shifts and ~ at the ends of 32 bits.
    EncodingCase{".word (1 << 32) - 1, 1 << 31, 4 >> 33", {0xFFFFFFFF, 0x80000000, 0}},
    EncodingCase{".word ~0, ~0xFFFFFFFF", {0xFFFFFFFF, 0}},
    // The ends of each directive's range.
    EncodingCase{".word 0xFFFFFFFF, -2147483648", {0xFFFFFFFF, 0x80000000}},
    EncodingCase{".byte -128, 255", {0x0000FF80}},
    EncodingCase{"halt\n.origin 2048", {0x2A000000}},
    EncodingCase{"ldi r1, end\nhalt\nend:", {0x240002E1, 0x2A000000}},
    EncodingCase{"nop\nmov r1, 0x10000 - $", {0x12E0E0E0, 0x24FFFFE1}},
    EncodingCase{".word here, $\nhere: .word $ + 1", {2, 1, 3}},
    EncodingCase{"a: b:\nc: halt // comment\n; comment\n  // comment\n\tjmp c ; comment",
                 {0x2A000000, 0x21000000}},
    EncodingCase{"halt\r\nhalt\r\n", {0x2A000000, 0x2A000000}},
    EncodingCase{"ldi r1, table\nhalt\n.data\n.word 1\ntable: .byte 2", {0x240004E1, 0x2A000000}}));

// The source is what follows a .data line, and the bytes are the complete data image expected from
// it.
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
    // Must hold for the empty case too: .data alone sets the flag, even when no byte follows.
    EXPECT_TRUE(assembly.has_data);
    EXPECT_EQ(assembly.data, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Directives, DataImage, ::testing::Values(
    DataCase{"", {}},
    DataCase{".word 0xda7a0001, 0x11223344", {0x01, 0x00, 0x7a, 0xda, 0x44, 0x33, 0x22, 0x11}},
    DataCase{".byte 1, 255, -1\n.word 0x0a0b0c0d", {1, 255, 255, 0x0d, 0x0c, 0x0b, 0x0a}},
    DataCase{".origin 4\n.byte 9", {0, 0, 0, 0, 9}},
    DataCase{".byte 1\n.origin 8192", {1}},
    DataCase{".byte 1\n.origin 2\nhere: .word here", {1, 0, 2, 0, 0, 0}},
    DataCase{".word 1\n.text\nnop\n.data\n.byte 2", {1, 0, 0, 0, 2}},
    DataCase{".origin 8190\n.byte 1, 2", std::vector<uint8_t>([] {
                 // Bytes 8190 and 8191 are the last two of a full 8192-byte image; all before them
                 // are zero fill from .origin.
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

// Word 2047 is the last address, so one halt there gives 2047 zero words plus itself, 2048 in all.
TEST(Assembly, FillsInstructionRamExactly)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble(".origin 2047\nhalt\n");
    ASSERT_TRUE(assembly.ok()) << error_text(assembly);
    // Must stop the test on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(assembly.text.size(), 2048u);
    EXPECT_EQ(assembly.text.back(), 0x2A000000u);
}

// The branch at word 0 targets word 2, which puts 2 in the low bits of 0x79000002. The final
// .origin 100 has nothing after it, so the image keeps three words.
TEST(Assembly, ForwardLabelsAndTrailingOriginLeaveTheImageAtItsLastWord)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble("qba end\nnop\nend: halt\n.origin 100\n");
    ASSERT_TRUE(assembly.ok()) << error_text(assembly);
    EXPECT_EQ(hex_words(assembly.text), hex_words({0x79000002, 0x12E0E0E0, 0x2A000000}));
}

}  // namespace
