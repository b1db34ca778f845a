// SPDX-License-Identifier: MIT
// pruss-asm as a user runs it: exit status, messages on standard error, and files written
// whole or not at all.
#include "process.h"

#include <gtest/gtest.h>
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

class PrussAsmCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "pruss-asm-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string source(const std::string& text, const std::string& name = "prog.asm") const
    {
        std::ofstream(path(name)) << text;
        return path(name);
    }

    std::vector<uint8_t> bytes(const std::string& name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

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
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(PrussAsmCli, WritesLittleEndianTextAndDataImages)
{
    const auto result = run({source("ldi r1, 0x1234\nhalt\n.data\n.word 0xda7a0001\n.byte 7\n"), "-o",
                             path("text.bin"), "--data", path("data.bin")});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(bytes("text.bin"), (std::vector<uint8_t>{0xE1, 0x34, 0x12, 0x24, 0x00, 0x00, 0x00, 0x2A}));
    EXPECT_EQ(bytes("data.bin"), (std::vector<uint8_t>{0x01, 0x00, 0x7A, 0xDA, 0x07}));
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
    std::ofstream(path("text.bin")) << "old";
    const auto result = run({source("bogus\n"), "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(bytes("text.bin"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST_F(PrussAsmCli, UnwritableOutputIsAnErrorAndLeavesNoFile)
{
    const auto result = run({source("halt\n"), "-o", path("missing-dir/text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("missing-dir/text.bin: No such file or directory"), std::string::npos) << result.err;

    // The data image cannot be written: the text image must not appear either.
    const auto both = run({source("halt\n.data\n.word 1\n"), "-o", path("text.bin"), "--data",
                           path("missing-dir/data.bin")});
    EXPECT_EQ(both.exit_status, 1);
    EXPECT_EQ(files(), std::vector<std::string>{"prog.asm"});
}

TEST_F(PrussAsmCli, DataSectionWithoutDataImageIsAnError)
{
    const auto result = run({source("halt\n.data\n.word 1\n"), "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("error: the source has a .data section: name its image with --data"), std::string::npos)
        << result.err;
    EXPECT_EQ(files(), std::vector<std::string>{"prog.asm"});
}

TEST_F(PrussAsmCli, WholeProgramErrorsHaveNoLineNumber)
{
    const std::string prog = source("// only a comment\n");
    const auto result = run({prog, "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, prog + ": error: there are no instructions: the text image would be empty\n");
}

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

// An endless source (a device, a pipe) is an error, not a read until memory runs out.
TEST_F(PrussAsmCli, EndlessSourceIsAnError)
{
    const auto result = run({"/dev/zero", "-o", path("text.bin")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "pruss-asm: /dev/zero: more than 16 MiB, too big for a PRU source\n");
    EXPECT_TRUE(files().empty());
}

TEST_F(PrussAsmCli, UsageMistakesExitWith2)
{
    const std::string prog = source("halt\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {prog}, {prog, "-o"}, {prog, "-o", path("t.bin"), "--bogus"},
          {prog, prog, "-o", path("t.bin")}, {prog, "-o", path("same.bin"), "--data", path("same.bin")}}) {
        const auto result = run(args);
        EXPECT_EQ(result.exit_status, 2) << args.size();
        EXPECT_NE(result.err.find("usage: pruss-asm SOURCE -o TEXT_IMAGE"), std::string::npos) << result.err;
    }
    EXPECT_EQ(files(), std::vector<std::string>{"prog.asm"});
}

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

TEST_F(PrussAsmCli, HelpGoesToStandardOutput)
{
    const auto result = run({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("usage: pruss-asm"), std::string::npos);
}

}  // namespace
