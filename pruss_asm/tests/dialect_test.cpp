// SPDX-License-Identifier: MIT
// The classic dialect: sources using each hash command, directive and operand form of the
// classic PRU assembler, the words they give, and the errors and warnings of faulty ones.
// Included files live in a map instead of on disk.
#include "assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Files = std::map<std::string, std::string>;  // path -> text; "main.p" is the source

// Assembles small sources in memory and compares the resulting words, diagnostics, entry point,
// listing and C array with fixed expectations. Most checks are table rows: a WordsCase must
// assemble to given words and an ErrorCase must give a single error at a given place, while both
// go through assemble_files(), which serves includes from the row's own map. Helper functions
// generate the long sources that sit at or just past a limit. The tests at the end handle what the
// tables do not compare, such as warnings and listing records. Rows without a Config of their own
// run as core version 3.
struct Config {
    // Pairs of name and value, in the role that -D has on the command line.
    std::vector<std::pair<std::string, std::string>> defines = {};
    std::vector<std::string> include_dirs = {};
    // Core version 3 is what a row gets unless it says otherwise; the CoreVersions suites set 0, 1
    // or 2.
    unsigned version = 3;
};

// Gives the assembler the text of main.p directly and a reader function for whatever that text
// includes. Nothing touches the disk, so a row holds all of its input.
pruss_asm::Assembly assemble_files(const Files& files, const Config& setup = {})
{
    pruss_asm::Options options;
    // The name appears in diagnostics. It has no folder part, so a file included beside main.p has
    // a bare key such as "a.hp" in the map.
    options.file = "main.p";
    options.defines = setup.defines;
    options.include_dirs = setup.include_dirs;
    options.core_version = setup.version;
    // The map is captured by copy, so the reader stays valid however long the options are kept.
    options.read = [files](const std::string& path, std::string& error) -> std::optional<std::string> {
        // Normalising lets different spellings of a path reach the same key: "./b.hp" is looked up
        // as "b.hp".
        const auto found = files.find(std::filesystem::path(path).lexically_normal().string());
        if (found == files.end()) {
            // An absent key plays the part of a file that does not exist: the reason goes out
            // through the reference and the empty optional signals the failure.
            error = "No such file or directory";
            return std::nullopt;
        }
        return found->second;
    };
    // at() throws when the map has no "main.p", so every Files value passed in needs that key.
    return pruss_asm::assemble(files.at("main.p"), options);
}

// Puts one diagnostic on each line. Tests compare warnings with this text, and failed assertions
// print it to show what went wrong.
std::string diagnostics_text(const std::vector<pruss_asm::Diagnostic>& diagnostics)
{
    std::string text;
    for (const auto& d : diagnostics) text += d.text() + "\n";
    return text;
}

// Comparing text rather than numbers makes a failed test print instruction words in hexadecimal.
std::vector<std::string> hex(const std::vector<uint32_t>& words)
{
    std::vector<std::string> out;
    for (uint32_t w : words) {
        char text[12];
        // Pads to eight digits, so 0x0101E1E1 becomes "0101e1e1". With the closing NUL that is
        // nine characters, within the buffer of twelve.
        std::snprintf(text, sizeof text, "%08x", w);
        out.push_back(text);
    }
    return out;
}

// Shortens expectations that hold one word many times, such as long runs of NOP.
std::vector<uint32_t> repeat(uint32_t word, size_t count) { return std::vector<uint32_t>(count, word); }

// Joins expected word lists, so that a long result can be written as a sum of parts. The left side
// is taken by value and extended, which leaves the caller's vector unchanged.
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kSample =
    ".struct Sample\n"
    "    .u16  channel\n"
    "    .u8   flags\n"
    "    .u8   gain\n"
    "    .u32  value\n"
    ".ends\n";

const std::string kPulse =
    ".macro  pulse\n"
    ".mparam pin, width = 5\n"
    "        set   r30, r30, pin\n"
    "        ldi   r0, width\n"
    "hold:   sub   r0, r0, 1\n"
    "        qbne  hold, r0, 0\n"
    "        clr   r30, r30, pin\n"
    ".endm\n";

// One row: a name for the test output, the files, the words expected in order, and a setup that
// comes last so that rows can leave it out.
struct WordsCase {
    const char* name;
    Files files;
    std::vector<uint32_t> words;
    Config setup = {};
};

// Googletest looks this function up to print a parameter; without it a failure would show the raw
// bytes of the row.
void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }

class Dialect : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Dialect, AssemblesToTheseWords)
{
    // One assembly serves both checks. The first is an ASSERT and prints the diagnostics, so an
    // unexpected error is shown as such and not as a puzzling difference in words.
    const pruss_asm::Assembly assembly = assemble_files(GetParam().files, GetParam().setup);
    ASSERT_TRUE(assembly.ok()) << diagnostics_text(assembly.errors);
    EXPECT_EQ(hex(assembly.text), hex(GetParam().words));
}

// kNop is the encoding of "or r0, r0, r0", as the row MacroWrappingTheInstructionItHides shows by
// writing that instruction out.
constexpr uint32_t kHalt = 0x2A000000, kNop = 0x12E0E0E0;

// Builds main.p, which includes f1.hp, which includes f2.hp, and so on; the last file holds a NOP.
// With main.p counted, length 63 gives 64 nested files, the most allowed. Length 64 gives one too
// many.
Files include_chain(int length)
{
    Files files{{"main.p", "#include \"f1.hp\"\nhalt\n"}};
    // Stops before the last file, which is filled in below because it has nothing further to
    // include.
    for (int i = 1; i < length; ++i)
        files["f" + std::to_string(i) + ".hp"] = "#include \"f" + std::to_string(i + 1) + ".hp\"\n";
    files["f" + std::to_string(length) + ".hp"] = "nop\n";
    return files;
}

std::string define_chain(int length)
{
    std::string source;
    for (int i = 0; i < length; ++i) source += "#define D" + std::to_string(i) + " D" + std::to_string(i + 1) + "\n";
    // The last definition ends the chain with a number, so a chain within the limit loads 1 into
    // r1.
    return source + "#define D" + std::to_string(length) + " 1\nldi r1, D0\n";
}

// `count` lines made by `line(i)`.
template <typename Line>
std::string lines(int count, Line line)
{
    // line(i) is called with i from 0 to count - 1 and returns its text without a newline, which
    // is added here.
    std::string text;
    for (int i = 0; i < count; ++i) text += line(i) + "\n";
    return text;
}

// More lines than macros may expand to, none of them from a macro.
constexpr int kManyLines = 70000;

// `#if EXPRESSION` reading its branch (halt) or its #else (nop).
WordsCase condition(const char* name, const std::string& expression, bool taken)
{
    // Each branch gives a single but different word, so the assembled text shows which one was
    // read. A row with taken set expects HALT, the other NOP.
    return WordsCase{name, {{"main.p", "#if " + expression + "\nhalt\n#else\nnop\n#endif\n"}}, {taken ? kHalt : kNop}};
}

// A #define is expanded where it is used, so LED_MASK may name LED_BIT_VAL before that is defined:
// (1 << 5) is 32, giving 0x240020E0. In the condition rows, "2 & 2 == 2" reads as 2 & (2 == 2),
// which is 2 & 1 = 0, so the #else is taken; grouping from the left would give 1. A definition in
// the source wins over one from the command line, as SPEED 9 over 3 shows. The chains of length 63
// stand exactly at the nesting limit; length 64 is among the error rows.
INSTANTIATE_TEST_SUITE_P(Preprocessor, Dialect, ::testing::Values(
    WordsCase{"DefineThroughANameDefinedBelow",
              {{"main.p", "#define LED_MASK LED_BIT_VAL\n#define LED_BIT_VAL (1 << 5)\nmov r0, LED_MASK\n"}},
              {0x240020E0}},
    WordsCase{"DefineOfARegisterUsedAsFieldBase", {{"main.p", "#define PTR r5\nadd PTR, PTR.w0, 1\n"}}, {0x010185E5}},
    WordsCase{"DefineOfAConstantEntry", {{"main.p", "#define SHARED C28\nsbco &r2, SHARED, 8, 4\n"}}, {0x81083C82}},
    WordsCase{"DefineOfABit", {{"main.p", "#define BUTTON r31.t30\nwbs BUTTON\n"}}, {0xC91EFF00}},
    WordsCase{"DefineOfAnExpressionOfDefines",
              {{"main.p", "#define EVENT 19\n#define STROBE (EVENT + 16)\nmov r31.b0, STROBE\n"}}, {0x2400231F}},
    WordsCase{"SelfReferenceEnds", {{"main.p", "#define r1 r1\nldi r1, 2\n"}}, {0x240002E1}},
    WordsCase{"ByteOrderMarksBeforeSourceAndHeader",
              {{"main.p", "\xEF\xBB\xBF#include \"pru.hp\"\nldi r1, PIN\n"}, {"pru.hp", "\xEF\xBB\xBF#define PIN 5\n"}},
              {0x240005E1}},
    WordsCase{"EmptyDefineIsDefined", {{"main.p", "#define X\n#ifdef X\nhalt\n#endif\n"}}, {kHalt}},
    WordsCase{"UndefRemoves", {{"main.p", "#define X\n#undef X\n#undef NEVER\n#ifdef X\nnop\n#endif\nhalt\n"}}, {kHalt}},
    WordsCase{"IfndefElseWithoutD",
              {{"main.p", "#ifndef MOTOR_HP\n#define MOTOR_HP\n#ifdef FAST_STEP\n#define STEP_DELAY 50\n#else\n"
                          "#define STEP_DELAY 200\n#endif\n#endif // MOTOR_HP\nldi r1, STEP_DELAY\n"}},
              {0x2400C8E1}},
    WordsCase{"IfndefElseWithD",
              {{"main.p", "#ifndef MOTOR_HP\n#define MOTOR_HP\n#ifdef FAST_STEP\n#define STEP_DELAY 50\n#else\n"
                          "#define STEP_DELAY 200\n#endif\n#endif // MOTOR_HP\nldi r1, STEP_DELAY\n"}},
              {0x240032E1}, Config{{{"FAST_STEP", "1"}}}},
    WordsCase{"DWithAValue", {{"main.p", "ldi r1, COUNT\n"}}, {0x240007E1}, Config{{{"COUNT", "7"}}}},
    WordsCase{"DefaultThatDChooses", {{"main.p", "#ifndef SPEED\n#define SPEED 9\n#endif\nldi r1, SPEED\n"}},
              {0x240003E1}, Config{{{"SPEED", "3"}}}},
    WordsCase{"SourceDefinitionWinsOverD", {{"main.p", "#define SPEED 9\nldi r1, SPEED\n"}}, {0x240009E1},
              Config{{{"SPEED", "3"}}}},
    WordsCase{"NestedSkippedBlocks",
              {{"main.p", "#ifdef NO\n#ifdef ALSO_NO\nnop\n#else\nnop\n#endif\nnop\n#else\nhalt\n#endif\n"}}, {kHalt}},
    WordsCase{"IfElifExtension",
              {{"main.p", "#define V 2\n#if V == 1\nldi r1, 1\n#elif V == 2 && defined(V) && !defined NOT_THERE\n"
                          "ldi r1, 2\n#elif 1\nldi r1, 4\n#else\nldi r1, 3\n#endif\n"}},
              {0x240002E1}},
    WordsCase{"IfArithmetic", {{"main.p", "#define N 3\n#if (N << 2) >= 12 || 0\nhalt\n#endif\n"}}, {kHalt}},
    // Precedence of the condition levels, loosest to tightest: || && | ^ & (== !=) (< <= > >=)
    // (<< >>); the tighter operator on the right, so a level bound too loosely gives the other
    // answer. Then each comparison on equal operands, where < and <= part.
    condition("OrLooserThanAnd", "1 || 0 && 0", true),
    condition("AndLooserThanBitOr", "0 && 0 | 1", false),
    condition("BitAndLooserThanEquality", "2 & 2 == 2", false),
    condition("EqualityLooserThanOrder", "2 == 2 < 3", false),
    condition("OrderLooserThanShift", "3 < 1 << 2", true),
    condition("ShiftAfterGreater", "4 > 2 >> 1", true),
    condition("EqualityLeftToRight", "3 == 3 == 1", true),
    condition("LessOnEqual", "2 < 2", false),
    condition("LessOrEqualOnEqual", "2 <= 2", true),
    condition("GreaterOnEqual", "2 > 2", false),
    condition("GreaterOrEqualOnEqual", "2 >= 2", true),
    condition("NotEqualOnEqual", "2 != 2", false),
    condition("NotEqualOnUnequal", "2 != 3", true),
    condition("NotOfZero", "!0 && !(1 - 1)", true),
    condition("DefinedWithBlanksInItsParentheses", "defined ( NEVER ) || !defined( NEVER )", true),
    WordsCase{"IncludesAtTheDepthLimit", include_chain(63), {kNop, kHalt}},
    WordsCase{"DefinesAtTheDepthLimit", {{"main.p", define_chain(63)}}, {0x240001E1}},
    WordsCase{"LineContinuationEndingTheFile", {{"main.p", "nop\nhalt \\\n"}}, {kNop, kHalt}},
    WordsCase{"LineContinuationEndingTheFileWithoutANewline", {{"main.p", "nop\nhalt \\"}}, {kNop, kHalt}},
    WordsCase{"LineContinuation", {{"main.p", "#define LONG (1 + \\\n  2)\nldi r1, \\\n  LONG\n"}}, {0x240003E1}},
    WordsCase{"CommentForms",
              {{"main.p", "/* several\n   lines */ halt // after\n; alone\n;; twice\nhalt ; after\nldi r1, /* in */ 4\n"}},
              {kHalt, kHalt, 0x240004E1}},
    WordsCase{"HashCommandsIndentedAndCased", {{"main.p", "   #define A 5\n#IFDEF A\nldi r1, A\n#ENDIF\n"}}, {0x240005E1}},
    WordsCase{"QuotedIncludeBesideTheIncluder",
              {{"main.p", "#include \"sub/a.hp\"\nldi r1, A\n"}, {"sub/a.hp", "#include \"b.hp\"\n#define A B\n"},
               {"sub/b.hp", "#define B 6\n"}},
              {0x240006E1}},
    WordsCase{"QuotedIncludeWithBackslashes", {{"main.p", "#include \"sub\\a.hp\"\nhalt\n"}, {"sub/a.hp", "nop\n"}},
              {kNop, kHalt}},
    WordsCase{"AngleIncludeThroughI",
              {{"main.p", "#include <m.hp>\nldi r1, M\n"}, {"one/x", ""}, {"two/m.hp", "#define M 8\n"}},
              {0x240008E1}, Config{{}, {"one", "two"}}},
    // "file" looks beside the includer, then in the current directory, then in -I in order:
    // each row takes away the place the row above found it in.
    WordsCase{"QuotedIncludeBesideTheIncluderFirst",
              {{"main.p", "#include \"sub/a.hp\"\nldi r1, B\n"}, {"sub/a.hp", "#include \"b.hp\"\n"},
               {"sub/b.hp", "#define B 1\n"}, {"b.hp", "#define B 2\n"}, {"one/b.hp", "#define B 3\n"}},
              {0x240001E1}, Config{{}, {"one"}}},
    WordsCase{"QuotedIncludeInTheCurrentDirectorySecond",
              {{"main.p", "#include \"sub/a.hp\"\nldi r1, B\n"}, {"sub/a.hp", "#include \"b.hp\"\n"},
               {"b.hp", "#define B 2\n"}, {"one/b.hp", "#define B 3\n"}},
              {0x240002E1}, Config{{}, {"one"}}},
    WordsCase{"QuotedIncludeFoundOnlyThroughI",
              {{"main.p", "#include \"sub/a.hp\"\nldi r1, B\n"}, {"sub/a.hp", "#include \"b.hp\"\n"},
               {"one/b.hp", "#define B 3\n"}, {"two/b.hp", "#define B 4\n"}},
              {0x240003E1}, Config{{}, {"one", "two"}}},
    WordsCase{"QuotedIncludeThroughTheLaterI",
              {{"main.p", "#include \"pru.h\"\nldi r1, B\n"}, {"two/pru.h", "#define B 4\n"}},
              {0x240004E1}, Config{{}, {"one", "two"}}},
    WordsCase{"AFileIncludedTwice", {{"main.p", "#include \"c.hp\"\n#include \"c.hp\"\n"}, {"c.hp", "halt\n"}},
              {kHalt, kHalt}},
    WordsCase{"GuardedHeaderIncludedTwice",
              {{"main.p", "#include \"g.hp\"\n#include \"g.hp\"\nhalt\n"},
               {"g.hp", "#ifndef G_HP\n#define G_HP\nnop\n#endif\n"}},
              {kNop, kHalt}}));

// StructureOfManyFields subtracts 10000 because LDI holds 16 bits: 70000 bytes would not fit,
// while 60000 does. In OriginLeavesAHole the main label is word 4, so words 1 to 3 are filled with
// zeros. Both pulse calls end their loop with the same branch word, 0x6F00E0FF, because each jumps
// one word back to its own hold. In MacroAfterALabel the label marks the first expanded word, so
// the QBA at word 2 goes back two and ends in 0xFE.
INSTANTIATE_TEST_SUITE_P(Directives, Dialect, ::testing::Values(
    WordsCase{"StructureOfManyFields",
              {{"main.p", ".struct Big\n" + lines(kManyLines, [](int i) { return ".u8 f" + std::to_string(i); }) +
                              ".ends\nldi r1, SIZE(Big) - 10000\n"}},
              {0x24000000u | ((kManyLines - 10000) << 8) | 0xE1}},
    WordsCase{"ManyLabels", {{"main.p", lines(kManyLines, [](int i) { return "l" + std::to_string(i) + ":"; }) + "halt\n"}},
              {kHalt}},
    WordsCase{"OriginLeavesAHole", {{"main.p", ".origin 0\njmp main\n.origin 4\nmain: halt\n"}},
              {0x21000400, 0, 0, 0, kHalt}},
    WordsCase{"OriginAndEntrypointFirst",
              {{"main.p", ".origin 0\n.entrypoint start\n#include \"x.hp\"\nstart: ldi r1, X\n"}, {"x.hp", "#define X 1\n"}},
              {0x240001E1}},
    WordsCase{"MacroWithDefaultAndLocalLabels", {{"main.p", kPulse + "pulse 14\npulse 15, 40\n"}},
              {0x1F0EFEFE, 0x240005E0, 0x0501E0E0, 0x6F00E0FF, 0x1D0EFEFE,
               0x1F0FFEFE, 0x240028E0, 0x0501E0E0, 0x6F00E0FF, 0x1D0FFEFE}},
    WordsCase{"MacroWithoutParametersInsideAMacro",
              {{"main.p", ".macro two\nnop\nnop\n.endm\n.macro four\ntwo\ntwo\n.endm\nfour\n"}}, repeat(kNop, 4)},
    WordsCase{"MacroAfterALabel", {{"main.p", ".macro two\nnop\nnop\n.endm\nl: two\nqba l\n"}},
              {kNop, kNop, 0x7F0000FE}},
    WordsCase{"MacroRegisterDefault", {{"main.p", ".macro inc\n.mparam reg = r1\nadd reg, reg, 1\n.endm\ninc\ninc r2\n"}},
              {0x0101E1E1, 0x0101E2E2}},
    WordsCase{"MacroParametersOverSeveralLines",
              {{"main.p", ".macro put\n.mparam a\n.mparam b, c = 3\nldi a, b + c\n.endm\nput r1, 2\n"}}, {0x240005E1}},
    // A macro named as an instruction or pseudo-op expands from its definition on, in any case;
    // above it, and inside its own body, the name is the instruction.
    WordsCase{"MacroNamedAsAPseudoOp", {{"main.p", "nop\n.macro NOP\nmov r1, r1\n.endm\nnop\nNOP\nNop\n"}},
              {kNop, 0x10E1E1E1, 0x10E1E1E1, 0x10E1E1E1}},
    WordsCase{"MacroWrappingTheInstructionItHides",
              {{"main.p", ".macro ADD\n.mparam d, s\nadd d, d, s\nNOP\n.endm\n.macro NOP\nor r0, r0, r0\n.endm\n"
                          "add r1, 2\n"}},
              {0x0102E1E1, 0x12E0E0E0}},
    WordsCase{"MacroUsesOutsideLabels", {{"main.p", ".macro back\nqba top\n.endm\ntop: nop\nback\n"}},
              {kNop, 0x7F0000FF}},
    WordsCase{"HashCommandsInAMacroActWhenItIsDefined",
              {{"main.p", "#define FAST\n.macro d\n#ifdef FAST\nnop\n#else\nhalt\n#endif\n.endm\n#undef FAST\nd\n"}},
              {kNop}},
    WordsCase{"MacroParameterAsTheBaseOfAField",
              {{"main.p", ".struct S\n.u32 value\n.ends\n.assign S, r4, r4, cur\n.macro load\n.mparam p\n"
                          "mov r1, p.value\n.endm\nload cur\n"}},
              {0x10E4E4E1}},
    WordsCase{"StructAssignedOntoRegisters",
              {{"main.p", kSample + ".assign Sample, r6, r7, cur\nlbco cur, c24, 0, SIZE(cur)\n"
                                    "add r2, cur.value, cur.gain\nqbbs skip, cur.flags, 0\nskip: halt\n"}},
              {0x91007886, 0x0066E7E2, 0xD1004601, kHalt}},
    WordsCase{"AssignWithoutEndCheck", {{"main.p", kSample + ".assign Sample, r10, *, prev\nmov r1, prev.value\n"}},
              {0x10EBEBE1}},
    WordsCase{"SizeAndOffset",
              {{"main.p", kSample + ".assign Sample, r6, r7, cur\n#define OFF OFFSET(Sample.value)\n"
                                    "ldi r1, OFF\nldi r1, SIZE(Sample)\nldi r1, SIZE(r1.w0)\nldi r1, SIZE(cur.value)\n"
                                    "ldi r1, OFFSET(cur.gain)\nldi r1, OFFSET(cur)\nldi r1, SIZE(r1.b3)\n"}},
              {0x240004E1, 0x240008E1, 0x240002E1, 0x240004E1, 0x240003E1, 0x240000E1, 0x240001E1}},
    WordsCase{"AssignStartingAtAField", {{"main.p", ".struct P\n.u16 v\n.ends\n.assign P, r1.w1, r1.w1, p\nmov r2, p.v\n"}},
              {0x10A1A1E2}},
    // The ends of the register file and the last byte where a halfword field can start.
    WordsCase{"AssignEndingAtR31", {{"main.p", kSample + ".assign Sample, r30, r31, x\nmov r1, x.value\n"}},
              {0x10FFFFE1}},
    WordsCase{"AssignOfAHalfwordAtW2", {{"main.p", ".struct P\n.u16 v\n.ends\n.assign P, r1.w2, r1.w2, p\nmov r2, p.v\n"}},
              {0x10C1C1E2}},
    WordsCase{"SetcallregOfW0", {{"main.p", ".setcallreg r29.w0\ncall 7\n"}}, {0x2300079D}},
    WordsCase{"SetcallregOfW2", {{"main.p", ".setcallreg r29.w2\ncall 7\n"}}, {0x230007DD}},
    WordsCase{"ZeroAnInstance", {{"main.p", kSample + ".assign Sample, r6, r7, cur\nzero &cur, SIZE(cur)\n"}},
              {0x2EFF8386}},
    WordsCase{"BitOfAnInstanceField", {{"main.p", kSample + ".assign Sample, r6, r7, cur\nset cur.flags.t3\n"}},
              {0x1F034646}},
    WordsCase{"AssignFromDefines",
              {{"main.p", kSample + "#define BASE r6\n#define LAST r7\n#define INST cur\n.assign Sample, BASE, LAST, INST\n"
                                    "mov r1, cur.value\n"}},
              {0x10E7E7E1}},
    WordsCase{"ScopesOpenAndReopen",
              {{"main.p", kSample + ".enter Rx\n.assign Sample, r10, r11, rxs\n.leave Rx\n.using Rx\nmov r2, rxs.value\n"
                                    ".leave Rx\n"}},
              {0x10EBEBE2}},
    WordsCase{"GlobalAssignmentsAreSeenInScopes",
              {{"main.p", kSample + ".assign Sample, r6, r7, cur\n.enter A\nmov r2, cur.value\n.leave A\n"}},
              {0x10E7E7E2}},
    // Fields are found by their exact name, else by the one that matches ignoring case.
    WordsCase{"FieldNamedInAnotherCase",
              {{"main.p", ".struct G\n.u32 GPIO0_Clr\n.u32 State_Reg2\n.ends\n.assign G, r4, r5, GState\n"
                          "mov r1, GState.GPIO0_CLR\nmov r1, GState.State_reg2\nldi r1, OFFSET(G.state_REG2)\n"
                          "ldi r1, SIZE(GState.gpio0_clr)\n"}},
              {0x10E4E4E1, 0x10E5E5E1, 0x240004E1, 0x240004E1}},
    WordsCase{"ExactFieldWinsOverOnesInAnotherCase",
              {{"main.p", ".struct T\n.u8 mode\n.u8 Mode\n.u8 MODE\n.ends\nldi r1, OFFSET(T.Mode)\n"
                          "ldi r1, OFFSET(T.MODE)\nldi r1, OFFSET(T.mode)\n"}},
              {0x240001E1, 0x240002E1, 0x240000E1}},
    WordsCase{"DottedLabels", {{"main.p", "state.idle: nop\nqba state.idle\n"}}, {kNop, 0x7F0000FF}}));

// A register address is four times the register number plus the byte: &r3.w2 is 3 * 4 + 2 = 14, or
// 0x0E, and &r31.b3 is 127, or 0x7F. MOV of a value up to 0xFFFF is one LDI; 0x10000 needs two,
// the upper half into r1.w2 and then the lower into r1.w0. In the last row far is word 511, the
// furthest a quick branch reaches forward, and the final QBA at word 512 goes back 512 words, the
// furthest backward.
INSTANTIATE_TEST_SUITE_P(OperandForms, Dialect, ::testing::Values(
    WordsCase{"SetForms", {{"main.p", "set r30, r30, 5\nset r30, 5\nset r30.t5\nset r4, r5.t7\nset r2, r3.b0\n"}},
              {0x1F05FEFE, 0x1F05FEFE, 0x1F05FEFE, 0x1F07E5E4, 0x1E03E2E2}},
    WordsCase{"ClrForms", {{"main.p", "clr r0.t4\nclr r0, 4\nclr r0, r0, 4\n"}}, repeat(0x1D04E0E0, 3)},
    WordsCase{"BurstRegisterWithOrWithoutAmpersand",
              {{"main.p", "lbbo r2, r1, 0, 4\nlbbo &r2, r1, 0, 4\nlbbo r2.w1, r1, 4, 2\nlbbo &r2.b1, r1, 4, 2\n"
                          "sbbo r2, r1, r3.b0, 8\n"}},
              {0xF1002182, 0xF1002182, 0xF10401A2, 0xF10401A2, 0xE0036182}},
    WordsCase{"BurstRegisterAsANumber", {{"main.p", "sbco 0x0, c24, 0, 2\nsbco 9, c24, 0, 2\nlbbo 127, r1, 0, 1\n"}},
              {0x81001880, 0x810018A2, 0xF100017F}},
    WordsCase{"ByteCounts", {{"main.p", "lbbo &r3, r1, r2.w0, b0\nlbbo &r3, r1, r2.w0, b1\nlbbo &r3, r1, r2.w0, r0.b1\n"
                                        "lbbo &r0, r1, 0, 124\n"}},
              {0xFE82C103, 0xFE82C183, 0xFE82C183, 0xFF00A180}},
    WordsCase{"MovWideValues", {{"main.p", "mov r1, 0x5678\nmov r1, 0x12345678\nmov r1, 0xFFFF\nmov r1, 0x10000\n"}},
              {0x245678E1, 0x241234C1, 0x24567881, 0x24FFFFE1, 0x240001C1, 0x24000081}},
    WordsCase{"RegisterAddressAsAValue", {{"main.p", "mov r0, &r3.w2\nldi r0, &r3.w2\nldi r1, &r31.b3\n"}},
              {0x24000EE0, 0x24000EE0, 0x24007FE1}},
    WordsCase{"LabelAsAValue", {{"main.p", "mov r0, handler\njmp r0\nhandler: halt\n"}}, {0x240002E0, 0x20E00000, kHalt}},
    WordsCase{"LabelInParentheses", {{"main.p", "qba (end)\nend: halt\n"}}, {0x79000001, kHalt}},
    WordsCase{"MaskedComplement", {{"main.p", "and r3.b0, r3.b0, (~(1 << 3) & 0xFF)\nmov r31.b0, #(19 + 16)\n"}},
              {0x11F70303, 0x2400231F}},
    WordsCase{"CaseOfNames", {{"main.p", "LDI R1, 5\nLbCo r1, C24, 0, 4\nHalt\n"}}, {0x240005E1, 0x91003881, kHalt}},
    WordsCase{"MviThroughPointers",
              {{"main.p", "mvib r2, *r1.b0\nmvid *r1.b1++, r5\nmviw *--r1.b2, *r1.b3++\n"}},
              {0x2C2001E2, 0x2D02E521, 0x2DC16141}},
    WordsCase{"MviWithConstantAddressesIsAMove",
              {{"main.p", "mvib r2, *&r3.b1\nmviw *&r4.b1, r5\nmvid r2, *&r3\nmvib r2, r3\nmviw *&r4.b2, r5\n"}},
              {0x102323E2, 0x108585A4, 0x10E3E3E2, 0x100303E2, 0x108585C4}},
    // Character constants: a comma, a semicolon or a #define's name inside quotes is the character.
    WordsCase{"CharacterConstants",
              {{"main.p", "#define h 7\n.set x, 'A' + 1\nldi r1, 'h' ; comment\nldi r2, ';'\nldi r3, ','\n"
                          "ldi r4, '\\n'\nldi r5, '\\x41' | x\n.byte 'h', 'i', '\\t', '\\''\n"
                          ".byte '\\0', '\\\\', '\\r', '\"'\n"}},
              {0x240068E1, 0x24003BE2, 0x24002CE3, 0x24000AE4, 0x240043E5, 0x27096968, 0x220D5C00}},
    WordsCase{"QuickBranchReachEdges",
              {{"main.p", "qba far\n" + [] { std::string s; for (int i = 0; i < 510; ++i) s += "nop\n"; return s; }() +
                              "far: halt\nqba 0\n"}},
              std::vector<uint32_t>{0x7B0000FF} + repeat(kNop, 510) + std::vector<uint32_t>{kHalt, 0x7D000000}}));

// Version 1 has no single instruction for ZERO, so it becomes one LDI for each aligned piece. Five
// bytes from r1.b1 are split as r1.w1, r1.b3 and r2.w0, which is 2 + 1 + 2. Such an expansion
// moves later labels: after "zero &r0, 8" takes two words, the QBA is word 2 and end is word 3, a
// distance of 1. Versions 1 and 2 get a NOP after SLP, which version 3 leaves out. The row for 120
// bytes computes its 30 words, one for each of r0 to r29.
INSTANTIATE_TEST_SUITE_P(CoreVersions, Dialect, ::testing::Values(
    WordsCase{"V1ZeroOfWholeRegistersIsLdis", {{"main.p", "zero &r0, 120\n"}},
              [] { std::vector<uint32_t> w; for (uint32_t r = 0; r < 30; ++r) w.push_back(0x240000E0 + r); return w; }(),
              Config{{}, {}, 1}},
    WordsCase{"V1ZeroOfPartsOfRegisters", {{"main.p", "zero &r1.b1, 5\nhalt\n"}},
              {0x240000A1, 0x24000061, 0x24000082, kHalt}, Config{{}, {}, 1}},
    WordsCase{"V1ZeroOfAByteNumber", {{"main.p", "zero 8, 4\n"}}, {0x240000E2}, Config{{}, {}, 1}},
    WordsCase{"V2ZeroIsATransfer", {{"main.p", "zero &r0, 8\nfill &r1.b1, 2\n"}}, {0x2EFF8380, 0x2EFF00A1},
              Config{{}, {}, 2}},
    WordsCase{"V1SlpHasANopAfterIt", {{"main.p", "slp 1\nhalt\n"}}, {0x3E800000, kNop, kHalt}, Config{{}, {}, 1}},
    WordsCase{"V2SlpHasANopAfterIt", {{"main.p", "slp 0\n"}}, {0x3E000000, kNop}, Config{{}, {}, 2}},
    WordsCase{"V3SlpAlone", {{"main.p", "slp 0\n"}}, {0x3E000000}},
    WordsCase{"V1Scan", {{"main.p", "scan r1, r2, 3\n"}}, {0x2903E2E1}, Config{{}, {}, 1}},
    WordsCase{"V1MviOfConstantAddresses", {{"main.p", "mvib r2, *&r3.b1\n"}}, {0x102323E2}, Config{{}, {}, 1}},
    WordsCase{"V1LabelsAfterAnExpansionMove", {{"main.p", "zero &r0, 8\nqba end\nend: halt\n"}},
              {0x240000E0, 0x240000E1, 0x79000001, kHalt}, Config{{}, {}, 1}},
    WordsCase{"V0KeepsTheCommonSubset", {{"main.p", "add r1, r1, 1\njmp 0\n"}}, {0x0101E1E1, 0x21000000},
              Config{{}, {}, 0}}));

// One faulty source. Its name, files and setup work as in WordsCase; the message is checked by its
// beginning and by parts, so its exact wording can change around them.
struct ErrorCase {
    const char* name;
    Files files;
    std::string where;   // "FILE:LINE"
    std::string reason;  // a part of the message
    std::string context = "";  // a part of the context, when there is one
    Config setup = {};
};

// Lets googletest show the row's name in place of its raw bytes, as the overload for WordsCase
// does.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class DialectError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DialectError, IsReportedWhereTheFaultIs)
{
    const ErrorCase& c = GetParam();
    const pruss_asm::Assembly assembly = assemble_files(c.files, c.setup);
    ASSERT_FALSE(assembly.ok());
    // One fault must give exactly one error, so follow-on errors caused by the first make the row
    // fail. The check also guards the indexing below.
    ASSERT_EQ(assembly.errors.size(), 1u) << diagnostics_text(assembly.errors);
    const std::string text = assembly.errors[0].text();
    // rfind with position 0 looks for a match at the very start, so this is a prefix test:
    // "main.p:2" followed by ": error: " has to open the message.
    EXPECT_EQ(text.rfind(c.where + ": error: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find(c.context), std::string::npos) << text;
    // A failed assembly must hold no words, not even those of the correct lines before the fault.
    EXPECT_TRUE(assembly.text.empty());
}

// Each level expands the one below `copies` times; the innermost makes a label, no words.
std::string nested_macros(int levels, int copies)
{
    // m0 holds a label and no instruction, so growth shows up in the number of expanded lines
    // alone, not in the size of the text. Labels are local to an expansion, so the repeats do not
    // clash.
    std::string source = ".macro m0\nl:\n.endm\n";
    // Level by level, each macro calls the one defined just above it. For 6 levels of 16 copies,
    // m0 would be expanded 16 to the 6th power times, which is 16777216.
    for (int level = 1; level <= levels; ++level) {
        source += ".macro m" + std::to_string(level) + "\n";
        for (int i = 0; i < copies; ++i) source += "m" + std::to_string(level - 1) + "\n";
        source += ".endm\n";
    }
    // The single call that sets everything off comes last, after all the definitions.
    return source + "m" + std::to_string(levels) + "\n";
}


INSTANTIATE_TEST_SUITE_P(Preprocessor, DialectError, ::testing::Values(
    ErrorCase{"Error", {{"main.p", "nop\n#error stop: no board given\nhalt\n"}}, "main.p:2", "stop: no board given"},
    ErrorCase{"ErrorInASkippedBlockIsSkipped", {{"main.p", "#ifdef NO\n#error never\n#endif\nfrob\n"}}, "main.p:4",
              "unknown instruction 'frob'"},
    ErrorCase{"FaultInAnIncludedFile", {{"main.p", "nop\n#include \"a.hp\"\n"}, {"a.hp", "halt\nfrob r1\n"}}, "a.hp:2",
              "unknown instruction 'frob'", "(included from main.p:2)"},
    ErrorCase{"FaultTwoIncludesDown",
              {{"main.p", "#include \"a.hp\"\n"}, {"a.hp", "\n#include \"b.hp\"\n"}, {"b.hp", "ldi r1, 70000\n"}},
              "b.hp:1", "does not fit", "(included from a.hp:2, included from main.p:1)"},
    ErrorCase{"IncludeCycle", {{"main.p", "#include \"a.hp\"\nhalt\n"}, {"a.hp", "#include \"main.p\"\n"}}, "a.hp:1",
              "includes itself", "included from main.p:1"},
    ErrorCase{"SelfInclude", {{"main.p", "#include \"main.p\"\n"}}, "main.p:1", "includes itself"},
    ErrorCase{"MissingInclude", {{"main.p", "halt\n#include \"nope.hp\"\n"}}, "main.p:2",
              "cannot open include file 'nope.hp'"},
    ErrorCase{"AngleIncludeWithoutI", {{"main.p", "#include <a.hp>\n"}, {"a.hp", "halt\n"}}, "main.p:1",
              "no -I directory"},
    ErrorCase{"AngleIncludeLooksOnlyInI", {{"main.p", "#include <a.hp>\n"}, {"a.hp", "halt\n"}}, "main.p:1",
              "cannot open include file 'a.hp' (tried inc/a.hp)", "", Config{{}, {"inc"}}},
    ErrorCase{"QuotedIncludeNowhere", {{"main.p", "#include \"sub/a.hp\"\n"}, {"sub/a.hp", "#include \"b.hp\"\n"}},
              "sub/a.hp:1", "cannot open include file 'b.hp' (tried sub/b.hp, b.hp, inc/b.hp)", "", Config{{}, {"inc"}}},
    ErrorCase{"IncludeWithoutQuotes", {{"main.p", "#include a.hp\n"}}, "main.p:1", "takes \"file\" or <file>"},
    ErrorCase{"IncludesTooDeep", include_chain(70), "f63.hp:1", "nested more than 64 deep"},
    ErrorCase{"IncludesOnePastTheDepthLimit", include_chain(64), "f63.hp:1", "nested more than 64 deep"},
    ErrorCase{"DefinedWithoutItsClosingParenthesis", {{"main.p", "#if defined(A\n#endif\n"}}, "main.p:1",
              "defined takes a name"},
    ErrorCase{"DefinedOfNothing", {{"main.p", "#if defined()\n#endif\n"}}, "main.p:1", "defined takes a name"},
    ErrorCase{"ComparisonOutsideACondition", {{"main.p", "ldi r1, 1 == 1\n"}}, "main.p:1", "unexpected"},
    ErrorCase{"UnterminatedIfdef", {{"main.p", "nop\n#ifdef A\nhalt\n"}}, "main.p:2", "unterminated #ifdef"},
    ErrorCase{"UnterminatedIfInAnIncludedFile", {{"main.p", "#include \"a.hp\"\n#endif\nhalt\n"}, {"a.hp", "#if 1\n"}},
              "a.hp:1", "unterminated #if", "included from main.p:1"},
    ErrorCase{"EndifWithoutIf", {{"main.p", "halt\n#endif\n"}}, "main.p:2", "#endif without #if"},
    ErrorCase{"ElseTwice", {{"main.p", "#ifdef A\n#else\n#else\n#endif\n"}}, "main.p:3", "after the #else"},
    ErrorCase{"ElifAfterElse", {{"main.p", "#if 0\n#else\n#elif 1\n#endif\n"}}, "main.p:3", "after the #else"},
    ErrorCase{"IfOfAnUndefinedName", {{"main.p", "#if SPEED > 2\n#endif\nhalt\n"}}, "main.p:1",
              "a name in #if must be a #define"},
    ErrorCase{"IfdefWithoutAName", {{"main.p", "#ifdef\n#endif\n"}}, "main.p:1", "#ifdef takes one name"},
    ErrorCase{"UnknownHashCommand", {{"main.p", "#pragma once\nhalt\n"}}, "main.p:1", "unknown hash command '#pragma'"},
    ErrorCase{"FunctionLikeDefine", {{"main.p", "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n"}}, "main.p:1",
              "the classic dialect has no function-like #define; write a .macro"},
    ErrorCase{"UnterminatedBlockComment", {{"main.p", "halt\n/* never\nclosed\n"}}, "main.p:2", "unterminated /*"},
    ErrorCase{"DefinesTooDeep", {{"main.p", define_chain(70)}}, "main.p:72", "nests more than 64 deep"},
    ErrorCase{"DefinesOnePastTheDepthLimit", {{"main.p", define_chain(64)}}, "main.p:66", "nests more than 64 deep"},
    ErrorCase{"DefineThatDoublesAtEachStep",
              {{"main.p", [] {
                    // Builds the source for a value that grows by doubling while its nesting stays
                    // shallow.
                    std::string s;
                    // Runs from A to S, 19 letters, and defines each as two copies of the next: A
                    // as "B B", B as "C C". Fully expanded, A would be 2 to the 19th power, or
                    // 524288, copies of T.
                    for (char c = 'A'; c < 'T'; ++c) s += std::string("#define ") + c + " " + char(c + 1) + " " + char(c + 1) + "\n";
                    return s + "#define T 1\nldi r1, A\n";
                }()}},
              "main.p:21", "grows beyond"},
    ErrorCase{"LineLongerThanTheLimit", {{"main.p", "halt // " + std::string(70000, 'x') + "\n"}}, "main.p:1",
              "line longer than 65536 characters"},
    ErrorCase{"IncludesAddingUpPastTheInputLimit",
              {{"main.p", "#include \"big.hp\"\n#include \"big.hp\"\n#include \"big.hp\"\nhalt\n"},
               {"big.hp", lines(6 << 10, [](int) { return "// " + std::string(1020, 'x'); })}},
              "main.p:3", "#include \"big.hp\": the source and its includes come to more than 16 MiB"}));

INSTANTIATE_TEST_SUITE_P(Directives, DialectError, ::testing::Values(
    ErrorCase{"FaultInAMacroExpansion", {{"main.p", kPulse + "halt\npulse 1, 70000\n"}}, "main.p:4", "does not fit",
              "(in expansion of pulse at main.p:10)"},
    ErrorCase{"FaultInANestedExpansion",
              {{"main.p", ".macro m1\n.mparam a\nadd r1, r1, a\n.endm\n.macro m2\nm1 999\n.endm\nnop\nm2\n"}},
              "main.p:3", "999 does not fit", "(in expansion of m1 at main.p:6, in expansion of m2 at main.p:9)"},
    ErrorCase{"MacroFromAnIncludedFile", {{"main.p", "#include \"m.hp\"\nbad\n"}, {"m.hp", ".macro bad\nfrob\n.endm\n"}},
              "m.hp:2", "unknown instruction", "in expansion of bad at main.p:2"},
    ErrorCase{"MacroInvokingItself", {{"main.p", ".macro x\nnop\nx\n.endm\nx\n"}}, "main.p:3", "invokes itself",
              "in expansion of x at main.p:5"},
    ErrorCase{"MacrosInvokingEachOther", {{"main.p", ".macro x\ny\n.endm\n.macro y\nx\n.endm\nx\n"}}, "main.p:5",
              "invokes itself", "in expansion of y at main.p:2, in expansion of x at main.p:7"},
    ErrorCase{"ExpansionWithoutEnd", {{"main.p", nested_macros(6, 16)}}, "main.p:19", "expand to more than"},
    ErrorCase{"UnterminatedMacro", {{"main.p", "halt\n.macro x\nnop\n"}}, "main.p:2", "unterminated .macro x"},
    ErrorCase{"DotCommandInAMacro", {{"main.p", ".macro x\n.origin 4\n.endm\nhalt\n"}}, "main.p:2",
              "no dot command but .mparam"},
    ErrorCase{"MacroDefinedInAMacro", {{"main.p", ".macro x\n.macro y\n.endm\nhalt\n"}}, "main.p:2",
              "no dot command but .mparam"},
    ErrorCase{"TooManyArguments", {{"main.p", kPulse + "pulse 1, 2, 3\n"}}, "main.p:9", "takes 2 arguments, not 3"},
    ErrorCase{"MissingArgument", {{"main.p", kPulse + "pulse\n"}}, "main.p:9", "needs its argument 'pin'"},
    ErrorCase{"EmptyArgumentSlot", {{"main.p", kPulse + "pulse , 7\n"}}, "main.p:9", "argument 1 of macro 'pulse' is empty"},
    ErrorCase{"MandatoryAfterOptional", {{"main.p", ".macro x\n.mparam a = 1, b\n.endm\nhalt\n"}}, "main.p:2",
              "optional parameters come last"},
    ErrorCase{"LocalLabelFromOutside", {{"main.p", kPulse + "pulse 1\nqba hold\n"}}, "main.p:10",
              "'hold' is a label inside macro 'pulse'"},
    ErrorCase{"MacroNamedAsARegister", {{"main.p", ".macro R5\n.endm\nhalt\n"}}, "main.p:1",
              "cannot be named 'R5': that names a register"},
    ErrorCase{"MacroNamedAsAConstantEntry", {{"main.p", ".macro c24\n.endm\nhalt\n"}}, "main.p:1",
              "cannot be named 'c24'"},
    ErrorCase{"MacroNamedAsAByteCount", {{"main.p", ".macro b0\n.endm\nhalt\n"}}, "main.p:1", "cannot be named 'b0'"},
    ErrorCase{"TwoMacrosHidingOneInstruction", {{"main.p", ".macro NOP\n.endm\n.macro nop\n.endm\nhalt\n"}},
              "main.p:3", "macro 'NOP' at main.p:1 already hides the instruction 'nop'"},
    ErrorCase{"FieldMatchingTwoInAnotherCase",
              {{"main.p", ".struct T\n.u8 Mode\n.u8 MODE\n.ends\n.assign T, r4.w0, r4.w0, t\nmov r1.b0, t.mode\n"}},
              "main.p:6", "'mode' matches two fields of structure T but neither exactly: 'Mode' and 'MODE'"},
    ErrorCase{"OffsetOfAFieldMatchingTwoInAnotherCase",
              {{"main.p", ".struct T\n.u8 Mode\n.u8 MODE\n.ends\nldi r1, OFFSET(T.mOde)\n"}}, "main.p:5",
              "'mOde' matches two fields of structure T"},
    ErrorCase{"MacroDefinedTwice", {{"main.p", ".macro x\n.endm\n.macro x\n.endm\nhalt\n"}}, "main.p:3",
              "already defined at main.p:1"},
    ErrorCase{"MparamOutsideAMacro", {{"main.p", ".mparam a\nhalt\n"}}, "main.p:1", "outside a macro"},
    ErrorCase{"EndmOutsideAMacro", {{"main.p", "halt\n.endm\n"}}, "main.p:2", "outside a macro"},
    ErrorCase{"SetcallregAfterAnInstruction", {{"main.p", "nop\n.setcallreg r29.w2\ncall 0\n"}}, "main.p:2",
              "before the first instruction"},
    ErrorCase{"SetcallregOfAWholeRegister", {{"main.p", ".setcallreg r29\ncall 0\n"}}, "main.p:1", "16-bit register field"},
    ErrorCase{"SetcallregOfAByte", {{"main.p", ".setcallreg r29.b0\ncall 0\n"}}, "main.p:1", "16-bit register field"},
    ErrorCase{"EntrypointOutsideTheProgram", {{"main.p", ".entrypoint 5\nhalt\n"}}, "main.p:1", "outside the program"},
    ErrorCase{"EntrypointOfAnUndefinedLabel", {{"main.p", ".entrypoint main\nhalt\n"}}, "main.p:1",
              "undefined symbol 'main'"},
    ErrorCase{"AssignSpanTooLong", {{"main.p", kSample + ".assign Sample, r6, r8, x\nhalt\n"}}, "main.p:7",
              "r6 to r8 holds 12 bytes, the structure 8"},
    ErrorCase{"AssignSpanTooShort", {{"main.p", kSample + ".assign Sample, r6, r6, x\nhalt\n"}}, "main.p:7",
              "holds 4 bytes"},
    ErrorCase{"AssignMisalignedField", {{"main.p", ".struct T\n.u8 a\n.u32 b\n.ends\n.assign T, r3, *, t\nhalt\n"}},
              "main.p:5", "field 'b' (4 bytes) lands on register-file byte 13"},
    ErrorCase{"AssignHalfwordAcrossRegisters",
              {{"main.p", ".struct T\n.u8 a\n.u16 b\n.ends\n.assign T, r3.b2, *, t\nhalt\n"}}, "main.p:5", "field 'b'"},
    ErrorCase{"AssignPastR31", {{"main.p", kSample + ".assign Sample, r31, *, x\nhalt\n"}}, "main.p:7", "runs past r31"},
    ErrorCase{"AssignOneBytePastR31", {{"main.p", kSample + ".assign Sample, r30.b1, *, x\nhalt\n"}}, "main.p:7",
              "runs past r31"},
    ErrorCase{"AssignOfAWordOnByte2", {{"main.p", ".struct T\n.u32 b\n.ends\n.assign T, r3.w2, *, t\nhalt\n"}},
              "main.p:4", "lands on register-file byte 14"},
    ErrorCase{"AssignOfAnUnknownStructure", {{"main.p", ".assign Nothing, r1, *, x\nhalt\n"}}, "main.p:1",
              "no structure named 'Nothing'"},
    ErrorCase{"StructNamesAreCaseSensitive", {{"main.p", kSample + ".assign sample, r6, r7, x\nhalt\n"}}, "main.p:7",
              "no structure named 'sample'"},
    ErrorCase{"AssignmentNameReused", {{"main.p", kSample + ".assign Sample, r6, r7, x\n.assign Sample, r8, r9, x\nhalt\n"}},
              "main.p:8", "already assigned"},
    ErrorCase{"AssignmentOfAClosedScope",
              {{"main.p", kSample + ".enter Rx\n.assign Sample, r10, r11, rxs\n.leave Rx\nmov r2, rxs.value\n"}},
              "main.p:10", "'rxs' belongs to scope Rx, which is not open"},
    ErrorCase{"NoSuchField", {{"main.p", kSample + ".assign Sample, r6, r7, cur\nmov r1, cur.volume\n"}}, "main.p:8",
              "has no field 'volume'"},
    ErrorCase{"SizeOfAnUnknownName", {{"main.p", "ldi r1, SIZE(nothing)\n"}}, "main.p:1", "SIZE(nothing)"},
    ErrorCase{"OffsetOfAnUnknownField", {{"main.p", kSample + "ldi r1, OFFSET(Sample.nothing)\n"}}, "main.p:7",
              "no field 'nothing'"},
    ErrorCase{"EnterTwice", {{"main.p", ".enter A\n.leave A\n.enter A\nhalt\n"}}, "main.p:3", "exists already"},
    ErrorCase{"LeaveOfAnUnknownScope", {{"main.p", ".leave A\nhalt\n"}}, "main.p:1", "no scope named A"},
    ErrorCase{"LeaveOfAClosedScope", {{"main.p", ".enter A\n.leave A\n.leave A\nhalt\n"}}, "main.p:3", "not open"},
    ErrorCase{"UsingAnOpenScope", {{"main.p", ".enter A\n.using A\nhalt\n"}}, "main.p:2", "open already"},
    ErrorCase{"EndsWithoutStruct", {{"main.p", ".ends\nhalt\n"}}, "main.p:1", "outside a structure"},
    ErrorCase{"FieldOutsideAStruct", {{"main.p", ".u8 a\nhalt\n"}}, "main.p:1", "outside a structure"},
    ErrorCase{"EmptyStruct", {{"main.p", ".struct E\n.ends\nhalt\n"}}, "main.p:2", "has no fields"},
    ErrorCase{"RepeatedField", {{"main.p", ".struct E\n.u8 a\n.u8 a\n.ends\nhalt\n"}}, "main.p:3", "two fields named 'a'"},
    ErrorCase{"NestedStruct", {{"main.p", ".struct E\n.u8 a\n.struct F\n.ends\nhalt\n"}}, "main.p:3", "only .u8, .u16 and .u32"},
    ErrorCase{"UnterminatedStruct", {{"main.p", "halt\n.struct E\n.u8 a\n"}}, "main.p:2", "unterminated .struct E"},
    ErrorCase{"UnknownDirective", {{"main.p", ".proc main\nhalt\n"}}, "main.p:1", "unknown directive '.proc'"}));

// ZERO stops at the end of r30: that register starts at byte 120 and the last permitted byte is
// 123, so four bytes fit and five do not. The complement of 8 is taken over 32 bits, 0xFFFFFFF7 or
// 4294967287, which is why it needs a mask before it fits a byte. A halfword at r4.b3 would take
// its second byte from r5. Under version 1 the length of ZERO decides how many LDIs are made, so
// it must be known on that line; LEN is set one line too late.
INSTANTIATE_TEST_SUITE_P(OperandForms, DialectError, ::testing::Values(
    ErrorCase{"BurstRegisterNumberPastTheFile", {{"main.p", "lbbo 128, r1, 0, 1\n"}}, "main.p:1", "bytes 0 to 127"},
    ErrorCase{"ZeroToTheEndOfR30IsTheLimit", {{"main.p", "zero &r30, 5\n"}}, "main.p:1", "at most 4 fit"},
    ErrorCase{"ZeroFromByte124", {{"main.p", "zero 124, 1\n"}}, "main.p:1", "bytes 0 to 123"},
    ErrorCase{"ZeroWithARegisterCount", {{"main.p", "zero &r1, b0\n"}}, "main.p:1", "not a register"},
    ErrorCase{"QuickBranchOneTooFar",
              {{"main.p", "qba far\n" + [] {
                    // With 511 NOPs between them, far is word 512 and the branch at word 0 is one
                    // short of it. The matching row with 510 NOPs assembles.
                    std::string s; for (int i = 0; i < 511; ++i) s += "nop\n"; return s; }() + "far: halt\n"}},
              "main.p:1", "is 512 words away"},
    ErrorCase{"MviPointerOutsideR1", {{"main.p", "mvib r2, *r2.b0\n"}}, "main.p:1", "one byte of r1"},
    ErrorCase{"MviPointerThatIsAWholeRegister", {{"main.p", "mvib r2, *r1\n"}}, "main.p:1", "one byte of r1"},
    ErrorCase{"MviConstantAddressThatSteps", {{"main.p", "mvib r2, *&r3++\n"}}, "main.p:1", "cannot step"},
    ErrorCase{"MviHalfwordAcrossRegisters", {{"main.p", "mviw r2, *&r4.b3\n"}}, "main.p:1", "cross a register"},
    ErrorCase{"MviWordNotOnARegister", {{"main.p", "mvid r2, *&r4.b1\n"}}, "main.p:1", "cross a register"},
    ErrorCase{"MovTooWideForTheField", {{"main.p", "mov r1.w0, 0x12345\n"}}, "main.p:1", "does not fit the field r1.w0"},
    ErrorCase{"UnmaskedComplement", {{"main.p", "and r3.b0, r3.b0, ~(1 << 3)\n"}}, "main.p:1",
              "4294967287 does not fit an immediate operand"},
    ErrorCase{"HexWithHSuffix", {{"main.p", "ldi r1, 0Fh\n"}}, "main.p:1", "not a number"},
    ErrorCase{"CharacterConstantOfTwoCharacters", {{"main.p", "ldi r1, 'ab'\n"}}, "main.p:1", "bad character constant"},
    ErrorCase{"ZeroForwardSpanUnderV1", {{"main.p", "zero &r0, LEN\n.set LEN, 4\n"}}, "main.p:1",
              "not defined above this line", "", Config{{}, {}, 1}}));

// Rows use an instruction on a core version that lacks it, and several check the range named in
// the message: SCAN needs version 1, FILL 2 to 3, LOOP and ILOOP 3, HALT 1 to 3. On the default
// version 3, SCAN gets a message that names the core instead of the options. ZERO is accepted from
// version 1 on, where it is expanded, but not on version 0.
INSTANTIATE_TEST_SUITE_P(CoreVersions, DialectError, ::testing::Values(
    ErrorCase{"ScanOnTheAm335x", {{"main.p", "scan r1, r2, 3\n"}}, "main.p:1", "not an instruction of the AM335x core"},
    ErrorCase{"ScanOnV2", {{"main.p", "scan r1, r2, 3\n"}}, "main.p:1",
              "instruction illegal with specified core version: scan needs -V1, not -V2", "", Config{{}, {}, 2}},
    ErrorCase{"XinOnV1", {{"main.p", "xin 10, r2, 8\n"}}, "main.p:1", "illegal with specified core version", "",
              Config{{}, {}, 1}},
    ErrorCase{"FillOnV1", {{"main.p", "fill &r1, 2\n"}}, "main.p:1", "fill needs -V2 to -V3", "", Config{{}, {}, 1}},
    ErrorCase{"LoopOnV2", {{"main.p", "loop end, 3\nnop\nend: halt\n"}}, "main.p:1", "loop needs -V3", "",
              Config{{}, {}, 2}},
    ErrorCase{"IloopOnV1", {{"main.p", "iloop end, 3\nnop\nend: halt\n"}}, "main.p:1", "iloop needs -V3", "",
              Config{{}, {}, 1}},
    ErrorCase{"MviThroughAPointerOnV1", {{"main.p", "mvib r2, *r1.b0\n"}}, "main.p:1", "needs -V2 or -V3", "",
              Config{{}, {}, 1}},
    ErrorCase{"HaltOnV0", {{"main.p", "halt\n"}}, "main.p:1", "halt needs -V1 to -V3", "", Config{{}, {}, 0}},
    ErrorCase{"LmbdOnV0", {{"main.p", "lmbd r1, r2, 1\n"}}, "main.p:1", "illegal with specified core version", "",
              Config{{}, {}, 0}},
    ErrorCase{"ZeroOnV0", {{"main.p", "zero &r1, 4\n"}}, "main.p:1", "illegal with specified core version", "",
              Config{{}, {}, 0}}));

TEST(DialectWarnings, RedefinitionWarnsAndTheNewTextApplies)
{
    const auto assembly = assemble_files({{"main.p", "#define A 1\n#define A 1\n#define A 2\nldi r1, A\n"}});
    ASSERT_TRUE(assembly.ok()) << diagnostics_text(assembly.errors);
    EXPECT_EQ(diagnostics_text(assembly.warnings),
              "main.p:3: warning: 'A' redefined (first defined at main.p:1); #undef it first\n");
    // The LDI gets 2, the text of the latest definition.
    EXPECT_EQ(hex(assembly.text), hex({0x240002E1}));
}

// Once the name is removed, a different value counts as a first definition, so no warning is due.
TEST(DialectWarnings, UndefFirstIsQuiet)
{
    const auto assembly = assemble_files({{"main.p", "#define A 1\n#undef A\n#define A 2\nldi r1, A\n"}});
    ASSERT_TRUE(assembly.ok());
    EXPECT_TRUE(assembly.warnings.empty()) << diagnostics_text(assembly.warnings);
}

// A name from -D has no file and line, so the warning says "on the command line (-D)" in their
// place. Its own position is the #define in the header, followed by the include context.
TEST(DialectWarnings, RedefiningACommandLineNameSaysSo)
{
    const auto assembly = assemble_files({{"main.p", "#include \"a.hp\"\nldi r1, A\n"}, {"a.hp", "#define A 2\n"}},
                                         Config{{{"A", "1"}}});
    ASSERT_TRUE(assembly.ok());
    EXPECT_EQ(diagnostics_text(assembly.warnings),
              "a.hp:1: warning: 'A' redefined (first defined on the command line (-D)); #undef it first "
              "(included from main.p:1)\n");
}

// Hiding is allowed, so the assembly succeeds and the warning is the one sign of it. It stands at
// the .macro line in the header, not at the NOP that uses the macro.
TEST(DialectWarnings, AMacroHidingAnInstructionSaysSo)
{
    const auto assembly = assemble_files({{"main.p", "#include \"m.hp\"\nNOP\n"}, {"m.hp", ".macro NOP\nmov r1, r1\n.endm\n"}});
    ASSERT_TRUE(assembly.ok()) << diagnostics_text(assembly.errors);
    EXPECT_EQ(diagnostics_text(assembly.warnings),
              "m.hp:1: warning: macro 'NOP' hides the instruction 'nop': from here on 'nop', in any case, expands the "
              "macro (included from main.p:1)\n");
}

// Byte 9 of the register file is 2 * 4 + 1, so the message names r2.b1. The source still
// assembles; the matching words are checked in the row BurstRegisterAsANumber.
TEST(DialectWarnings, ABareNumberInABurstIsAnAddress)
{
    const auto assembly = assemble_files({{"main.p", "sbco 9, c24, 0, 2\n"}});
    ASSERT_TRUE(assembly.ok());
    EXPECT_EQ(diagnostics_text(assembly.warnings),
              "main.p:1: warning: sbco operand 1 '9' is taken as the register-file address of r2.b1, not as a value "
              "to store\n");
}

// Of the numbers here just 010 is warned about: a lone 0, the hexadecimal 0x10 and the binary 0b01
// are quiet.
TEST(DialectWarnings, ALeadingZeroIsDecimal)
{
    const auto assembly = assemble_files({{"main.p", "ldi r1, 010 + 0x10 + 0\nadd r0.b0, r0.b0, 0b01\n"}});
    ASSERT_TRUE(assembly.ok());
    EXPECT_EQ(diagnostics_text(assembly.warnings),
              "main.p:1: warning: '010' is read as a decimal number: a leading zero does not make it octal\n");
    // The sum is 10 + 16 + 0 = 26, or 0x1A. Read as octal, 010 would give 8 and the sum 0x18.
    EXPECT_EQ(hex(assembly.text), hex({0x24001AE1, 0x01010000}));
}

// An .entrypoint label gives its word address, here 1. Without one the entry is the first
// instruction, which after ".origin 4" is word 4 and not the start of the hole before it.
TEST(DialectEntry, IsTheEntrypointOrTheFirstInstruction)
{
    EXPECT_EQ(assemble_files({{"main.p", ".entrypoint main\nnop\nmain: halt\n"}}).entry, 1u);
    EXPECT_EQ(assemble_files({{"main.p", "nop\nhalt\n"}}).entry, 0u);
    EXPECT_EQ(assemble_files({{"main.p", ".origin 4\nnop\n"}}).entry, 4u);
}

// Covers the kinds of record together: the entry, labels, words from the main file, words from a
// macro in an included file, and an instruction that makes two words.
TEST(DialectListing, OneLinePerWordWithItsFileAndLine)
{
    const auto assembly = assemble_files(
        {{"main.p", ".entrypoint start\n#include \"sub/m.hp\"\n\tnop\nstart:\n  twice  // two words\n"
                    "mov r1, 0x12345678\nend:\n"},
         {"sub/m.hp", ".macro twice\nl: add r1, r1, 1\n   qba l\n.endm\n"}});
    ASSERT_TRUE(assembly.ok()) << diagnostics_text(assembly.errors);
    // Fields are separated by tabs and the source text keeps its indentation, so the tab before
    // nop makes two in a row. Words of the macro cite sub/m.hp, where its body stands, and its
    // label l appears under the generated name _l_1_. The wide MOV gives two records with the same
    // line number, one for each LDI. The end label comes after the last word and is still listed,
    // at address 5.
    EXPECT_EQ(pruss_asm::listing_text(assembly),
              "# pruss-asm listing 1\n"
              "entry\t0001\n"
              "0000\t12e0e0e0\tmain.p\t3\t\tnop\n"
              "0001\tstart:\n"
              "0001\t_l_1_:\n"
              "0001\t0101e1e1\tsub/m.hp\t2\tl: add r1, r1, 1\n"
              "0002\t7f0000ff\tsub/m.hp\t3\t   qba l\n"
              "0003\t241234c1\tmain.p\t6\tmov r1, 0x12345678\n"
              "0004\t24567881\tmain.p\t6\tmov r1, 0x12345678\n"
              "0005\tend:\n");
}

// The jump is word 0 and main is word 3, so no records appear for words 1 and 2.
TEST(DialectListing, HolesHaveNoRecords)
{
    const auto assembly = assemble_files({{"main.p", "jmp main\n.origin 3\nmain: halt \\\n  \n"}});
    ASSERT_TRUE(assembly.ok()) << diagnostics_text(assembly.errors);
    EXPECT_EQ(pruss_asm::listing_text(assembly),
              "# pruss-asm listing 1\nentry\t0000\n0000\t21000300\tmain.p\t1\tjmp main\n0003\tmain:\n"
              "0003\t2a000000\tmain.p\t3\tmain: halt\n");
}

// The words are passed in directly, without assembling a source, so this checks the layout alone.
// The second argument becomes the name of the array.
TEST(DialectCArray, HoldsTheWordsInTheClassicLayout)
{
    const std::string text = pruss_asm::c_array_text({0x240000e0, 0x0101e0e0, 0x2a000000}, "PRUcode");
    // Words are written in lower-case hexadecimal, padded to eight digits, one on a line. The last
    // has no comma and shares its line with the closing brace.
    EXPECT_EQ(text,
              "\n\n"
              "/* This file holds PRU instructions as a C array, for a host  */\n"
              "/* program to download into the PRU's instruction memory.     */\n"
              "/* pruss-asm generated it.                                    */\n"
              "\n"
              "const unsigned int PRUcode[] =  {\n"
              "     0x240000e0,\n"
              "     0x0101e0e0,\n"
              "     0x2a000000 };\n"
              "\n");
}

}  // namespace
