// SPDX-License-Identifier: MIT
// `pruss-sim devmem` as a process: the host's /dev/mem accesses on each modelled block, kept
// for the next run of a stopped board and taken at once by a running one.
#include "assembler.h"
#include "process.h"
#include "sim_board.h"
#include "vcd_reader.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pruss_test {
namespace {

using namespace std::chrono_literals;

struct Step {
    std::vector<std::string> args;  // after "devmem DIR"
    std::string out;                // standard output
    int status = 0;
    std::string message = {};  // in standard error
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    BoardOptions board = {};
};

ProcessResult devmem(const SimBoard& board, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {pruss_sim_path(), "devmem", board.root()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

void run_steps(const SimBoard& board, const Case& c)
{
    for (const Step& step : c.steps) {
        const ProcessResult result = devmem(board, step.args);
        const std::string what = std::string(c.name) + ": devmem " + (step.args.empty() ? "" : step.args[0]);
        EXPECT_EQ(result.exit_status, step.status) << what << ": " << result.err;
        EXPECT_EQ(result.out, step.out) << what;
        if (!step.message.empty()) {
            EXPECT_NE(result.err.find(step.message), std::string::npos) << what << ": " << result.err;
        }
    }
}

// Each block as the host reaches it on a stopped board, side effects included: a write is kept
// and the next access sees the devices as the next run will start them.
const Case kBlocks[] = {
    {"GPIO1 direction and set/clear",
     {{{"0x4804c134"}, "0xffffffff\n"},  // OE: all inputs
      {{"0x4804c134", "0xffdfffff"}, ""},
      {{"0x4804c194", "0x00200000"}, ""},  // SETDATAOUT sets
      {{"0x4804c194", "0x00000001"}, ""},
      {{"0x4804c190", "0x00000001"}, ""},  // CLEARDATAOUT clears
      {{"0x4804c13c"}, "0x00200000\n"},   // DATAOUT
      {{"0x4804c138"}, "0x00200000\n"},   // DATAIN: the output pin drives it
      {{"0x4804c134"}, "0xffdfffff\n"}}},
    {"GPIO0 interrupt status clears on a write of 1",
     {{{"0x44e07034", "0x8"}, ""},  // IRQSTATUS_SET_0
      {{"0x44e07024", "0x8"}, ""},  // IRQSTATUS_RAW_0: set by hand
      {{"0x44e0702c"}, "0x00000008\n"},
      {{"0x44e0702c", "0x8"}, ""},
      {{"0x44e0702c"}, "0x00000000\n"}}},
    {"GPIO3 revision", {{{"0x481ae000"}, "0x50600801\n"}}},
    {"CM_PER enables the GPIO2 clock",
     {{{"0x44e000b0"}, "0x00030000\n"}, {{"0x44e000b0", "2"}, ""}, {{"0x44e000b0"}, "0x00000002\n"}}},
    {"CM_WKUP and the ADC", {{{"0x44e004bc"}, "0x00000002\n"},   // ADC_TSC_CLKCTRL: clock on
                             {{"0x44e0d000"}, "0x47300001\n"},   // ADC_TSC REVISION
                             {{"0x44e0d040", "0x2"}, ""},         // CTRL
                             {{"0x44e0d040"}, "0x00000002\n"}}},
    {"control module pad", {{{"0x44e10878", "0x27"}, ""}, {{"0x44e10878"}, "0x00000027\n"}}},
    {"PRU-ICSS CFG SYSCFG, a byte", {{{"0x4a326004", "--width", "8"}, "0x1a\n"},
                                    {{"0x4a326004", "0x0a", "--width", "8"}, ""},
                                    {{"0x4a326004"}, "0x0000000a\n"}}},
    {"PRU-ICSS shared RAM", {{{"0x4a310010", "0xcafe", "--width", "16"}, ""}, {{"0x4a310010"}, "0x0000cafe\n"}}},
    {"PRU-ICSS IEP", {{{"0x4a32e000"}, "0x00000550\n"}}},
    {"ADC as the kernel leaves it", {{{"0x44e004bc"}, "0x00000002\n"}, {{"0x44e0d040"}, "0x00000006\n"}}},
    {"ADC at its reset: clock off until MODULEMODE = 2",
     {{{"0x44e004bc"}, "0x00030000\n"},
      {{"0x44e0d040"}, "", 1, "write MODULEMODE = 2 to CM_WKUP_ADC_TSC_CLKCTRL"},
      {{"0x44e004bc", "2"}, ""},
      {{"0x44e0d040"}, "0x00000000\n"}},
     {Variant::am33xx, true, true, 0x80000, true}},
    {"DDR pool", {{{"0x9f6c0100", "0x12345678"}, ""}, {{"0x9f6c0102", "--width", "16"}, "0x1234\n"}}},
    {"refusals",
     {{{"0x48030000"}, "", 1, "McSPI0 at 0x48030000 is not modelled"},
      {{"0x48030000", "1"}, "", 1, "McSPI0 at 0x48030000 is not modelled"},
      {{"0x60000000"}, "", 1, "no module of the AM335x there"},
      {{"0x4804c136"}, "", 2, "not a multiple of 4"},
      {{"0x4804c134", "0x100", "--width", "8"}, "", 2, "does not fit 8 bits"},
      {{"0x4804c134", "--width", "12"}, "", 2, "not 8, 16 or 32"},
      {{"0x4a320034", "1", "--width", "16"}, "", 1, "the INTC takes 32-bit accesses only"},
      {{}, "", 2, "devmem needs DIR ADDRESS"}}},
};

TEST(Devmem, EachBlockAsTheHostReachesIt)
{
    for (const Case& c : kBlocks) {
        SimBoard board(c.board);
        run_steps(board, c);
    }
}

TEST(Devmem, PruIcssWritesLandInTheBoardMemoryAtOnce)
{
    SimBoard board;
    ASSERT_EQ(devmem(board, {"0x4a310000", "0xdeadbeef"}).exit_status, 0);
    EXPECT_EQ(board.read_word(kSharedRam), 0xdeadbeefu);
    ASSERT_EQ(devmem(board, {"0x4a320020", "19"}).exit_status, 0);  // SISR: event 19 pending
    EXPECT_EQ(board.read_word(kIntc + 0x200), 1u << 19);
    ASSERT_EQ(devmem(board, {"0x4a324000", "0x8002"}).exit_status, 0);  // RUNSTATE is the core's
    EXPECT_EQ(board.read_word(kPru1Control), 0x2u);
}

// A run that was killed leaves RUNSTATE in either core's CONTROL; with no run alive nothing
// executes the core, and the host reads it halted.
TEST(Devmem, AKilledRunsRunStateIsNotShown)
{
    const struct {
        uint32_t offset;
        const char* address;
    } controls[] = {{kPru0Control, "0x4a322000"}, {kPru1Control, "0x4a324000"}};
    for (const auto& c : controls) {
        SimBoard board;
        board.write_word(c.offset, 0x8002);  // ENABLE and RUNSTATE
        const ProcessResult result = devmem(board, {c.address});
        EXPECT_EQ(result.exit_status, 0) << c.address << ": " << result.err;
        EXPECT_EQ(result.out, "0x00000002\n") << c.address;
    }
}

// The host's set-up (OE of GPIO1 pin 21), done on a stopped board, holds from the next run's
// first cycle: the firmware's SETDATAOUT then shows on the pin.
TEST(Devmem, HostSetUpBeforeTheRunReachesTheFirmwaresPin)
{
    const pruss_asm::Assembly firmware = pruss_asm::assemble(R"(
        lbco    &r0, c4, 4, 4
        clr     r0, r0, 4
        sbco    &r0, c4, 4, 4           // open the OCP master port
        ldi     r1.w2, 0x4804
        ldi     r1.w0, 0xc100
        ldi     r2.w2, 0x0020
        ldi     r2.w0, 0
        sbbo    &r2, r1, 0x94, 4        // SETDATAOUT: pin 21
        halt
)");
    ASSERT_TRUE(firmware.ok());
    SimBoard board;
    board.start(0, firmware.text);
    ASSERT_EQ(devmem(board, {"0x4804c134", "0xffdfffff"}).exit_status, 0);
    const std::string vcd = board.root() + "/run.vcd";
    const ProcessResult run = run_cycles(board, 1000, {"--vcd", vcd});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const VcdDump dump = read_vcd(vcd);
    const std::vector<uint64_t> rises = dump.edges("gpio1_pin21", true);
    ASSERT_EQ(rises.size(), 1u);
    EXPECT_LT(rises[0], 100u);
    // Taken by that run, which the next one continues: the stopped board reads as it holds it.
    EXPECT_EQ(devmem(board, {"0x4804c134"}).out, "0xffdfffff\n");
}

// What firmware set in a device reads back on the stopped board as the next run continues it,
// a host write queued since on top.
TEST(Devmem, AStoppedBoardReadsItsDevicesAsTheLastRunLeftThem)
{
    const pruss_asm::Assembly firmware = pruss_asm::assemble(R"(
        lbco    &r0, c4, 4, 4
        clr     r0, r0, 4
        sbco    &r0, c4, 4, 4           // open the OCP master port
        ldi32   r1, 0x44e000ac
        ldi     r2, 2
        sbbo    &r2, r1, 0, 4           // CM_PER_GPIO1_CLKCTRL: enabled
        ldi32   r1, 0x4804c134
        ldi32   r2, 0xffffdfff
        sbbo    &r2, r1, 0, 4           // GPIO1 OE: pin 13 an output
        halt
)");
    ASSERT_TRUE(firmware.ok());
    SimBoard board;
    board.start(0, firmware.text);
    const ProcessResult run = run_cycles(board, 1000);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    run_steps(board, {"after the run",
                      {{{"0x4804c134"}, "0xffffdfff\n"},
                       {{"0x44e000ac"}, "0x00000002\n"},
                       {{"0x4804c134", "0xffffdff0"}, ""},
                       {{"0x4804c134"}, "0xffffdff0\n"}}});
}

// A running board takes each access at once, from the devices the cores use.
TEST(Devmem, ARunningBoardTakesTheAccessesAtOnce)
{
    SimBoard board;
    Process run({pruss_sim_path(), "run", board.root(), "--speed", "max"}, ProcessOptions{{}, {}, 60000ms});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(board.root() + "/run.status"); }, 10s));
    ASSERT_EQ(devmem(board, {"0x4804c134", "0xffdfffff"}).exit_status, 0);
    ASSERT_EQ(devmem(board, {"0x4804c194", "0x00200000"}).exit_status, 0);
    EXPECT_EQ(run_process({pruss_sim_path(), "pins", board.root(), "gpio1.21"}).out, "gpio1.21 1\n");
    EXPECT_EQ(devmem(board, {"0x4804c13c"}).out, "0x00200000\n");
    // The IEP counts on the board's clock once enabled: two reads, two counts.
    ASSERT_EQ(devmem(board, {"0x4a32e000", "0x111"}).exit_status, 0);
    const std::string first = devmem(board, {"0x4a32e00c"}).out;
    ASSERT_TRUE(wait_until([&] { return devmem(board, {"0x4a32e00c"}).out != first; }, 10s)) << first;
    run.send_signal(SIGINT);
    EXPECT_EQ(run.wait().exit_status, 0);
}

// What a running board's device refuses fails devmem with the device's reason, as on a stopped
// board, rather than print a value nothing read.
TEST(Devmem, ARunningBoardsRefusalIsDevmemsError)
{
    BoardOptions options;
    options.adc_reset = true;
    SimBoard board(options);
    Process run({pruss_sim_path(), "run", board.root(), "--speed", "max"}, ProcessOptions{{}, {}, 60000ms});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(board.root() + "/run.status"); }, 10s));
    run_steps(board, {"refused on a running board",
                      {{{"0x44e0d040"}, "", 1, "write MODULEMODE = 2 to CM_WKUP_ADC_TSC_CLKCTRL"},
                       {{"0x44e0d054", "0x2"}, "", 1, "write MODULEMODE = 2 to CM_WKUP_ADC_TSC_CLKCTRL"},
                       {{"0x44e004bc", "2"}, ""},
                       {{"0x44e0d000"}, "0x47300001\n"}}});
    run.send_signal(SIGINT);
    EXPECT_EQ(run.wait().exit_status, 0);
}

}  // namespace
}  // namespace pruss_test
