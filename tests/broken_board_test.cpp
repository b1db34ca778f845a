// SPDX-License-Identifier: MIT
// Every PRU tool on boards that are broken in ways the library only finds at open: a device that
// opens but cannot be mapped, a window too small, map files with garbage, empty, huge or
// negative values, a memory file shorter than the window. Each tool must fail with its message
// and status, never by a signal, and must not store a word into the board.
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The largest sizes a map file can state on this platform: the library reads them as unsigned
// long, so a 32-bit board's limits are 32-bit ones.
constexpr bool kLongIs64 = sizeof(unsigned long) == 8;
const char* const kHugeWindowSize = kLongIs64 ? "0xffffffffffffffff\n" : "0xfffffff0\n";
const char* const kHugePoolSize = kLongIs64 ? "0x7fffffffffff\n" : "0x7ffff000\n";
using pruss_test::ProcessOptions;
using pruss_test::ProcessResult;
using pruss_test::SimBoard;

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

fs::path map_file(const SimBoard& board, const char* name)
{
    return fs::path(board.root()) / "sys/class/uio/uio0/maps" / name;
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BrokenBoard {
    const char* name;
    std::function<void(SimBoard&)> breaks;
    const char* check_says;  // part of pruss-check's line
};

const BrokenBoard kBrokenBoards[] = {
    {"DeviceOpensButCannotBeMapped",
     [](SimBoard& b) {
         for (int n = 0; n < 8; ++n) {
             const fs::path device = fs::path(b.root()) / "dev" / ("uio" + std::to_string(n));
             fs::remove(device);
             ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
         }
     },
     "cannot map the PRU-ICSS window through"},
    {"WindowTooSmallAtOpen", [](SimBoard& b) { write_text(map_file(b, "map0/size"), "0x00030000\n"); },
     "is 0x30000 bytes, too small"},
    {"WindowSizeGarbage", [](SimBoard& b) { write_text(map_file(b, "map0/size"), "0x8zz00\n"); },
     "holds no 0x... number"},
    {"WindowSizeEmpty", [](SimBoard& b) { write_text(map_file(b, "map0/size"), ""); },
     "holds no 0x... number"},
    {"WindowSizeNegative", [](SimBoard& b) { write_text(map_file(b, "map0/size"), "-0x80000\n"); },
     "holds no 0x... number"},
    {"WindowSizeHuge",
     [](SimBoard& b) { write_text(map_file(b, "map0/size"), kHugeWindowSize); },
     "cannot map the PRU-ICSS window through"},
    {"WindowSizeBeyondUnsignedLong",
     [](SimBoard& b) { write_text(map_file(b, "map0/size"), "0x10000000000000000\n"); },
     "holds no 0x... number"},
    {"WindowAddressGarbage", [](SimBoard& b) { write_text(map_file(b, "map0/addr"), "0x4a30 0000\n"); },
     "holds no 0x... number"},
    {"DdrPoolSizeHuge", [](SimBoard& b) { write_text(map_file(b, "map1/size"), kHugePoolSize); },
     "cannot map the DDR pool (map1)"},
    {"DdrPoolSizeZero", [](SimBoard& b) { write_text(map_file(b, "map1/size"), "0x0\n"); },
     "cannot map the DDR pool (map1)"},
    {"MemoryFileShorterThanTheWindow",
     [](SimBoard& b) { fs::resize_file(fs::path(b.root()) / "pruss.mem", 0x10000); },
     "cannot map the PRU-ICSS window through"},
};

std::ostream& operator<<(std::ostream& out, const BrokenBoard& board)
{
    return out << board.name;
}

class BrokenBoardTest : public ::testing::TestWithParam<BrokenBoard> {
protected:
    void SetUp() override
    {
        GetParam().breaks(board_);
        // pru-runner's firmware pair, so that it would load something if it got that far.
        write_text(fs::path(board_.root()) / "data.bin", std::string(16, '\x5a'));
        write_text(fs::path(board_.root()) / "text.bin", std::string(8, '\x5b'));
        memory_before_ = file_bytes(memory_path());
    }

    fs::path memory_path() const { return fs::path(board_.root()) / "pruss.mem"; }

    ProcessResult run(const std::string& program)
    {
        ProcessOptions options;
        options.env = board_.env();
        options.env.push_back("PRUSS_SIM_TRACE=" + board_.trace_path());
        options.cwd = board_.root();
        options.timeout = std::chrono::milliseconds(10000);
        return pruss_test::run_process({program}, options);
    }

    void expect_board_untouched()
    {
        EXPECT_EQ(file_bytes(memory_path()), memory_before_);
        for (const std::string& line : board_.trace())
            EXPECT_NE(line.rfind("W ", 0), 0u) << line;
    }

    // A host program that opens the board the host library's way refuses, names the tool that
    // says why, and writes nothing.
    void expect_open_refused(const std::string& program, const std::string& name)
    {
        const ProcessResult r = run(program);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, "prussdrv_open open failed\n");
        EXPECT_EQ(r.err, name + ": run pruss-check to see why\n");
        expect_board_untouched();
    }

    SimBoard board_;
    std::string memory_before_;
};

TEST_P(BrokenBoardTest, LedCommandFailsCleanly)
{
    expect_open_refused(LED_COMMAND_PATH, "led-command");
}

TEST_P(BrokenBoardTest, PruRunnerFailsCleanly)
{
    expect_open_refused(PRU_RUNNER_PATH, "pru-runner");
}

TEST_P(BrokenBoardTest, PrussCheckNamesTheProblem)
{
    const ProcessResult r = run(PRUSS_CHECK_PATH);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.rfind("not ready: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(GetParam().check_says), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    expect_board_untouched();
}

INSTANTIATE_TEST_SUITE_P(Board, BrokenBoardTest, ::testing::ValuesIn(kBrokenBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
