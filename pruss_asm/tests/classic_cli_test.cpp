// SPDX-License-Identifier: MIT
// pruss-asm called the classic assembler's way, as community Makefiles do (-b, -c, ... with the
// names made from the source's), and outputs that would replace an input, in either form.
// Each case runs in a directory of its own and must leave exactly the files it names.
#include "process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // relative path -> contents

// A source whose image depends on the core version (zero) and on -D (SPEED), with its header
// found only through -I, which itself includes a file beside it.
const Tree kFixture = {
    {"src/prog.p", "#include \"pru.h\"\n.origin 0\nzero &r0, 8\nldi r1, SPEED\nhalt\n"},
    {"src/two.part.p", "halt\n"},
    {"src/data.p", "halt\n.data\n.word 1\n"},
    {"inc/pru.h", "#include \"pins.txt\"\n#ifndef SPEED\n#define SPEED 2\n#endif\n"},
    {"inc/pins.txt", "#define PIN 5\n"},
    {"self.bin", "#include \"pru.h\"\nhalt\n"},
    {"out/.keep", ""},
};

// src/prog.p's words: without -V (V1, zero as two LDIs) and with -V3 (zero as one XIN).
const std::vector<uint32_t> kV1Words = {0x240000E0, 0x240000E1, 0x240002E1, 0x2A000000};
// The last two words equal those of kV1Words, so the two images differ only in how the zero is
// encoded.
const std::vector<uint32_t> kV3Words = {0x2EFF8380, 0x240002E1, 0x2A000000};

// A temporary directory filled with kFixture, in which the program is run and whose files can be
// compared before and after. It lives as long as the object, so each test that makes one starts
// from the same tree.
class Workspace {
public:
    Workspace()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // and holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "pruss-asm-classic.XXXXXX").string();
        // A constructor cannot use the ASSERT macros, and without the directory the rest would
        // work on a path that does not exist.
        if (!mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        for (const auto& [name, text] : kFixture) {
            // An ofstream creates no folders, so the parent has to be there before the file is
            // written.
            fs::create_directories((dir_ / name).parent_path());
            std::ofstream(dir_ / name) << text;
        }
        // A relative link target is resolved from the link's own directory, so this leads to the
        // src/prog.p of this workspace. Its .bin ending lets the output base "link" name it.
        fs::create_symlink("src/prog.p", dir_ / "link.bin");
        // Comes after the loop, since a hard link needs an existing file. It shares the file
        // itself with src/prog.p, so comparing path names cannot tell that they are one.
        fs::create_hard_link(dir_ / "src/prog.p", dir_ / "hard.bin");
    }
    ~Workspace() { fs::remove_all(dir_); }
    // A copy would remove the same directory in its destructor while the first object still uses
    // it.
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Takes the arguments by value because the program's path is put in front of them.
    pruss_test::ProcessResult run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), PRUSS_ASM_PATH);
        pruss_test::ProcessOptions options;
        // Makes the relative paths of the cases, and the outputs without a directory, land in this
        // workspace.
        options.cwd = dir_.string();
        return pruss_test::run_process(args, options);
    }

    // Every regular file (links as what they name) with its contents.
    Tree files() const
    {
        Tree tree;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            // Follows links, so link.bin appears with the contents of src/prog.p and a write
            // through it shows as a change. Directories are left out, so an empty new one would
            // not be noticed.
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            // Keys are relative to the workspace, which makes them comparable with the names in
            // the cases and independent of the random directory name.
            tree[fs::relative(entry.path(), dir_).string()] = {std::istreambuf_iterator<char>(file),
                                                               std::istreambuf_iterator<char>()};
        }
        return tree;
    }

    // Reads the tree anew on each call, so it sees the latest run; `at` throws for a file that was
    // not written, which fails the test.
    std::string read(const std::string& name) const { return files().at(name); }

private:
    fs::path dir_;
};

// Puts the lowest byte first: the bytes E0 00 00 24 become 0x240000E0. One to three bytes left at
// the end are dropped.
std::vector<uint32_t> words_of(const std::string& bytes)
{
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t word = 0;
        // Goes through unsigned char so that a byte of 0x80 or more is not sign-extended over the
        // higher bits of the word.
        for (size_t b = 0; b < 4; ++b) word |= uint32_t{static_cast<unsigned char>(bytes[i + b])} << (8 * b);
        words.push_back(word);
    }
    return words;
}

// One command line and all it may do. The fields from `words` on have defaults, so a plain success
// needs only a name, the arguments and the files.
struct ClassicCase {
    const char* name;
    std::vector<std::string> args;
    // Has to name files absent from the fixture: one already there would be taken out of the later
    // tree but not out of the earlier one, and the comparison would fail.
    std::vector<std::string> written;  // the files it makes; nothing else may change
    // Left empty, the image is not compared, only its presence.
    std::vector<uint32_t> words = {};  // the .bin it writes, when it writes one
    int status = 0;
    std::string message = "";  // a part of standard error (or of standard output, with -z)
    bool one_line = false;     // standard error is that one line, without the usage
};

// GoogleTest finds this by argument-dependent lookup and shows the name for the parameter, in
// place of the bytes of the struct.
void PrintTo(const ClassicCase& c, std::ostream* out) { *out << c.name; }

class ClassicCommandLine : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(ClassicCommandLine, WritesTheseFilesAndNothingElse)
{
    const ClassicCase& c = GetParam();
    const Workspace workspace;
    // Taken before the run, as the state that everything but the named outputs has to keep.
    const Tree before = workspace.files();
    const auto result = workspace.run(c.args);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    Tree after = workspace.files();
    // Does two things: erase returns 1 only if the file was written, and what remains is the tree
    // without the expected outputs.
    for (const std::string& name : c.written) EXPECT_EQ(after.erase(name), 1u) << name << " was not written";
    // Compares contents as well as names, so a stray temporary file, a missing input and a changed
    // source each show up here.
    EXPECT_EQ(after, before) << "files other than the named ones changed";
    for (const std::string& name : c.written) {
        // `words` describes the .bin alone; a header or listing written beside it is checked for
        // presence only.
        if (!c.words.empty() && fs::path(name).extension() == ".bin") {
            EXPECT_EQ(words_of(workspace.read(name)), c.words) << name;
        }
    }
    // Searches both streams joined, because the details of -z go to standard output while refusals
    // go to standard error.
    EXPECT_NE((result.err + result.out).find(c.message), std::string::npos) << result.err << result.out;
    if (c.one_line) {
        // Stricter than the search above: the whole of standard error has to be the program's
        // prefix, the message and one newline.
        EXPECT_EQ(result.err, "pruss-asm: " + c.message + "\n");
    }
    if (c.status == 0) {
        // A successful run has to keep standard error empty, with -z too.
        EXPECT_EQ(result.err, "");
    }
}

// Without an output base the files are named after the source and land in the working directory,
// not beside it: src/prog.p gives prog.bin. The -D cases also show that the command line comes
// before the header, whose #ifndef SPEED then skips its own 2: SPEED=7 turns 0x240002E1 into
// 0x240007E1. The 16 bytes reported with -z are the four words of kV1Words.
INSTANTIATE_TEST_SUITE_P(Outputs, ClassicCommandLine, ::testing::Values(
    ClassicCase{"NoOutputOptionImpliesTheCHeader", {"-Iinc", "src/prog.p"}, {"prog_bin.h"}},
    ClassicCase{"OnlyTheImageWithB", {"-b", "-Iinc", "src/prog.p"}, {"prog.bin"}, kV1Words},
    ClassicCase{"GroupedOutputs", {"-bcmlL", "-Iinc", "src/prog.p"},
                {"prog.bin", "prog_bin.h", "prog.img", "prog.lst", "prog.txt"}, kV1Words},
    ClassicCase{"OptionsAfterTheNames", {"src/prog.p", "-Iinc", "-l", "-b"}, {"prog.bin", "prog.lst"}, kV1Words},
    ClassicCase{"OutbaseWithADirectory", {"-b", "-Iinc", "src/prog.p", "out/fw"}, {"out/fw.bin"}, kV1Words},
    ClassicCase{"OutbaseBeforeTheOptions", {"src/prog.p", "out/fw", "-bc", "-Iinc"}, {"out/fw.bin", "out/fw_bin.h"}},
    ClassicCase{"AttachedVersion", {"-V3", "-b", "-Iinc", "src/prog.p"}, {"prog.bin"}, kV3Words},
    ClassicCase{"VersionInsideAGroup", {"-bV3l", "-Iinc", "src/prog.p"}, {"prog.bin", "prog.lst"}, kV3Words},
    ClassicCase{"AttachedDefine", {"-b", "-DSPEED=7", "-Iinc", "src/prog.p"}, {"prog.bin"},
                {0x240000E0, 0x240000E1, 0x240007E1, 0x2A000000}},
    ClassicCase{"DefineEndingAGroup", {"-bDSPEED=9", "-Iinc", "src/prog.p"}, {"prog.bin"},
                {0x240000E0, 0x240000E1, 0x240009E1, 0x2A000000}},
    ClassicCase{"SeparateValuesAsInOurForm", {"-b", "-I", "inc", "-D", "SPEED=4", "src/prog.p"}, {"prog.bin"},
                {0x240000E0, 0x240000E1, 0x240004E1, 0x2A000000}},
    ClassicCase{"ArrayNameAttached", {"-cCBlink", "-Iinc", "src/prog.p"}, {"prog_bin.h"}},
    ClassicCase{"OnlyTheLastExtensionGoes", {"-b", "src/two.part.p"}, {"two.part.bin"}, {0x2A000000}},
    ClassicCase{"DetailWithZ", {"-zb", "-Iinc", "src/prog.p"}, {"prog.bin"}, kV1Words, 0,
                "pruss-asm: included inc/pru.h\npruss-asm: included inc/pins.txt\npruss-asm: wrote prog.bin (16 bytes)"}));

// No case here lists a written file, so each also shows that a refused command leaves the tree as
// it was. Status 2 goes with a command line that is refused, status 1 with a missing output folder
// or a source that has no classic image. Several cases leave out -Iinc although src/prog.p needs
// it: their refusal comes before the include could fail.
INSTANTIATE_TEST_SUITE_P(Refusals, ClassicCommandLine, ::testing::Values(
    ClassicCase{"DebuggerFile", {"-b", "-d", "src/prog.p"}, {}, {}, 2,
                "-d (a .dbg debugger file) is not written: pru-debug reads the listing, which -l writes as BASE.lst", true},
    ClassicCase{"DebuggerFileInAGroup", {"-cdl", "src/prog.p"}, {}, {}, 2, "-d (a .dbg debugger file)", false},
    ClassicCase{"BigEndianImage", {"-B", "src/prog.p"}, {}, {}, 2,
                "-B (a big-endian .bib image) is not written: the AM335x loads the little-endian image, which -b writes "
                "as BASE.bin", true},
    ClassicCase{"BigEndianCore", {"-bE", "src/prog.p"}, {}, {}, 2,
                "-E (assemble for a big-endian core) never applies to the AM335x, whose PRU cores are little-endian: "
                "leave it out", true},
    ClassicCase{"LegacySwitch", {"-x", "src/prog.p"}, {}, {}, 2,
                "-x (a legacy behaviour of the AM18x-era assembler) has no meaning for the AM335x: leave it out", true},
    ClassicCase{"UndescribedSwitch", {"src/prog.p", "-e"}, {}, {}, 2, "-e has no documented meaning: leave it out", true},
    ClassicCase{"UnknownLetterInAGroup", {"-bq", "src/prog.p"}, {}, {}, 2, "unknown option '-q' (in '-bq')"},
    ClassicCase{"VersionOutOfRange", {"-V4", "-b", "src/prog.p"}, {}, {}, 2, "-V takes the core version attached"},
    ClassicCase{"ArrayNameNotACName", {"-C2x", "src/prog.p"}, {}, {}, 2, "-C '2x' is not a C name"},
    ClassicCase{"ArrayNameAKeyword", {"-cCint", "src/prog.p"}, {}, {}, 2, "-C 'int' is a C keyword"},
    ClassicCase{"ArrayNameLeftOut", {"-C", "src/prog.p"}, {}, {}, 2, "-C takes the C array's name attached"},
    ClassicCase{"ThreeNames", {"-b", "src/prog.p", "a", "b"}, {}, {}, 2, "a source and an output base only"},
    ClassicCase{"NoSource", {"-b"}, {}, {}, 2, "no source file given"},
    ClassicCase{"ClassicOutputBesideOurs", {"-b", "src/prog.p", "-o", "t.bin"}, {}, {}, 2,
                "'-b' belongs to the classic command line"},
    ClassicCase{"OutbaseThatIsADirectory", {"-b", "src/prog.p", "out"}, {}, {}, 2,
                "OUTBASE 'out' is a directory: give the outputs' base name in it, as out/prog"},
    ClassicCase{"OutbaseInADirectoryNotMade", {"-b", "-Iinc", "src/prog.p", "bin/prog"}, {}, {}, 1,
                "bin/prog.bin: No such file or directory (make the folder 'bin' first)", true},
    ClassicCase{"DataSection", {"-b", "src/data.p"}, {}, {}, 1,
                "the source has a .data section, for which the classic command line writes no image"}));

// An output that is an input is refused before anything is written: files compared, not names.
INSTANTIATE_TEST_SUITE_P(SelfOverwrites, ClassicCommandLine, ::testing::Values(
    ClassicCase{"ClassicImageIsTheSource", {"-bc", "-Iinc", "self.bin"}, {}, {}, 2,
                "the output 'self.bin' is the source 'self.bin': writing it would destroy it (give another OUTBASE)"},
    ClassicCase{"ClassicListingIsAnIncludedFile", {"-bL", "-Iinc", "src/prog.p", "inc/pins"}, {}, {}, 2,
                "the output 'inc/pins.txt' is the included file 'inc/pins.txt'"},
    ClassicCase{"ClassicImageIsALinkToTheSource", {"-b", "-Iinc", "src/prog.p", "link"}, {}, {}, 2,
                "the output 'link.bin' is the source 'src/prog.p'"},
    ClassicCase{"ClassicImageIsAHardLinkToTheSource", {"-b", "-Iinc", "src/prog.p", "hard"}, {}, {}, 2,
                "the output 'hard.bin' is the source 'src/prog.p'"},
    ClassicCase{"ImageIsTheSourceByAnotherName", {"src/prog.p", "-Iinc", "-o", "./src/../src/prog.p"}, {}, {}, 2,
                "the output './src/../src/prog.p' is the source 'src/prog.p'"},
    ClassicCase{"ImageIsALinkToTheSource", {"src/prog.p", "-Iinc", "-o", "link.bin"}, {}, {}, 2,
                "the output 'link.bin' is the source"},
    ClassicCase{"HeaderIsAnIncludedFile", {"src/prog.p", "-Iinc", "-o", "t.bin", "--c-array", "inc/../inc/pru.h"}, {},
                {}, 2, "the output 'inc/../inc/pru.h' is the included file 'inc/pru.h'"},
    ClassicCase{"TwoOutputsOneFileNotYetMade", {"src/prog.p", "-Iinc", "-o", "t.bin", "--listing", "./t.bin"}, {}, {},
                2, "'t.bin' and './t.bin' are one file, named for two outputs"},
    ClassicCase{"TwoOutputsThroughADirectoryLink", {"src/prog.p", "-Iinc", "-o", "out/t.bin", "--listing",
                                                    "src/../out/t.bin"}, {}, {}, 2, "are one file"}));

// What a Makefile without -V always got is what -V1 gives in our form, and -V3 is our default.
TEST(ClassicCommandLineImages, MatchOurFormAtTheSameVersion)
{
    // Shared by all the runs below, so their outputs need names that do not overwrite one another
    // before they are compared.
    const Workspace workspace;
    // ASSERT and not EXPECT, since the reads further down would throw on files that a failed run
    // did not write.
    ASSERT_EQ(workspace.run({"-bmlL", "-Iinc", "src/prog.p"}).exit_status, 0);
    ASSERT_EQ(workspace.run({"-V3", "-b", "-Iinc", "src/prog.p", "out/v3"}).exit_status, 0);
    ASSERT_EQ(workspace.run({"src/prog.p", "-Iinc", "-V1", "-o", "v1.bin", "--listing", "v1.lst"}).exit_status, 0);
    ASSERT_EQ(workspace.run({"src/prog.p", "-Iinc", "-o", "v3.bin", "--c-array", "v3_bin.h"}).exit_status, 0);
    EXPECT_EQ(workspace.read("prog.bin"), workspace.read("v1.bin"));
    EXPECT_EQ(workspace.read("out/v3.bin"), workspace.read("v3.bin"));
    // Gives the two equalities above their meaning: if the version were ignored, both would hold
    // with four equal images.
    EXPECT_NE(workspace.read("prog.bin"), workspace.read("v3.bin"));
    // The .img is text, one word of kV1Words per line in lower-case hexadecimal.
    EXPECT_EQ(workspace.read("prog.img"), "240000e0\n240000e1\n240002e1\n2a000000\n");
    EXPECT_EQ(workspace.read("prog.lst"), workspace.read("v1.lst"));
    // -l and -L write the same listing under two names, so prog.txt is held against the same file
    // as prog.lst.
    EXPECT_EQ(workspace.read("prog.txt"), workspace.read("v1.lst"));
    // Has no output option, so it writes the C header alone and leaves the earlier prog.bin as it
    // is.
    ASSERT_EQ(workspace.run({"-V3", "-Iinc", "src/prog.p"}).exit_status, 0);
    EXPECT_EQ(workspace.read("prog_bin.h"), workspace.read("v3_bin.h"));
    // Pins the header's default array name and its layout, with the first of kV3Words as the first
    // element.
    EXPECT_NE(workspace.read("prog_bin.h").find("const unsigned int PRUcode[] =  {\n     0x2eff8380,\n"), std::string::npos);
    // Written under out/, so it does not collide with the blink_bin.h that the next run makes in
    // the workspace itself.
    ASSERT_EQ(workspace.run({"-cCBlink", "-Iinc", "src/prog.p", "out/blink"}).exit_status, 0);
    ASSERT_EQ(workspace.run({"src/prog.p", "-Iinc", "-V1", "--c-array", "blink_bin.h", "--c-name", "Blink"}).exit_status, 0);
    EXPECT_EQ(workspace.read("out/blink_bin.h"), workspace.read("blink_bin.h"));
    // The equality above would also hold if both forms ignored the name, so the text is checked
    // for Blink, here with the first of kV1Words.
    EXPECT_NE(workspace.read("blink_bin.h").find("const unsigned int Blink[] =  {\n     0x240000e0,\n"), std::string::npos);
}

}  // namespace
