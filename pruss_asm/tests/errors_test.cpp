// SPDX-License-Identifier: MIT
// Bad sources: each error is reported on its line, with a reason that names the fault.
#include "assembler.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Feeds faulty sources to pruss_asm::assemble() and checks the errors it hands back. A table of
// ErrorCase rows drives one parameterized test, SourceError, in which a row passes only when its
// source yields a single error with the expected line and wording. Two plain tests below the table
// cover what one-error rows cannot: several faults in one source, and a label on a line that is
// itself faulty. Nothing is shared between tests, so rows and tests can run in any order.
struct ErrorCase {
    // Shown by PrintTo when a row is described. The suite is instantiated without a name
    // generator, so GoogleTest numbers the tests by row position and this text is what ties a
    // failure to its row.
    const char* name;
    // A std::string rather than a literal pointer because some rows build their source at run
    // time, with words(600) or a run of 60000 parentheses, and the row must own the result.
    std::string source;
    // Counted from 1. Zero stands for an error that belongs to no single line, as in the
    // NoInstructions row.
    int line;
    // Matched as a case-sensitive substring anywhere in the reason, so it must be specific: an
    // empty string would match every reason. Rows that guard a limit quote the numbers too, such
    // as "(at most 3 fit)".
    const char* reason_part;  // a part of the reason that tells the user the fault
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ErrorCase; otherwise the parameter would be printed as raw bytes. Printing the name alone also
// keeps very long sources out of the parameter's description.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class SourceError : public ::testing::TestWithParam<ErrorCase> {};

// Requiring exactly one error also checks that a fault causes no follow-on errors. A row's source
// must therefore be correct apart from its one fault. That is why directive rows such as
// ByteTooBig carry a halt: a program without instructions is a fault of its own, as NoInstructions
// shows.
TEST_P(SourceError, IsReportedOnItsLine)
{
    const ErrorCase& c = GetParam();
    const pruss_asm::Assembly assembly = pruss_asm::assemble(c.source);
    // ASSERT rather than EXPECT: the checks below index errors[0], which does not exist when the
    // source was accepted.
    ASSERT_EQ(assembly.errors.size(), 1u) << c.source;
    EXPECT_EQ(assembly.errors[0].line, c.line);
    // find() gives npos when the part is absent; the full reason is then printed for comparison
    // with the row.
    EXPECT_NE(assembly.errors[0].reason.find(c.reason_part), std::string::npos) << assembly.errors[0].reason;
}

// Filler that pushes a label away from its branch. Each nop takes one instruction word and one
// source line, so words(600) moves what follows by 600 words and 600 lines. Every line ends in a
// newline, so callers can append a label directly.
std::string words(int count)
{
    std::string source;
    for (int i = 0; i < count; ++i) source += "nop\n";
    return source;
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceError, ::testing::Values(
    ErrorCase{"UnknownMnemonic", "nop\nfrob r1, r2\n", 2, "unknown instruction 'frob'"},
    ErrorCase{"ScanIsNotOnThisCore", "scan r1, r2, 1\n", 1, "not an instruction of the AM335x"},
    ErrorCase{"UnknownDirective", ".entry 0\nhalt\n", 1, "unknown directive '.entry'"},
    ErrorCase{"RegisterBeyond31", "add r32, r1, 1\nhalt", 1, "there are r0 to r31"},
    ErrorCase{"FieldThatDoesNotExist", "add r1.w3, r1, 1\nhalt", 1, ".w3 does not fit in r1"},
    ErrorCase{"ByteThatDoesNotExist", "add r1.b4, r1, 1\nhalt", 1, ".b4 does not fit in r1"},
    ErrorCase{"BitPastARegister", "set r5.t32\nhalt", 1, "bit 32 is outside r5 (32 bits)"},
    ErrorCase{"BitPastAWord", "set r5.w0.t16\nhalt", 1, "bit 16 is outside r5.w0 (16 bits)"},
    ErrorCase{"ChildFieldOutsideParent", "halt\nadd r1, r5.w2.b2, 1", 2, ".b2 does not fit in r5.w2"},
    ErrorCase{"BitOutsideField", "set r5.b0.t8\nhalt", 1, "bit 8 is outside r5.b0"},
    ErrorCase{"NotAField", "add r1.x, r1, 1\nhalt", 1, ".x is not a field"},
    ErrorCase{"BitWhereAFieldIsNeeded", "add r1.t3, r1, 1\nhalt", 1, "must be a register field"},
    ErrorCase{"ConstantBeyond31", "lbco r1, c32, 0, 4\nhalt", 1, "c0 to c31"},
    ErrorCase{"ByteCountBeyondB3", "lbbo r1, r2, 0, b4\nhalt", 1, "b0 to b3"},
    ErrorCase{"AluImmediateTooBig", "add r1, r1, 256\nhalt", 1, "operand 3 '256': 256 does not fit"},
    ErrorCase{"AluImmediateNegative", "add r1, r1, -1\nhalt", 1, "operand 3"},
    ErrorCase{"LdiTooBigForTheField", "ldi r1.b0, 0x1234\nhalt", 1, "does not fit the field r1.b0"},
    ErrorCase{"LdiAbove16Bits", "ldi r1, 0x10000\nhalt", 1, "operand 2"},
    ErrorCase{"LdiOnePastAByte", "ldi r1.b0, 256\nhalt", 1, "256 does not fit the field r1.b0 (0 to 255)"},
    ErrorCase{"TwoCharactersInQuotes", "ldi r1, 'ab'\nhalt", 1, "bad character constant in ''ab''"},
    ErrorCase{"EmptyCharacterConstant", "halt\n.byte ''\n", 2, "one character or escape between single quotes"},
    ErrorCase{"UnclosedCharacterConstant", "ldi r1, 'h\nhalt", 1, "bad character constant"},
    ErrorCase{"UnknownEscape", "ldi r1, '\\q'\nhalt", 1, "bad character constant in ''\\q''"},
    ErrorCase{"ShiftBy34", "ldi r1, 1 >> 34\nhalt", 1, "shift by 34"},
    ErrorCase{"ShiftByMinus1", "ldi r1, 1 << -1\nhalt", 1, "shift by -1"},
    ErrorCase{"ShiftPast33Bits", ".word 1 << 33\nhalt", 1, "out of range for 32 bits"},
    ErrorCase{"ShiftPast64Bits", ".word (0xFFFFFFFF + 1) << 32\nhalt", 1, "out of range for 32 bits"},
    ErrorCase{"MovTooBigForAWord", "mov r1.w0, 0x10000\nhalt", 1, "does not fit the field r1.w0"},
    ErrorCase{"MovTooBigForAByte", "mov r1.b0, 256\nhalt", 1, "256 does not fit the field r1.b0"},
    ErrorCase{"MovBelowAByte", "mov r1.b0, -129\nhalt", 1, "-129 does not fit the field r1.b0"},
    ErrorCase{"MovBelowAWord", "mov r1.w0, -32769\nhalt", 1, "-32769 does not fit the field r1.w0"},
    ErrorCase{"MovBelowARegister", "mov r1, -2147483649\nhalt", 1, "-2147483649 does not fit the field r1"},
    ErrorCase{"Ldi32Below32Bits", "ldi32 r4, -2147483649\nhalt", 1, "does not fit 32 bits"},
    ErrorCase{"Ldi32Above32Bits", "ldi32 r4, 0xFFFFFFFF + 1\nhalt", 1, "does not fit 32 bits"},
    ErrorCase{"NumberAbove32Bits", "mov r1, 0x100000000\nhalt", 1, "does not fit in 32 bits"},
    ErrorCase{"Ldi32NeedsAWholeRegister", "ldi32 r1.w0, 5\nhalt", 1, "whole register"},
    ErrorCase{"BitNumberAbove31", "set r1, r1, 32\nhalt", 1, "a bit number"},
    ErrorCase{"LmbdImmediateTooBig", "lmbd r1, r2, 256\nhalt", 1, "operand 3"},
    ErrorCase{"SlpFlag", "slp 2\nhalt", 1, "wake-on-event"},
    ErrorCase{"DeviceReservedForZero", "xin 255, r1, 4\nhalt", 1, "write fill or zero"},
    ErrorCase{"DeviceReservedForFill", "xin 254, r1, 4\nhalt", 1, "write fill or zero"},
    ErrorCase{"LengthZero", "lbbo r1, r2, 0, 0\nhalt", 1, "a byte count"},
    ErrorCase{"LengthAbove124", "lbbo r1, r2, 0, 125\nhalt", 1, "a byte count"},
    ErrorCase{"BurstPastTheRegisterFile", "lbbo &r31.b1, r1, 0, 8\nhalt", 1, "8 bytes from &r31.b1 run past the register file (at most 3 fit)"},
    ErrorCase{"TransferPastR30", "xout 10, r29, 12\nhalt", 1, "12 bytes from r29 run past r30 (at most 8 fit)"},
    ErrorCase{"BurstOneBytePastTheRegisterFile", "lbbo &r31.b1, r1, 0, 4\nhalt", 1, "(at most 3 fit)"},
    ErrorCase{"TransferOneBytePastR30", "xout 10, r29, 9\nhalt", 1, "(at most 8 fit)"},
    ErrorCase{"TransferOfR31", "xin 10, r31, 4\nhalt", 1, "r31 cannot take part"},
    ErrorCase{"ZeroFromByte124", "zero 124, 1\nhalt", 1, "124 does not fit the register file (bytes 0 to 123)"},
    ErrorCase{"BurstBaseWithAField", "lbbo r1, r2.w0, 0, 4\nhalt", 1, "whole register"},
    ErrorCase{"BurstBaseNotAConstant", "lbco r1, r2, 0, 4\nhalt", 1, "constant-table entry"},
    ErrorCase{"TooFewOperands", "add r1, r2\nhalt", 1, "add takes 3 operands"},
    ErrorCase{"TooManyOperands", "halt r1\n", 1, "halt takes 0 operands"},
    ErrorCase{"EmptyOperand", "add r1, , 1\nhalt", 1, "empty operand"},
    ErrorCase{"UndefinedLabel", "halt\nqba nowhere\n", 2, "undefined symbol 'nowhere'"},
    ErrorCase{"DuplicateLabel", "here: nop\nhere: halt\n", 2, "'here' is already defined on line 1"},
    ErrorCase{"LabelNamedAsARegister", "r3: halt\n", 1, "names a register"},
    ErrorCase{"SetRedefined", ".set A, 1\n.set A, 2\nhalt", 2, "already defined on line 1"},
    ErrorCase{"SetOfAValueDefinedBelow", ".set A, later\nlater: halt", 1, "not defined above this line"},
    ErrorCase{"BranchOutOfRangeForward", "qba far\n" + words(600) + "far: halt\n", 1, "quick branch reaches"},
    ErrorCase{"BranchOutOfRangeBackward", "back: nop\n" + words(600) + "qbeq back, r1, 0\nhalt\n", 602,
              "-601 words away"},
    ErrorCase{"BranchOneWordTooFarForward", "qba +512\nhalt\n", 1, "is 512 words away"},
    ErrorCase{"BranchOneWordTooFarBackward", ".origin 513\nqbeq -513, r1, 0\nhalt\n", 2, "is -513 words away"},
    ErrorCase{"JumpOutsideIram", "jmp 2048\n", 1, "outside instruction RAM"},
    ErrorCase{"BranchBelowZero", "qba -1\n", 1, "outside instruction RAM"},
    ErrorCase{"LoopEndTooClose", "loop end, 3\nend: halt", 1, "must be 2 to 255 words after the loop"},
    ErrorCase{"LoopEndTooFar", "loop +256, 5\nhalt", 1, "words after the loop (a body of 1 to 254 instructions), not 256"},
    ErrorCase{"LoopCountZero", "loop end, 0\nnop\nend: halt", 1, "a loop count"},
    ErrorCase{"LoopCountAbove256", "loop end, 257\nnop\nend: halt", 1, "a loop count"},
    ErrorCase{"ProgramTooBig", ".origin 2047\nnop\nhalt\n", 3, "does not fit in instruction RAM"},
    ErrorCase{"MovOfTwoWordsAtTheEnd", ".origin 2047\nmov r1, 0x12345678\n", 2, "does not fit in instruction RAM"},
    ErrorCase{"DataTooBig", "halt\n.data\n.origin 8190\n.word 1\n", 4, "does not fit in data RAM"},
    ErrorCase{"OriginBackwards", "nop\nnop\n.origin 1\nhalt", 3, "below the current word address 2"},
    ErrorCase{"OriginBeyondIram", ".origin 3000\nhalt", 1, "beyond the end of instruction RAM"},
    ErrorCase{"OriginOnePastIram", "halt\n.origin 2049\n", 2, "beyond the end of instruction RAM"},
    ErrorCase{"OriginOnePastDataRam", "halt\n.data\n.origin 8193\n", 3, "beyond the end of data RAM"},
    ErrorCase{"InstructionInData", "halt\n.data\nnop\n", 3, "after .data"},
    ErrorCase{"ByteTooBig", ".byte 256\nhalt", 1, "does not fit a byte"},
    ErrorCase{"ByteTooNegative", ".byte -129\nhalt", 1, "does not fit a byte"},
    ErrorCase{"WordTooNegative", ".word -2147483649\nhalt", 1, "does not fit a word"},
    ErrorCase{"WordTooBig", ".word 0x80000000 * 2\nhalt", 1, "does not fit a word"},
    ErrorCase{"WordOfARegister", ".word r1\nhalt", 1, "takes values"},
    ErrorCase{"DivisionByZero", "ldi r1, 1 / 0\nhalt", 1, "division by zero"},
    ErrorCase{"BadNumber", "ldi r1, 12ab\nhalt", 1, "'12ab' is not a number"},
    ErrorCase{"DecimalDigitA", "ldi r1, 19a\nhalt", 1, "'19a' is not a number"},
    ErrorCase{"BinaryDigit2", "ldi r1, 0b2\nhalt", 1, "'0b2' is not a number"},
    ErrorCase{"HexDigitG", "ldi r1, 0x1g\nhalt", 1, "'0x1g' is not a number"},
    ErrorCase{"HexWithoutDigits", "ldi r1, 0x\nhalt", 1, "'0x' is not a number"},
    ErrorCase{"UnbalancedParenthesis", "ldi r1, (1 + 2\nhalt", 1, "missing ')'"},
    ErrorCase{"RegisterInAnExpression", "ldi r1, 4 + r2\nhalt", 1, "not a value"},
    ErrorCase{"ForwardValueThatNeedsTwoWords", "mov r1, big\nhalt\n.data\n.origin 8000\n.set big, 0x10000\n"
              ".byte 0", 1, "needs two words"},
    ErrorCase{"DeeplyNestedExpression", "ldi r1, " + std::string(60000, '(') + "1\nhalt", 1, "nested too deeply"},
    ErrorCase{"LongUnaryChain", "ldi r1, " + std::string(60000, '-') + "1\nhalt", 1, "nested too deeply"},
    ErrorCase{"NoInstructions", "// nothing\n.set A, 1\n", 0, "no instructions"}));

// The three faults differ in kind: an unknown mnemonic, an undefined symbol and an immediate above
// 255. Their errors must come back sorted by line whatever their kind, and one fault must not stop
// the lines after it from being checked.
TEST(SourceErrors, EveryFaultyLineIsReportedInOrder)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble("nop\nbogus\nqba missing\nadd r1, r1, 999\nhalt\n");
    // Stops the test before the indexing below when fewer errors came back. A count above 3 would
    // mean that the valid nop or halt was reported, or one line twice.
    ASSERT_EQ(assembly.errors.size(), 3u);
    EXPECT_EQ(assembly.errors[0].line, 2);
    EXPECT_EQ(assembly.errors[1].line, 3);
    EXPECT_EQ(assembly.errors[2].line, 4);
}

TEST(SourceErrors, ALabelOnAFaultyLineIsStillDefined)
{
    // Only the faulty line is reported, not every use of its label.
    const pruss_asm::Assembly assembly = pruss_asm::assemble("qba l\nl: add r1, r1, 999\nhalt\n");
    ASSERT_EQ(assembly.errors.size(), 1u);
    EXPECT_EQ(assembly.errors[0].line, 2);
}

}  // namespace
