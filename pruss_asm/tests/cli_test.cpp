// SPDX-License-Identifier: MIT
// pruss-asm as a user runs it: exit status, messages on standard error, and files written
// whole or not at all.
#include "process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the real pruss-asm program as a child process and compares its exit status, output streams
// and files with fixed expectations. Tests write sources with source(), start the program with
// run(), and read the outcome through bytes() and files(), all inside one scratch folder. The
// statuses follow one scheme: 0 for success, warnings included, 1 for a faulty source or a file
// that cannot be read or written, and 2 for a mistaken command line. Googletest builds a new
// fixture object for each test, but within a test files stay between runs, so a second source()
// under the same name replaces the first.
class PrussAsmCli : public ::testing::Test {
protected:
    // Joins a name to the scratch folder. The same string goes on the command line and into the
    // expected messages, which is why diagnostics can be compared in full.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Returns the path of the written file so that the call can sit directly in the argument list
    // of run().
    std::string source(const std::string& text, const std::string& name = "prog.asm") const
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the child process starts. An ofstream makes no folders: a test with a source in a
        // subfolder creates that folder first.
        std::ofstream(path(name)) << text;
        return path(name);
    }

    // A file that is absent reads as no bytes, so comparing it with a non-empty expectation fails.
    std::vector<uint8_t> bytes(const std::string& name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        // istreambuf_iterator reads raw characters without skipping white space, so image bytes
        // such as 0x0A or 0x20 are kept.
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Takes the arguments by value because it puts the program's path in front of them; tests list
    // just what follows the program name.
    pruss_test::ProcessResult run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), PRUSS_ASM_PATH);
        return pruss_test::run_process(args);
    }

    // Every file in the directory, to see that a failure leaves no output or temporary behind.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no particular order, so the names are sorted before
        // tests compare them with fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay above dir_: members are initialised in the order of declaration, and dir_ is read
    // from this object.
    const pruss_test::ScratchDir scratch_{"pruss-asm-test"};
    const fs::path dir_ = scratch_.path();
};

// The LDI word 0x241234E1 is stored lowest byte first as E1 34 12 24. The data image is five bytes
// long, four for .word and one for .byte, with no padding to a multiple of four.
TEST_F(PrussAsmCli, WritesLittleEndianTextAndDataImages)
{
    const auto result = run({source("ldi r1, 0x1234\nhalt\n.data\n.word 0xda7a0001\n.byte 7\n"), "-o",
                             path("text.bin"), "--data", path("data.bin")});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(bytes("text.bin"), (std::vector<uint8_t>{0xE1, 0x34, 0x12, 0x24, 0x00, 0x00, 0x00, 0x2A}));
    EXPECT_EQ(bytes("data.bin"), (std::vector<uint8_t>{0x01, 0x00, 0x7A, 0xDA, 0x07}));
}

// A NUL in the source shows in the diagnostic instead of cutting it short.
TEST_F(PrussAsmCli, ANulInTheSourceIsShownInItsDiagnostic)
{
    // The length of 9 is needed because a string built from the bare literal would end at the NUL
    // and hold just "fr".
    const std::string prog = source(std::string("fr\0ob r1\n", 9));
    const auto result = run({prog, "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    // The doubled backslash makes the expected text a backslash followed by the character 0, not a
    // NUL byte.
    EXPECT_EQ(result.err, prog + ":1: error: unknown instruction 'fr\\0ob'\n");
}

// No data section: no data image, which load would refuse as empty; the text image all the same.
TEST_F(PrussAsmCli, DataImageOfASourceWithoutDataIsNotWritten)
{
    // Asking for a data image that has nothing in it is a warning with status 0. The opposite
    // case, data without --data, is an error.
    const auto result = run({source("halt\n"), "-o", path("text.bin"), "--data", path("data.bin")});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "pruss-asm: warning: the source has no data (.data): " + path("data.bin") + " is not written\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"prog.asm", "text.bin"}));
}

TEST_F(PrussAsmCli, ReportsErrorsAsFileLineAndWritesNothing)
{
    const std::string prog = source("nop\nadd r1, r1, 300\nqba nowhere\n.data\n.word 1\n");
    const auto result = run({prog, "-o", path("text.bin"), "--data", path("data.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, prog + ":2: error: add operand 3 '300': 300 does not fit an immediate operand (0 to 255)\n" +
                              prog + ":3: error: undefined symbol 'nowhere'\n");
    EXPECT_EQ(files(), std::vector<std::string>{"prog.asm"});
}

TEST_F(PrussAsmCli, AFailureLeavesTheOldImagesAsTheyWere)
{
    // Stands for the image of an earlier successful run; its three bytes must survive the failed
    // one.
    std::ofstream(path("text.bin")) << "old";
    const auto result = run({source("bogus\n"), "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(bytes("text.bin"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// Covers an output whose folder does not exist, first as the sole output and then as the second of
// two.
TEST_F(PrussAsmCli, UnwritableOutputIsAnErrorAndLeavesNoFile)
{
    const auto result = run({source("halt\n"), "-o", path("missing-dir/text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("missing-dir/text.bin: No such file or directory (make the folder '" +
                              path("missing-dir") + "' first)"),
              std::string::npos)
        << result.err;

    // The data image cannot be written: the text image must not appear either.
    const auto both = run({source("halt\n.data\n.word 1\n"), "-o", path("text.bin"), "--data",
                           path("missing-dir/data.bin")});
    EXPECT_EQ(both.exit_status, 1);
    // text.bin could have been written on its own, so its absence shows that one failing output
    // holds back the other. Both runs used the name prog.asm, hence a single entry.
    EXPECT_EQ(files(), std::vector<std::string>{"prog.asm"});
}

// Renaming over a link or a FIFO would replace it: the link stays and its file gets the image,
// the FIFO's reader gets the bytes.
TEST_F(PrussAsmCli, OutputsThroughALinkOrIntoAFifoLeaveThemInPlace)
{
    fs::create_directory(path("real"));
    std::ofstream(path("real/text.bin")) << "old";
    // A relative link target is resolved from the link's own folder, so this points at
    // real/text.bin in the scratch folder.
    fs::create_symlink("real/text.bin", path("text.bin"));
    ASSERT_EQ(mkfifo(path("header").c_str(), 0600), 0);
    // O_NONBLOCK also lets this open return at once; a plain read-only open of a FIFO waits for a
    // writer, and none exists until run() starts one.
    const int reader = open(path("header").c_str(), O_RDONLY | O_NONBLOCK);  // the writer's open then succeeds
    ASSERT_GE(reader, 0);
    const auto result = run({source("halt\n"), "-o", path("text.bin"), "--c-array", path("header")});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(path("text.bin")));
    // The old three bytes are gone and the four bytes of HALT stand in the linked file, so the
    // write went through the link.
    EXPECT_EQ(bytes("real/text.bin"), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x2A}));
    EXPECT_TRUE(fs::is_fifo(path("header")));
    char header[4096];
    // The child has exited by now and its output waits in the FIFO. Had it written nothing, read
    // would return 0, as no writer is left, and the assertion below would fail.
    const ssize_t got = read(reader, header, sizeof header);
    close(reader);
    ASSERT_GT(got, 0);
    EXPECT_NE(std::string(header, static_cast<size_t>(got)).find("     0x2a000000 };\n"), std::string::npos);
    // The folder real is listed by name without its contents.
    EXPECT_EQ(files(), (std::vector<std::string>{"header", "prog.asm", "real", "text.bin"}));
}

// Data with no place to go stops the run, and the text image is held back too.
TEST_F(PrussAsmCli, DataSectionWithoutDataImageIsAnError)
{
    const auto result = run({source("halt\n.data\n.word 1\n"), "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("error: the source has a .data section: name its image with --data"), std::string::npos)
        << result.err;
    EXPECT_EQ(files(), std::vector<std::string>{"prog.asm"});
}

// A fault that belongs to no single line is reported as "FILE: error:", without a number between
// the colons.
TEST_F(PrussAsmCli, WholeProgramErrorsHaveNoLineNumber)
{
    const std::string prog = source("// only a comment\n");
    const auto result = run({prog, "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, prog + ": error: there are no instructions: the text image would be empty\n");
}

// Failures to open the source carry the program's name as prefix instead of a file and line. No
// source is written here, so the folder must stay empty after both runs.
TEST_F(PrussAsmCli, MissingSourceIsAnError)
{
    const auto result = run({path("absent.asm"), "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "pruss-asm: " + path("absent.asm") + ": No such file or directory\n");
    EXPECT_TRUE(files().empty());

    const auto directory = run({dir_.string(), "-o", path("text.bin")});
    EXPECT_EQ(directory.exit_status, 1);
    EXPECT_EQ(directory.err, "pruss-asm: " + dir_.string() + ": Is a directory\n");
    EXPECT_TRUE(files().empty());
}

// A source that is not a regular file (an endless device, a FIFO nobody writes, as the source or
// as an include) is an error, not a read until memory runs out or a wait for ever; so is a
// regular file too big for a PRU source.
TEST_F(PrussAsmCli, SourceThatIsNoRegularFileOrTooBigIsAnError)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string big = source("halt\n", "big.asm");
    // 16u << 20 is 16777216 bytes, exactly 16 MiB; the extra byte puts the file just past the
    // limit.
    std::filesystem::resize_file(big, (16u << 20) + 1);
    // The quoted name is looked up beside prog.asm first, which finds the FIFO there. The expected
    // message lists both places tried, that path and the bare name.
    const std::string includes_fifo = source("#include \"fifo\"\nhalt\n");
    struct Case {
        std::string source, err;
    };
    for (const Case& c : std::vector<Case>{
             {"/dev/zero", "pruss-asm: /dev/zero: not a regular file (a character device)\n"},
             {path("fifo"), "pruss-asm: " + path("fifo") + ": not a regular file (a FIFO)\n"},
             {big, "pruss-asm: " + big + ": more than 16 MiB, too big for a PRU source\n"},
             {includes_fifo, includes_fifo + ":1: error: cannot open include file 'fifo' (tried " + path("fifo") +
                                 ", fifo): not a regular file (a FIFO)\n"}}) {
        const auto result = run({c.source, "-o", path("text.bin")});
        EXPECT_EQ(result.exit_status, 1) << c.source;
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(path("text.bin")));
    }
}

TEST_F(PrussAsmCli, UsageMistakesExitWith2)
{
    const std::string prog = source("halt\n");
    // The first row spells out its type because the compiler cannot deduce one from the nested
    // braces of the others. Rows cover missing values, unknown options, two sources, outputs that
    // collide with each other or with the source, a listing as sole output, and names that are no
    // C identifier or are C keywords.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {prog, "-o"}, {prog, "-o", path("t.bin"), "--bogus"},
          {prog, prog, "-o", path("t.bin")}, {prog, "-o", path("same.bin"), "--data", path("same.bin")},
          {prog, "-o", path("t.bin"), "-V4"}, {prog, "-o", path("t.bin"), "-D", "1BAD"},
          {prog, "-o", path("t.bin"), "-DA-B=1"}, {prog, "-o", path("t.bin"), "-I"},
          {prog, "-o", path("t.bin"), "--listing", path("t.bin")}, {prog, "--listing", path("t.lst")},
          {prog, "-o", prog}, {prog, "--c-array", path("t.h"), "--c-name", "2x"},
          {prog, "--c-array", path("t.h"), "--c-name", "int"}, {prog, "--c-array", path("t.h"), "--c-name", "_Bool"}}) {
        const auto result = run(args);
        // The argument count is printed on failure to help tell which row it was.
        EXPECT_EQ(result.exit_status, 2) << args.size();
        EXPECT_NE(result.err.find("usage: pruss-asm SOURCE -o TEXT_IMAGE"), std::string::npos) << result.err;
    }
    // Checked once after the loop: no row may have left a file, as outputs would pile up in the
    // same folder.
    EXPECT_EQ(files(), std::vector<std::string>{"prog.asm"});
}

// Round trip: the simulator's disassembly of the demo image, given back to the assembler, must
// yield the same bytes. The first two steps use ASSERT because the later ones depend on their
// output.
TEST_F(PrussAsmCli, DisassemblyOfTheDemoFirmwareAssemblesToTheSameImage)
{
    const std::string image = std::string(DEMO_FIRMWARE_DIR) + "/text.bin";
    const auto listing = pruss_test::run_process({PRUSS_SIM_PATH, "disasm", image});
    ASSERT_EQ(listing.exit_status, 0) << listing.err;
    const auto result = run({source(listing.out, "listing.asm"), "-o", path("again.bin")});
    ASSERT_EQ(result.exit_status, 0) << result.err << listing.out;
    std::ifstream original(image, std::ios::binary);
    EXPECT_EQ(bytes("again.bin"),
              (std::vector<uint8_t>{std::istreambuf_iterator<char>(original), std::istreambuf_iterator<char>()}));
}

// -I and -D as two arguments or attached, -V1's expansions, and the C header and listing
// written beside the image.
TEST_F(PrussAsmCli, ClassicOptionsAndOutputs)
{
    fs::create_directories(dir_ / "inc");
    fs::create_directories(dir_ / "src");
    source("#define M 3\n", "inc/m.hp");
    source("#define W 7\n", "src/w.hp");
    // m.hp lies in inc and is found through -I, while w.hp is found beside main.p in src. The sum
    // is 3 + 7 + 10 + 1 = 21, or 0x15, where -D ON without a value counts as 1.
    const std::string prog = source("#include <m.hp>\n#include \"w.hp\"\nldi r1, M + W + SPEED + ON\nzero &r2, 4\n",
                                    "src/main.p");
    const auto result = run({prog, "-o", path("text.bin"), "-I", path("inc"), "-DSPEED=10", "-D", "ON", "-V1",
                             "--c-array", path("prog_bin.h"), "--c-name", "BLINK", "--listing", path("prog.lst")});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // ldi r1, 21 and zero &r2, 4 as one LDI under V1.
    EXPECT_EQ(bytes("text.bin"), (std::vector<uint8_t>{0xE1, 0x15, 0x00, 0x24, 0xE2, 0x00, 0x00, 0x24}));
    const std::vector<uint8_t> header = bytes("prog_bin.h");
    const std::string text(header.begin(), header.end());
    EXPECT_NE(text.find("const unsigned int BLINK[] =  {\n     0x240015e1,\n     0x240000e2 };\n"), std::string::npos)
        << text;
    const std::vector<uint8_t> listing = bytes("prog.lst");
    EXPECT_EQ(std::string(listing.begin(), listing.end()),
              "# pruss-asm listing 1\nentry\t0000\n0000\t240015e1\t" + prog +
                  "\t3\tldi r1, M + W + SPEED + ON\n0001\t240000e2\t" + prog + "\t4\tzero &r2, 4\n");
}

// A C array counts as an output, so -o may be left out; a listing alone does not satisfy that
// rule.
TEST_F(PrussAsmCli, ACArrayAloneNeedsNoImage)
{
    const auto result = run({source("halt\n"), "--c-array", path("prog_bin.h")});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"prog.asm", "prog_bin.h"}));
}

TEST_F(PrussAsmCli, ErrorsInIncludedFilesAndMacrosNameBothPlaces)
{
    source(".macro blink\n.mparam pin\nset r30, r30, pin\n.endm\n", "macros.hp");
    const std::string prog = source("#include \"macros.hp\"\nblink 32\n");
    const auto result = run({prog, "-o", path("text.bin"), "--listing", path("prog.lst")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, path("macros.hp") + ":3: error: set operand 3 '32': 32 does not fit a bit number (0 to 31) "
                                              "(in expansion of blink at " + prog + ":2)\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"macros.hp", "prog.asm"}));
}

// The second definition applies, so r1 gets 2. FLAG is defined on the command line but not used,
// and that gives no warning.
TEST_F(PrussAsmCli, WarningsGoToStandardErrorAndTheImageIsWritten)
{
    const std::string prog = source("#define A 1\n#define A 2\nldi r1, A\n");
    const auto result = run({prog, "-o", path("text.bin"), "-DFLAG"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, prog + ":2: warning: 'A' redefined (first defined at " + prog + ":1); #undef it first\n");
    EXPECT_EQ(bytes("text.bin"), (std::vector<uint8_t>{0xE1, 0x02, 0x00, 0x24}));
}

// Requested help succeeds and prints to standard output; after a usage mistake the same usage line
// goes to standard error with status 2.
TEST_F(PrussAsmCli, HelpGoesToStandardOutput)
{
    const auto result = run({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("usage: pruss-asm"), std::string::npos);
}

}  // namespace
