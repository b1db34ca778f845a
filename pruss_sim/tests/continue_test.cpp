// SPDX-License-Identifier: MIT
// Runs that continue: what `pruss-sim run` leaves in the cores, the devices and the pins is
// where the next run starts, as on a board that keeps its power.
#include "assembler.h"
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pruss_test {
namespace {

// PRU0: the IEP in a 1000-cycle period (CMP0), the eCAP's PWM, a hardware loop and the IEP's
// count summed into data RAM, event 17 each period; PRU1 sleeps until that event wakes it.
constexpr const char* kPru0 = R"(
        ldi     r1, 999
        sbco    &r1, c26, 0x48, 4       // IEP CMP0
        ldi     r1, 3
        sbco    &r1, c26, 0x40, 4       // CMP0 enabled, resets the count
        ldi     r1, 0x111
        sbco    &r1, c26, 0, 4
        ldi     r1, 0x0200
        sbco    &r1, c3, 0x2a, 2        // eCAP in APWM mode
        ldi     r6, 99
        ldi     r7, 30
        sbco    &r6, c3, 0x08, 8
        ldi     r1, 0x0210
        sbco    &r1, c3, 0x2a, 2
main:   loop    body, 37
        add     r20, r20, 1
        xor     r30, r30, 1
body:   lbco    &r2, c26, 0x0c, 4
        add     r21, r21, r2
wait:   lbco    &r3, c26, 0x44, 4
        qbbc    wait, r3, 0
        sbco    &r3, c26, 0x44, 4
        add     r22, r22, 1
        sbco    &r20, c24, 0, 12
        ldi     r31.b0, 0x21            // event 17
        qba     main
)";
constexpr const char* kPru1 = R"(
        ldi     r2, 0x410
        ldi     r1, 0x0100
        sbco    &r1, c0, r2, 4          // CMR4: event 17 to channel 1
        ldi     r2, 0x800
        sbco    &r1, c0, r2, 4          // HMR0: channel 1 to host 1
        ldi     r1, 17
        sbco    &r1, c0, 0x28, 4        // EISR
        ldi     r1, 1
        sbco    &r1, c0, 0x34, 4        // HIEISR
        sbco    &r1, c0, 0x10, 4        // GER
again:  slp     1
        ldi     r1, 17
        sbco    &r1, c0, 0x24, 4        // SICR
        add     r5, r5, 1
        sbco    &r5, c24, 0, 4
        qba     again
)";

std::vector<uint32_t> text(const char* source)
{
    const pruss_asm::Assembly assembly = pruss_asm::assemble(source);
    EXPECT_TRUE(assembly.ok());
    return assembly.text;
}

void start_both(SimBoard& board)
{
    board.write_word(kPru1Control + 8, 0x80000000);  // WAKEUP_EN: R31 bit 31
    board.start(1, text(kPru1));
    board.start(0, text(kPru0));
}

ProcessResult run(const SimBoard& board, uint64_t cycles, bool exact)
{
    std::vector<std::string> argv = {pruss_sim_path(), "run", board.root(), "--speed", "max", "--cycles",
                                     std::to_string(cycles)};
    if (exact)
        argv.push_back("--exact");
    return run_process(argv);
}

std::vector<char> memory(const SimBoard& board)
{
    std::ifstream in(board.root() + "/pruss.mem", std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ContinuedRuns, ASplitRunLeavesWhatTheWholeRunLeaves)
{
    constexpr uint64_t kWhole = 300001;
    for (const bool exact : {false, true}) {
        SimBoard whole;
        start_both(whole);
        ASSERT_EQ(run(whole, kWhole, exact).exit_status, 0);
        ASSERT_GT(whole.read_word(kPru1DataRam), 200u) << "PRU1 did not wake each period";
        for (const uint64_t first : {1ull, 77777ull, 150000ull}) {
            SimBoard split;
            start_both(split);
            ASSERT_EQ(run(split, first, exact).exit_status, 0);
            const ProcessResult second = run(split, kWhole - first, exact);
            ASSERT_EQ(second.exit_status, 0) << second.err;
            EXPECT_TRUE(memory(split) == memory(whole)) << (exact ? "exact, " : "") << first << " + " << kWhole - first;
            EXPECT_EQ(run_process({pruss_sim_path(), "pins", split.root()}).out,
                      run_process({pruss_sim_path(), "pins", whole.root()}).out);
        }
    }
}

// Between runs the host's halt, reset or load wins over what the run left.
TEST(ContinuedRuns, TheHostsHaltAndStartBetweenRunsWin)
{
    SimBoard board;
    board.start(0, text("loop: add r1, r1, 1\n qba loop\n"));
    ASSERT_EQ(run(board, 1000, false).exit_status, 0);
    ASSERT_EQ(run_process({pruss_sim_path(), "halt", board.root(), "pru0"}).exit_status, 0);
    ASSERT_EQ(run(board, 1000, false).exit_status, 0);
    EXPECT_EQ(board.read_word(kPru0Control) & 2, 0u) << "the halt stands";
    EXPECT_EQ(board.read_word(kPru0Control + 0x400 + 4), 500u) << "r1 counted only in the first run";
    board.start(0, text("ldi r2, 7\n sbco &r2, c24, 0, 4\n halt\n"));
    ASSERT_EQ(run(board, 1000, false).exit_status, 0);
    EXPECT_EQ(board.read_word(kPru0DataRam), 7u) << "the new program ran from its start";
}

TEST(ContinuedRuns, ADamagedSavedStateIsNamed)
{
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"not a state", [](std::string& s) { s = "garbage"; }, "is damaged (not a saved board state)"},
        {"another version", [](std::string& s) { s[8] = 9; }, "holds a board state of version 9"},
        {"cut short", [](std::string& s) { s.resize(s.size() - 5); }, "length or checksum does not match"},
        {"a bit flipped", [](std::string& s) { s[s.size() / 2] ^= 1; }, "length or checksum does not match"},
    };
    for (const Case& c : cases) {
        SimBoard board;
        board.start(0, text("loop: qba loop\n"));
        ASSERT_EQ(run(board, 100, false).exit_status, 0);
        const std::string path = board.root() + "/board.state";
        std::ifstream in(path, std::ios::binary);
        std::string state((std::istreambuf_iterator<char>(in)), {});
        in.close();
        c.damage(state);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << state;
        const ProcessResult result = run(board, 100, false);
        EXPECT_EQ(result.exit_status, 1) << c.name;
        EXPECT_NE(result.err.find(path + " "), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
    }
}

}  // namespace
}  // namespace pruss_test
