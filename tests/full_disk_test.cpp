// SPDX-License-Identifier: MIT
// The tools on a disk that fills (a small tmpfs): each fails with its message and status, never
// by a signal, and nothing is left half-written or faked.
#include "process.h"
#include "scratch_dir.h"
#include "sim_board.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruss_test::ProcessOptions;
using pruss_test::ProcessResult;
using pruss_test::SmallDisk;

std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FullDisk : public ::testing::Test {
protected:
    ProcessResult tool(std::vector<std::string> argv, const std::string& board = "") const
    {
        ProcessOptions options;
        options.timeout = 60s;
        if (!board.empty())
            options.env = {"PRUSS_SIM_ROOT=" + board, "LD_LIBRARY_PATH=" + pruss_test::simulation_library_dir()};
        return pruss_test::run_process(argv, options);
    }
    ProcessResult sim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), pruss_test::pruss_sim_path());
        return tool(args);
    }

    // A board made as boards were before the memory file was allocated at create: its file
    // holds nothing but holes.
    void make_sparse(const std::string& board) const
    {
        const std::string memory = board + "/pruss.mem";
        const auto size = fs::file_size(memory);
        fs::resize_file(memory, 0);
        fs::resize_file(memory, size);
    }

    // PRU0 toggling R30 bit 0 every other cycle, loaded and started on `board`: a VCD and a
    // trace that grow fast.
    void start_toggler(const std::string& board) const
    {
        std::ofstream(scratch_ + "/toggle.asm") << "loop: xor r30, r30, 1\n      qba loop\n";
        for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
                 {PRUSS_ASM_PATH, scratch_ + "/toggle.asm", "-o", scratch_ + "/toggle.bin"},
                 {pruss_test::pruss_sim_path(), "load", board, "pru0", scratch_ + "/toggle.bin"},
                 {pruss_test::pruss_sim_path(), "start", board, "pru0"}}) {
            const ProcessResult r = tool(step);
            ASSERT_EQ(r.exit_status, 0) << step[0] << ": " << r.err;
        }
    }

    const pruss_test::ScratchDir scratch_dir_{"full-disk-test"};
    const std::string scratch_ = scratch_dir_.path();  // on the ordinary disk
};

#define REQUIRE_DISK(disk)                                                 \
    if (!(disk).mounted())                                                 \
        GTEST_SKIP() << "no small disk for the full-disk cases: " << (disk).reason()

// A board whose memory file could not be made whole is not made at all.
TEST_F(FullDisk, CreateOnADiskTooSmallForTheMemoryFails)
{
    SmallDisk disk(512 << 10);
    REQUIRE_DISK(disk);
    const std::string board = disk.path() + "/board";
    const ProcessResult r = sim({"create", board});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("cannot create " + board + "/pruss.mem: No space left on device"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(board + "/pruss.mem"));
}

struct FilledBoardCase {
    const char* name;
    bool sparse;  // a board made before the memory file was allocated at create
    std::function<std::vector<std::string>(const std::string& board, const std::string& scratch)> argv;
    bool through_the_library;  // run with the simulation library on the board
    int status;
    std::string message;  // a part of standard error, or of standard output for led-command
};

std::ostream& operator<<(std::ostream& os, const FilledBoardCase& c) { return os << c.name; }

std::vector<std::string> led_command(const std::string&, const std::string&)
{
    return {LED_COMMAND_PATH, "--red", "255"};
}

const FilledBoardCase kFilledBoardCases[] = {
    // Allocated at create: the full disk does not matter to the board's memory.
    {"LedCommandOnANewBoard", false, led_command, true, 0, ""},
    {"WriteOnANewBoard",
     false, [](const std::string& b, const std::string&) { return std::vector<std::string>{pruss_test::pruss_sim_path(), "write", b, "ddr", "0", "1", "2", "3"}; },
     false, 0, ""},
    // An older board with holes is allocated at its first change, which the full disk refuses.
    {"LedCommandOnAnOldBoard", true, led_command, true, 255, "prussdrv_open open failed"},
    {"WriteOnAnOldBoard", true,
     [](const std::string& b, const std::string&) { return std::vector<std::string>{pruss_test::pruss_sim_path(), "write", b, "ddr", "0", "1", "2", "3"}; },
     false, 1, "cannot allocate"},
    {"LoadOnAnOldBoard", true,
     [](const std::string& b, const std::string& s) { return std::vector<std::string>{pruss_test::pruss_sim_path(), "load", b, "pru1", s + "/text.bin"}; },
     false, 1, "cannot allocate"},
    {"RunOnAnOldBoard", true,
     [](const std::string& b, const std::string&) { return std::vector<std::string>{pruss_test::pruss_sim_path(), "run", b, "--cycles", "10"}; },
     false, 1, "cannot allocate"},
};

class FilledBoard : public FullDisk, public ::testing::WithParamInterface<FilledBoardCase> {};

TEST_P(FilledBoard, EndsWithItsStatusNeverASignal)
{
    const FilledBoardCase& c = GetParam();
    SmallDisk disk(2 << 20);
    REQUIRE_DISK(disk);
    const std::string board = disk.path() + "/board";
    ASSERT_EQ(sim({"create", board}).exit_status, 0);
    if (c.sparse)
        make_sparse(board);
    std::ofstream(scratch_ + "/text.bin", std::ios::binary) << std::string("\0\0\0\x2a", 4);
    disk.fill();

    const ProcessResult r = tool(c.argv(board, scratch_), c.through_the_library ? board : "");
    EXPECT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    if (c.status == 0 && c.through_the_library) {
        EXPECT_EQ(sim({"read", board, "shared", "1840"}).out, "0x00000004\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, FilledBoard, ::testing::ValuesIn(kFilledBoardCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RunOutputCase {
    const char* name;
    const char* option;
    std::string message;  // after the file's name
    bool set_aside;       // the cut file renamed NAME.incomplete
};

std::ostream& operator<<(std::ostream& os, const RunOutputCase& c) { return os << c.name; }

class RunOutputOnAFullDisk : public FullDisk, public ::testing::WithParamInterface<RunOutputCase> {};

// An output the disk cannot take stops the run with the reason; a VCD cut short does not stay
// under its name as if it were whole.
TEST_P(RunOutputOnAFullDisk, StopsTheRunWithTheReason)
{
    const RunOutputCase& c = GetParam();
    SmallDisk disk(256 << 10);
    REQUIRE_DISK(disk);
    const std::string board = scratch_ + "/board";
    ASSERT_EQ(sim({"create", board}).exit_status, 0);
    start_toggler(board);
    ASSERT_FALSE(HasFatalFailure());
    const std::string output = disk.path() + "/out";

    const ProcessResult r = sim({"run", board, "--speed", "max", "--cycles", "200000000", c.option, output});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(output + ": No space left on device" + c.message), std::string::npos) << r.err;
    if (c.set_aside) {
        EXPECT_FALSE(fs::exists(output));
        const std::string kept = text_of(output + ".incomplete");
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), '\n');
    }
    EXPECT_EQ(sim({"show", board}).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Output, RunOutputOnAFullDisk,
    ::testing::Values(RunOutputCase{"Vcd", "--vcd", "; the dump as far as it was written", true},
                      RunOutputCase{"Trace", "--trace", "; the run stopped there", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that the full disk refuses at its start (no room for the pin logs) leaves its outputs
// as they were.
TEST_F(FullDisk, RunRefusedAtItsStartLeavesItsOutputs)
{
    SmallDisk disk(2 << 20);
    REQUIRE_DISK(disk);
    const std::string board = disk.path() + "/board";
    ASSERT_EQ(sim({"create", board}).exit_status, 0);
    disk.fill();
    for (const char* name : {"/old.vcd", "/old.trace"})
        std::ofstream(scratch_ + name) << "what an earlier run wrote\n";

    const ProcessResult r = sim({"run", board, "--cycles", "10", "--vcd", scratch_ + "/old.vcd", "--trace",
                                 scratch_ + "/old.trace"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    for (const char* name : {"/old.vcd", "/old.trace"})
        EXPECT_EQ(text_of(scratch_ + name), "what an earlier run wrote\n") << name;
}

// The disk filling while the board runs: the run ends with the reason, and leaves no
// half-written status or state file behind.
TEST_F(FullDisk, DiskFillingMidRunLeavesNoHalfWrittenFile)
{
    SmallDisk disk(8 << 20);
    REQUIRE_DISK(disk);
    const std::string board = disk.path() + "/board";
    ASSERT_EQ(sim({"create", board}).exit_status, 0);
    ProcessOptions options;
    options.timeout = 60s;
    pruss_test::Process run({pruss_test::pruss_sim_path(), "run", board, "--seconds", "30"}, options);
    ASSERT_TRUE(pruss_test::wait_until([&] { return fs::exists(board + "/run.status"); }, 20s)) << run.err();
    disk.fill();
    const ProcessResult r = run.wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator(board))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
}

}  // namespace
