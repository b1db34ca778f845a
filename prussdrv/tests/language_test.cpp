// SPDX-License-Identifier: MIT
// The library from C and from C++, and selection of the simulation build at load time.
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <type_traits>

#include "c_api_scenario.h"
#include "library_fixture.h"
#include "process.h"
#include "pruss_intc_mapping.h"
#include "prussdrv_status.h"
#include "ti_example.h"

namespace pruss_test {
namespace {

// Exercises the library from C and C++ callers, and checks which build of it a process ends up
// using. The static assertions pin struct layout and function types at compile time. The
// fixture-based tests call the library inside this process, then look at the result from the other
// side, through the board's memory window and its access trace. The load-time tests start a
// separate probe process instead, since the dynamic loader picks the library from the environment
// before a program's own code runs, and judge it by its printed line.
static_assert(sizeof(tpruss_intc_initdata) == 364);
static_assert(offsetof(tpruss_intc_initdata, channel_to_host_map) == 320);
// Exact type comparison catches what an ordinary call would hide: a parameter that changes between
// int and unsigned int still converts silently at a call site, but fails here.
static_assert(std::is_same_v<decltype(&prussdrv_map_prumem), int (*)(unsigned int, void**)>);
static_assert(std::is_same_v<prussdrv_function_handler, void* (*)(void*)>);
static_assert(std::is_same_v<decltype(&prussdrv_start_irqthread),
                             int (*)(unsigned int, int, prussdrv_function_handler)>);

using Language = LibraryTest;

TEST_F(Language, UsableFromC)
{
    EXPECT_EQ(c_api_scenario(PRU_EVTOUT_1, 0xC0DEC0DE), 0);
    EXPECT_EQ(board().read_word(kSharedRam), 0xC0DEC0DEu);
    EXPECT_EQ(board().read_word(kPru1Control), 0x1u);
    EXPECT_EQ(board().read_word(kIntc + 0x1500), 0xFu);
    EXPECT_EQ(board().trace().back(), "exit");
}

TEST_F(Language, UsableFromCxx)
{
    tpruss_intc_initdata intc = PRUSS_INTC_INITDATA;
    ASSERT_EQ(prussdrv_open(PRU_EVTOUT_2), 0);
    ASSERT_EQ(prussdrv_pruintc_init(&intc), 0);
    void* shared = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &shared), 0);
    auto* words = static_cast<volatile uint32_t*>(shared);
    // Index 1 of a word pointer is byte offset 4, hence the kSharedRam + 4 in the check below.
    words[1] = 0xFEEDFACE;
    EXPECT_EQ(prussdrv_exit(), 0);
    EXPECT_EQ(board().read_word(kSharedRam + 4), 0xFEEDFACEu);
}

struct ExampleBuild {
    const char* name;
    int (*example)(const char*);
};

class TiExample : public LibraryTest, public ::testing::WithParamInterface<ExampleBuild> {};

TEST_P(TiExample, RunsUnchanged)
{
    const std::string firmware = board().root() + "/example.bin";
    const uint32_t code[] = {0x240000E0, 0x2A000000};
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the example opens it.
    std::ofstream(firmware, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
    EXPECT_EQ(GetParam().example(firmware.c_str()), 0);
    EXPECT_EQ(board().read_words(kPru0DataRam, 2), (std::vector<uint32_t>{0x1, 0xDEADBEEF}));
    EXPECT_EQ(board().read_words(kPru0Iram, 2), (std::vector<uint32_t>{0x240000E0, 0x2A000000}));
    EXPECT_EQ(board().read_word(kPru0Control), 0x1u);
    // The listener thread may still begin a wait (which then fails) after exit has begun.
    std::vector<std::string> trace = board().trace();
    // Only this exact line is dropped. Any other entry recorded after exit stays at the back and
    // fails the comparison below.
    while (!trace.empty() && trace.back() == "pru_wait_event 0")
        trace.pop_back();
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing is
    // left.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "exit");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "start_irqthread 0 0"), trace.end());
}

INSTANTIATE_TEST_SUITE_P(Language, TiExample,
                         ::testing::Values(ExampleBuild{"c", ti_example_c}, ExampleBuild{"cxx", ti_example_cxx}),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe links the production library; LD_LIBRARY_PATH must win over its RUNPATH.
TEST(LoadTimeSelection, SimulationLibraryReplacesTheProductionOne)
{
    SimBoard board;
    ProcessOptions options;
    options.env = board.env();
    ProcessResult on_board = run_process({PRUSSDRV_PROBE}, options);
    EXPECT_EQ(on_board.exit_status, 0) << on_board.out << on_board.err;
    EXPECT_EQ(on_board.out, "open 0 AM33XX root " + board.root() + "\n");
}

TEST(LoadTimeSelection, SimulationWithoutBoardRootRefusesToOpen)
{
    ProcessOptions options;
    options.env = {"LD_LIBRARY_PATH=" + simulation_library_dir(), "PRUSS_SIM_ROOT="};
    ProcessResult result = run_process({PRUSSDRV_PROBE}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "open -1 failure " + std::to_string(PRUSSDRV_OPEN_NO_BOARD) + "\n");
}

TEST(LoadTimeSelection, ProductionLibraryIgnoresTheBoardRoot)
{
    // Only this board answers with an unknown revision, so that failure would betray its use.
    SimBoard board({Variant::unknown, true, true, 0x80000});
    ProcessOptions options;
    options.env = {"PRUSS_SIM_ROOT=" + board.root(), "LD_LIBRARY_PATH="};
    // The exit status goes unchecked because it depends on the devices of the host that runs the
    // test.
    ProcessResult result = run_process({PRUSSDRV_PROBE}, options);
    // Whatever this host has under /dev, the board directory is never used.
    EXPECT_NE(result.out, "open -1 failure " + std::to_string(PRUSSDRV_OPEN_UNKNOWN_VARIANT) + "\n");
    // A probe that opens a board prints its root directory, as the first load-time test expects,
    // so finding this path in the output would mean the board had been used.
    EXPECT_EQ(result.out.find(board.root()), std::string::npos) << result.out;
}

}  // namespace
}  // namespace pruss_test
