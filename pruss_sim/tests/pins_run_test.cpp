// SPDX-License-Identifier: MIT
// pruss-sim run with pins: a stimulus and `pins --set` driving R31 of running firmware, the
// VCD of what happened, and firmware loaded, started and halted with pruss-sim alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assembler.h"
#include "board.h"
#include "process.h"
#include "program.h"
#include "sim_board.h"
#include "vcd_expect.h"
#include "vcd_reader.h"

namespace pruss_test {
namespace {

using namespace std::chrono_literals;
using namespace pru_core::program;
using pru_core::Op;

// Runs pruss-sim as separate processes against a simulated board in a directory, and checks exit
// status, printed text, memory words and VCD files. Helpers build firmware from instruction words
// or assembly; load_and_start puts it on a core, and it executes while a run is going, either in
// the foreground with a cycle limit or in the background, held in run_. State passes between
// commands through files in the board's directory, so the order of set, load, start and run
// matters. Exact cycle numbers follow from the firmware's instruction timing. These two masks are
// bits of a core's CONTROL word.
constexpr uint32_t kEnable = 1u << 1, kRunState = 1u << 15;
// The emulator is another process, and the machine may be busy, sanitized or emulated.
constexpr auto kPatience = 20s;

// mov r30, r31; qba back: R30 follows R31 within two cycles.
const std::vector<uint32_t> kCopyR31ToR30 = {alu(Op::or_, r(30), r(31), imm(0)), qb(7, -1, r(0), imm(0))};
// Counts up in r2 into shared RAM word `core`, for ever.
std::vector<uint32_t> counter(unsigned core)
{
    // r3 is set once, outside the loop; the branch goes back two words, to the add. r2 is not
    // cleared first, so the count starts from whatever the register holds, and the tests look for
    // growth or change, not an exact count.
    return mov32(3, kSharedRam) + std::vector<uint32_t>{alu(Op::add, r(2), r(2), imm(1)),
                                                        burst(Op::sbbo, 2, 0, 3, imm(4 * core), 4), qb(7, -2, r(0), imm(0))};
}
// Stores 0xA (started at word 0) or 0xB (started at word 2) into shared RAM word `core`, halts.
std::vector<uint32_t> entry_marker(unsigned core)
{
    // Word 0 loads 0xA and word 1 jumps two ahead, over word 2, to the common store. A start at
    // word 2 loads 0xB and falls through into the same store.
    return std::vector<uint32_t>{ldi(r(4), 0xA), qb(7, 2, r(0), imm(0)), ldi(r(4), 0xB)} + mov32(3, kSharedRam) +
           std::vector<uint32_t>{burst(Op::sbbo, 4, 0, 3, imm(4 * core), 4), kHalt};
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string image_bytes(const std::vector<uint32_t>& words)
{
    std::string bytes;
    for (uint32_t word : words) {
        // Lowest byte first, by shifts, so the image is little-endian on whatever host runs the
        // test: 0x44332211 becomes 11 22 33 44.
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(word >> (8 * i));
    }
    return bytes;
}

// Our assembly, after the OCP master port is opened (SYSCFG.STANDBY_INIT = 0).
std::vector<uint32_t> assemble(const std::string& body)
{
    // The three-instruction prologue changes r0 and takes 5 cycles, which the tests with exact
    // cycle numbers count in. The body therefore starts at word 3.
    const pruss_asm::Assembly assembly = pruss_asm::assemble(R"(
        lbco    &r0, c4, 4, 4
        clr     r0, r0, 4
        sbco    &r0, c4, 4, 4
)" + body);
    // Non-fatal, since ASSERT cannot be used in a function that returns a value. The text is
    // returned even after errors.
    for (const pruss_asm::Diagnostic& error : assembly.errors)
        ADD_FAILURE() << "line " << error.line << ": " << error.reason;
    return assembly.text;
}

// GPIO1 pin 21 an output, then SET and CLEAR in turn: high 102 cycles, low 104, three times,
// then (`forever`) pin 21 stays an output while the core spins.
std::vector<uint32_t> gpio_blinker(bool forever)
{
    // The edges come from the two stores. SET to CLEAR is LDI 1, fifty turns of two cycles and the
    // store 1, so 102. CLEAR to SET adds the outer SUB and QBNE, so 104.
    return assemble(std::string(R"(
        .set    GPIO1, 0x4804C100       // + 0x100: the registers within an 8-bit offset
        mov     r1, GPIO1
        lbbo    &r3, r1, 0x34, 4        // OE
        clr     r3, r3, 21
        sbbo    &r3, r1, 0x34, 4
        mov     r2, 1 << 21
        ldi     r5, 3
blink:  sbbo    &r2, r1, 0x94, 4        // SETDATAOUT
        ldi     r4, 50
high:   sub     r4, r4, 1
        qbne    high, r4, 0
        sbbo    &r2, r1, 0x90, 4        // CLEARDATAOUT
        ldi     r4, 50
low:    sub     r4, r4, 1
        qbne    low, r4, 0
        sub     r5, r5, 1
        qbne    blink, r5, 0
)") + (forever ? "spin:   qba spin\n" : "        halt\n"));
}

class PinsRun : public ::testing::Test {
protected:
    // Runs one pruss-sim command to its end and returns its status and output. args is taken by
    // value because the program's path is inserted in front.
    ProcessResult sim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), pruss_sim_path());
        return run_process(args);
    }
    std::string image(const std::string& name, const std::vector<uint32_t>& words) const
    {
        const std::string path = board_.root() + "/" + name;
        write_file(path, image_bytes(words));
        return path;
    }
    // ASSERT needs a void function, and a failure here leaves only this helper, not the calling
    // test. Load has to come before start, because loading halts the core.
    void load_and_start(unsigned core, const std::vector<uint32_t>& words)
    {
        const std::string pru = "pru" + std::to_string(core);
        ProcessResult load = sim({"load", board_.root(), pru, image(pru + ".bin", words)});
        ASSERT_EQ(load.exit_status, 0) << load.err;
        ProcessResult start = sim({"start", board_.root(), pru});
        ASSERT_EQ(start.exit_status, 0) << start.err;
    }
    // Starts a run without a cycle limit in the background. Waiting for run.status gives the
    // commands that follow a live board to talk to; the firmware may not have got far by then.
    void start_run(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{pruss_sim_path(), "run", board_.root(), "--speed", "max"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        run_ = std::make_unique<Process>(argv, ProcessOptions{{}, {}, 120000ms});
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(board_.root() + "/run.status"); }, kPatience));
    }
    // Ends the run with SIGINT and empties run_, so that TearDown does not stop it a second time.
    // Needs a run from start_run, as run_ is used unchecked.
    ProcessResult stop_run()
    {
        run_->send_signal(SIGINT);
        ProcessResult result = run_->wait();
        run_.reset();
        return result;
    }
    // A run the test leaves going is still checked: it must end with status 0. A test that expects
    // another outcome has to call stop_run itself.
    void TearDown() override
    {
        if (run_) {
            ProcessResult result = stop_run();
            EXPECT_EQ(result.exit_status, 0) << result.err;
        }
    }
    uint32_t control(unsigned core) const { return board_.read_word(core ? kPru1Control : kPru0Control); }
    uint32_t shared(unsigned word) const { return board_.read_word(kSharedRam + 4 * word); }

    SimBoard board_;
    // Holds a process only between start_run and stop_run. Declared after board_, so it is
    // destroyed before it.
    std::unique_ptr<Process> run_;
};

TEST_F(PinsRun, TheStimulusDrivesR31AndTheVcdShowsTheFirmwareFollowing)
{
    load_and_start(0, kCopyR31ToR30);
    const std::string stimulus = board_.root() + "/in.stim";
    write_file(stimulus, "# cycle pin level\n2000 pru0.r31.3 1\n6000 pru0.r31.3 0  # released\n");
    const std::string vcd_path = board_.root() + "/pins.vcd";
    ProcessResult run =
        sim({"run", board_.root(), "--speed", "max", "--cycles", "10000", "--stimulus", stimulus, "--vcd", vcd_path});
    ASSERT_EQ(run.exit_status, 0) << run.err;

    const VcdDump vcd = read_vcd(vcd_path);
    EXPECT_EQ(vcd.timescale, "5 ns");
    EXPECT_EQ(vcd.scopes,
              (std::vector<std::string>{"pru0", "pru1", "gpio0", "gpio1", "gpio2", "gpio3", "ecap0", "adc", "uart0"}));
    // Two cores with 62 wires, four GPIO banks with 32 and two single wires make 254. The ADC
    // inputs are reals and are counted apart.
    EXPECT_EQ(vcd.wires.size(), 2u * (32 + 30) + 4u * 32 + 1 + 1);
    EXPECT_EQ(vcd.reals.size(), 8u) << "adc.ain0..7";
    EXPECT_EQ(vcd.real("adc_ain7", vcd.end), 0.0);
    EXPECT_EQ(vcd.edges("pru0_r31_3", true), std::vector<uint64_t>{2000});
    EXPECT_EQ(vcd.edges("pru0_r31_3", false), std::vector<uint64_t>{6000});
    // R31 changes at 2000 and 6000, and the two-instruction loop copies it within 2 cycles, hence
    // the last argument.
    pruss_test::expect_pulse_following(vcd, "pru0_r30_3", 2000, 6000, 2);
    // A fatal failure inside the helper leaves only the helper, so the test has to return by
    // itself.
    if (HasFatalFailure())
        return;
    EXPECT_EQ(vcd.end, 10000u);  // to the end of the run
    // Core 1 was given no firmware, so the same bit there stays low.
    EXPECT_FALSE(vcd.level("pru1_r30_3", vcd.end));
}

TEST_F(PinsRun, ABadStimulusLineIsRefusedBeforeTheRunStarts)
{
    const std::string stimulus = board_.root() + "/in.stim";
    write_file(stimulus, "10 pru0.r31.3 1\n\n20 pru0.r30.3 1\n");
    const std::string vcd_path = board_.root() + "/pins.vcd";
    ProcessResult run = sim({"run", board_.root(), "--seconds", "5", "--stimulus", stimulus, "--vcd", vcd_path});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(stimulus + ":3: pru0.r30.3 is an output"), std::string::npos) << run.err;
    // Neither the VCD nor the ring exists, which shows that the stimulus is checked before the run
    // creates its outputs.
    EXPECT_FALSE(std::filesystem::exists(vcd_path));
    EXPECT_FALSE(std::filesystem::exists(board_.root() + "/pru0-pins.ring"));
    ProcessResult missing = sim({"run", board_.root(), "--stimulus", board_.root() + "/none"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.err.find("cannot open the stimulus"), std::string::npos) << missing.err;
}

TEST_F(PinsRun, SetIsTakenByTheRunningBoardAtOnce)
{
    load_and_start(0, kCopyR31ToR30);
    start_run();
    ProcessResult set = sim({"pins", board_.root(), "--set", "pru0.r31.4=1", "--set", "pru0.r31.29=1"});
    ASSERT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.err, "");
    // --set returns once the board has run with the levels: the firmware has copied them.
    EXPECT_EQ(sim({"pins", board_.root(), "pru0.r30.4", "pru0.r31.4", "pru0.r30.5"}).out,
              "pru0.r30.4 1\npru0.r31.4 1\npru0.r30.5 0\n");
    // Bits 4 and 29 together are 0x20000010. The 35 characters are the first line with its
    // newline.
    EXPECT_EQ(sim({"pins", board_.root()}).out.substr(0, 35), "pru0 r30 0x20000010 r31 0x20000010\n");
    // Releasing bit 4 must leave bit 29, set by the earlier command, as it was.
    ASSERT_EQ(sim({"pins", board_.root(), "--set", "pru0.r31.4=0"}).exit_status, 0);
    EXPECT_EQ(sim({"pins", board_.root(), "pru0.r30.4", "pru0.r30.29"}).out, "pru0.r30.4 0\npru0.r30.29 1\n");
}

// A run that cannot take the levels (stopped by SIGSTOP) is not a success: the level is in the
// file, not on the pin, and the status says so.
TEST_F(PinsRun, SetThatAStoppedRunDoesNotTakeFails)
{
    load_and_start(0, kCopyR31ToR30);
    start_run();
    run_->send_signal(SIGSTOP);
    const ProcessResult set = sim({"pins", board_.root(), "--set", "pru0.r31.4=1"});
    // Resumed before the checks: a stopped process does not act on SIGINT, and TearDown needs this
    // one to end with status 0.
    run_->send_signal(SIGCONT);
    EXPECT_EQ(set.exit_status, 1);
    EXPECT_NE(set.err.find("has not taken the levels within 5 s"), std::string::npos) << set.err;
}

TEST_F(PinsRun, LevelsSetWithoutARunApplyWhenItStarts)
{
    // With no run there is no board to wait for, so the command succeeds as soon as the levels are
    // stored, and pins shows them already.
    ASSERT_EQ(sim({"pins", board_.root(), "--set", "pru0.r31.7=1", "--set", "gpio2.3=1"}).exit_status, 0);
    EXPECT_EQ(sim({"pins", board_.root(), "pru0.r31.7", "gpio2.3", "gpio2.4"}).out,
              "pru0.r31.7 1\ngpio2.3 1\ngpio2.4 0\n");
    load_and_start(0, kCopyR31ToR30);
    start_run();
    // Polled, since start_run may return before the firmware has made its first copy.
    EXPECT_TRUE(wait_until([&] { return sim({"pins", board_.root(), "pru0.r30.7"}).out == "pru0.r30.7 1\n"; },
                           kPatience));
}

// The next run starts from the levels the last one kept, with those of pins.in on top; a
// stopped board shows those, and only without board.state the reset levels.
TEST_F(PinsRun, AStoppedBoardShowsTheInputsTheNextRunStartsWith)
{
    ASSERT_EQ(sim({"pins", board_.root(), "--set", "pru0.r31.5=1", "--set", "pru0.r31.6=1"}).exit_status, 0);
    load_and_start(0, kCopyR31ToR30);
    const std::string stimulus = board_.root() + "/in.stim";
    // At cycle 100 pin 4 goes high and pin 6 goes low, against the 1 that --set gave it. Pin 4 and
    // ain2 are not in pins.in, so only the saved state can keep them.
    write_file(stimulus, "100 pru0.r31.4 1\n100 pru0.r31.6 0\n100 adc.ain2 1.2V\n");
    ProcessResult run = sim({"run", board_.root(), "--speed", "max", "--cycles", "1000", "--stimulus", stimulus});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> shown{"pins", board_.root(), "pru0.r31.4", "pru0.r31.5", "pru0.r31.6", "adc.ain2"};
    // Pin 4 and ain2 come from the saved state, pin 5 agrees in both, and pin 6 comes from
    // pins.in, which wins over the 0 the run ended with. 1.2 V gives 1.2 * 4095 / 1.8 = 2730.
    EXPECT_EQ(sim(shown).out, "pru0.r31.4 1\npru0.r31.5 1\npru0.r31.6 1\nadc.ain2 1.2V code 2730\n");
    // R30 is still what the last run left, bits 4 and 5 (0x30), while R31 already includes bit 6
    // for the next run (0x70).
    EXPECT_EQ(sim({"pins", board_.root()}).out.substr(0, 35), "pru0 r30 0x00000030 r31 0x00000070\n");

    // No new start is needed: the core goes on from the saved state, and ten cycles are enough for
    // its two-cycle loop to copy all three bits.
    run = sim({"run", board_.root(), "--speed", "max", "--cycles", "10"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(sim({"pins", board_.root(), "pru0.r30.4", "pru0.r30.5", "pru0.r30.6"}).out,
              "pru0.r30.4 1\npru0.r30.5 1\npru0.r30.6 1\n");

    std::filesystem::remove(board_.root() + "/board.state");
    // With the state gone, pin 4 and ain2 fall back to reset, while pins 5 and 6 still come from
    // pins.in.
    EXPECT_EQ(sim(shown).out, "pru0.r31.4 0\npru0.r31.5 1\npru0.r31.6 1\nadc.ain2 0V code 0\n");
}

TEST_F(PinsRun, SetRefusesOutputsAndNamesWhatIsWrong)
{
    // All of these are faults of the command line, so the status is 2, where an unusable stimulus
    // file gives 1.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--set", "pru0.r30.1=1"}, "pru0.r30.1 is an output"},
             {{"--set", "pru1.r31.31=1"}, "host interrupt 1"},
             {{"--set", "ecap0.apwm=1"}, "ecap0.apwm is an output"},
             {{"--set", "gpio4.0=1"}, "there is no gpio4"},
             {{"--set", "pru0.r31.32=1"}, "bits 0..31, not 32"},
             {{"--set"}, "--set needs PIN=0 or PIN=1"},
             {{"pru0.r31"}, "is not a pin"},
             {{"--watch"}, "unknown option '--watch'"}}) {
        std::vector<std::string> argv{"pins", board_.root()};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult result = sim(argv);
        EXPECT_EQ(result.exit_status, 2) << args.back();
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
    // A refused --set must not leave a pins.in behind, or its levels would reach the next run.
    EXPECT_FALSE(std::filesystem::exists(board_.root() + "/pins.in"));
    // R31's host lines are the interrupt controller's: pins shows them, nobody sets them.
    ProcessResult show = sim({"pins", board_.root(), "pru0.r31.30", "pru0.r31.31"});
    EXPECT_EQ(show.out, "pru0.r31.30 0\npru0.r31.31 0\n");
}

TEST_F(PinsRun, TheVcdIsCompleteWhenTheRunIsInterrupted)
{
    load_and_start(0, kCopyR31ToR30);
    const std::string stimulus = board_.root() + "/in.stim";
    write_file(stimulus, "100 pru0.r31.0 1\n200 pru0.r31.0 0\n");
    const std::string vcd_path = board_.root() + "/pins.vcd";
    start_run({"--vcd", vcd_path, "--stimulus", stimulus});
    // A VCD marks time with # and a number, so #200 shows that the second stimulus edge is in the
    // file while the run is still going. The file is opened afresh for each poll.
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream in(vcd_path);
            return std::string(std::istreambuf_iterator<char>(in), {}).find("#200") != std::string::npos;
        },
        kPatience));
    ProcessResult result = stop_run();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const VcdDump vcd = read_vcd(vcd_path);
    // One rise means that the pulse is there once; the end beyond 200 below means the run went on
    // after its last stimulus line until SIGINT.
    EXPECT_EQ(vcd.edges("pru0_r30_0", true).size(), 1u);
    EXPECT_GT(vcd.end, 200u);
}

TEST_F(PinsRun, LoadStartAndHaltRunFirmwareOnEitherCore)
{
    // One run serves both cores in turn, so load, start and halt are all tried on a live board.
    start_run();
    for (unsigned core : {0u, 1u}) {
        const std::string pru = "pru" + std::to_string(core);
        load_and_start(core, counter(core));
        ASSERT_TRUE(wait_until([&] { return shared(core) > 1000; }, kPatience)) << pru;
        ProcessResult halt = sim({"halt", board_.root(), pru});
        ASSERT_EQ(halt.exit_status, 0) << halt.err;
        // halt returns once the board has stopped the core.
        EXPECT_EQ(control(core) & (kEnable | kRunState), 0u) << pru;
        const uint32_t stopped = shared(core);
        // The timeout is the wanted result: for 200 ms the word must not move. The wait is short
        // because a pass always uses all of it.
        EXPECT_FALSE(wait_until([&] { return shared(core) != stopped; }, 200ms)) << pru;

        // Loading into a running core halts it first; start --at picks the entry.
        load_and_start(core, counter(core));
        ASSERT_TRUE(wait_until([&] { return shared(core) != stopped; }, kPatience)) << pru;
        // The counter is still running at this point, so the CONTROL bits found clear afterwards
        // were cleared by the load itself.
        ProcessResult load = sim({"load", board_.root(), pru, image("marker.bin", entry_marker(core))});
        ASSERT_EQ(load.exit_status, 0) << load.err;
        EXPECT_EQ(control(core) & (kEnable | kRunState), 0u) << pru;
        ASSERT_EQ(sim({"start", board_.root(), pru}).exit_status, 0);
        EXPECT_TRUE(wait_until([&] { return shared(core) == 0xA; }, kPatience)) << pru;
        // Same image, other entry: word 2 lies behind the 0xA path, so 0xB proves that --at was
        // obeyed.
        ASSERT_EQ(sim({"start", board_.root(), pru, "--at", "2"}).exit_status, 0);
        EXPECT_TRUE(wait_until([&] { return shared(core) == 0xB; }, kPatience)) << pru;
    }
}

TEST_F(PinsRun, LoadPutsDataInTheCoresDataRam)
{
    const std::string data = board_.root() + "/data.bin";
    // Five bytes fill the first word and reach one byte into the second.
    write_file(data, std::string("\x11\x22\x33\x44\x55", 5));
    // Fills the second word beforehand to show what the load leaves alone: only its lowest byte
    // becomes 0x55.
    board_.write_word(kPru1DataRam + 4, 0xAABBCCDD);
    ProcessResult load = sim({"load", board_.root(), "pru1", image("t.bin", {kHalt}), data});
    ASSERT_EQ(load.exit_status, 0) << load.err;
    EXPECT_EQ(board_.read_word(kPru1Iram), kHalt);
    EXPECT_EQ(board_.read_word(kPru1DataRam), 0x44332211u);
    EXPECT_EQ(board_.read_word(kPru1DataRam + 4), 0xAABBCC55u);  // past the file: kept
    // The other core's instruction RAM is untouched.
    EXPECT_EQ(board_.read_word(kPru0Iram), 0u);
}

TEST_F(PinsRun, LoadStartAndHaltRefuseBadInputAndTouchNothing)
{
    const std::string good = image("good.bin", {kHalt});
    // One word too many, 2049 * 4 = 8196 bytes, is refused; the exact fit below, 2048 * 4 = 8192,
    // is loaded at the end of the test.
    const std::string big = image("big.bin", std::vector<uint32_t>(2049, kHalt));
    const std::string full = image("full.bin", std::vector<uint32_t>(2048, kHalt));
    const std::string odd = board_.root() + "/odd.bin", empty = board_.root() + "/empty.bin";
    const std::string big_data = board_.root() + "/big-data.bin";
    write_file(odd, "123456");
    write_file(empty, "");
    // 0x2001 is 8193 bytes, one more than 8 KB.
    write_file(big_data, std::string(0x2001, 'x'));
    const std::string fifo = board_.root() + "/fifo.bin";
    // Opening a FIFO for reading normally blocks until somebody writes, so load has to refuse it
    // by its file type instead of hanging.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string dir = board_.root();
    // Status 1 stands for a file or board that cannot be used, 2 for a wrong command line. The
    // rows with a good image and bad data matter for the checks after the loop: the image must not
    // be loaded when its data is refused.
    for (const Case& c : std::vector<Case>{
             {{"load", dir, "pru0", big}, 1, "holds more than 8192 bytes"},
             {{"load", dir, "pru0", odd}, 1, "holds 6 bytes: a text image is a run of 4-byte"},
             {{"load", dir, "pru0", empty}, 1, "is empty"},
             {{"load", dir, "pru0", dir + "/missing.bin"}, 1, "cannot open"},
             {{"load", dir, "pru0", "/dev/zero"}, 1, "cannot open /dev/zero: not a regular file (a character device)"},
             {{"load", dir, "pru0", fifo}, 1, "cannot open " + fifo + ": not a regular file (a FIFO)"},
             {{"load", dir, "pru0", good, dir}, 1, "cannot open " + dir + ": Is a directory"},
             {{"load", dir, "pru0", good, big_data}, 1, "does not fit the data RAM"},
             {{"load", dir, "pru2", good}, 2, "'pru2' is neither pru0 nor pru1"},
             {{"load", dir, "pru0"}, 2, "wrong number of arguments"},
             {{"start", dir, "pru0", "--at", "2048"}, 2, "outside the instruction RAM (0..2047)"},
             {{"start", dir, "pru0", "--at"}, 2, "--at needs a word address"},
             {{"start", dir, "pru0", "--from", "1"}, 2, "wrong arguments"},
             {{"halt", dir}, 2, "wrong number of arguments"},
             {{"halt", dir + "/nothing", "pru0"}, 1, "is not a simulated board"}}) {
        ProcessResult result = sim(c.args);
        EXPECT_EQ(result.exit_status, c.status) << c.args[0] << " " << c.args.back();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(board_.read_word(kPru0Iram), 0u);
    EXPECT_EQ(board_.read_word(kPru0DataRam), 0u);
    EXPECT_EQ(control(0), 1u);  // its reset value: not halted, not started
    ASSERT_EQ(sim({"load", dir, "pru0", full}).exit_status, 0);  // the whole IRAM is fine
    ASSERT_EQ(sim({"start", dir, "pru0", "--at", "2047"}).exit_status, 0);
    // The entry word sits in the upper 16 bits and enable is bit 1. No run is alive to change the
    // word, so it reads 0x07FF0002, just as start wrote it.
    EXPECT_EQ(control(0), 2047u << 16 | 2);
}

TEST_F(PinsRun, ShowGivesThePcOfTheFaultingInstruction)
{
    // ldi r1, 0x5000; lbbo r2, r1, 0, 4: no memory there, at PC 1.
    load_and_start(0, {ldi(r(1), 0x5000), burst(Op::lbbo, 2, 0, 1, imm(0), 4)});
    start_run();
    // Declared outside the lambda so that a timeout can print the last output seen.
    std::string out;
    ASSERT_TRUE(wait_until(
        [&] {
            out = sim({"show", board_.root()}).out;
            return out.find("program error: PRU0: PC 0x0001") != std::string::npos;
        },
        kPatience))
        << out;
    EXPECT_NE(out.find("halted on a program error, PC 0x0001"), std::string::npos) << out;
    // Stopped here and not in TearDown, which would demand status 0 from a run that met a program
    // error. The run's own error output has to name the same PC.
    ProcessResult result = stop_run();
    EXPECT_NE(result.err.find("PRU0: PC 0x0001"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace pruss_test

namespace pruss_test {
namespace {

TEST_F(PinsRun, AGpioBlinkerShowsItsEdgesInTheVcd)
{
    load_and_start(0, gpio_blinker(false));
    const std::string vcd_path = board_.root() + "/gpio.vcd";
    ProcessResult run = sim({"run", board_.root(), "--speed", "max", "--cycles", "2000", "--vcd", vcd_path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const VcdDump vcd = read_vcd(vcd_path);
    // The first SET: the OCP enable 5 cycles, two MOVs 4, the OE load 34, CLR and the store 2, LDI 1.
    const uint64_t first = 46, high = 102, period = 206;
    std::vector<uint64_t> rises, falls;
    // Gives rises at 46, 252 and 458 and falls at 148, 354 and 560, all well before the run ends
    // at 2000.
    for (uint64_t k = 0; k < 3; ++k) {
        rises.push_back(first + k * period);
        falls.push_back(first + k * period + high);
    }
    EXPECT_EQ(vcd.edges("gpio1_pin21", true), rises);
    EXPECT_EQ(vcd.edges("gpio1_pin21", false), falls);
    // A single entry is the initial value: the neighbouring pin never changes.
    EXPECT_EQ(vcd.wires.at("gpio1_pin20").size(), 1u);
    EXPECT_EQ(sim({"pins", board_.root(), "gpio1.21"}).out, "gpio1.21 0\n");
    // After the run: the outputs as it left them. The next run continues from them, so a pin it
    // made an output stays one and takes no level; once the saved state is gone, the next run
    // starts from reset with every pin an input.
    const ProcessResult after = sim({"pins", board_.root()});
    // A 0 in OE makes an output. 0xffdfffff has only bit 21 clear, so pin 21 is the bank's one
    // output.
    EXPECT_NE(after.out.find("gpio1 pins 0x00000000 oe 0xffdfffff\n"), std::string::npos) << after.out;
    const ProcessResult refused = sim({"pins", board_.root(), "--set", "gpio1.21=1"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find("gpio1.21 is configured as an output (GPIO1 OE bit 21 is 0 in the board state the "
                               "next run continues from): the firmware drives it"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(sim({"pins", board_.root(), "--set", "gpio1.20=1"}).exit_status, 0) << "an input";
    // remove returns false if there was no file, so this also shows that the run had saved its
    // state.
    ASSERT_TRUE(std::filesystem::remove(board_.root() + "/board.state"));
    EXPECT_EQ(sim({"pins", board_.root(), "--set", "gpio1.21=1"}).exit_status, 0);
}

TEST_F(PinsRun, SetRefusesAGpioPinTheFirmwareMadeAnOutput)
{
    load_and_start(0, gpio_blinker(true));
    start_run();
    // Waits until the firmware has cleared OE bit 21; until then the pin is still an input and
    // --set has no ground to refuse it.
    ASSERT_TRUE(wait_until([&] { return sim({"pins", board_.root()}).out.find("oe 0xffdfffff") != std::string::npos; },
                           kPatience));
    // A live run is asked this time, so the message speaks of OE alone and not of a saved board
    // state.
    ProcessResult refused = sim({"pins", board_.root(), "--set", "gpio1.21=1"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find("gpio1.21 is configured as an output (GPIO1 OE bit 21 is 0)"), std::string::npos)
        << refused.err;
    // Pin 20 is still an input. One command may set a level and show it as well.
    ProcessResult taken = sim({"pins", board_.root(), "--set", "gpio1.20=1", "gpio1.20"});
    EXPECT_EQ(taken.exit_status, 0) << taken.err;
    EXPECT_EQ(taken.out, "gpio1.20 1\n");
}

TEST_F(PinsRun, FirmwareReadsAGpioInputFromTheStimulus)
{
    // Poll GPIO2 DATAIN until pin 4 reads 1, then R30 bit 0 high and halt.
    load_and_start(0, assemble(R"(
        mov     r1, 0x481AC100          // GPIO2 + 0x100
poll:   lbbo    &r3, r1, 0x38, 4        // DATAIN
        qbbc    poll, r3, 4
        set     r30, r30, 0
        halt
)"));
    const std::string stimulus = board_.root() + "/in.stim", vcd_path = board_.root() + "/in.vcd";
    write_file(stimulus, "5000 gpio2.4 1\n");
    ProcessResult run =
        sim({"run", board_.root(), "--speed", "max", "--cycles", "8000", "--stimulus", stimulus, "--vcd", vcd_path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const VcdDump vcd = read_vcd(vcd_path);
    EXPECT_EQ(vcd.edges("gpio2_pin4", true), std::vector<uint64_t>{5000});
    const std::vector<uint64_t> seen = vcd.edges("pru0_r30_0", true);
    ASSERT_EQ(seen.size(), 1u);
    // The level can rise just after a load has sampled the pin; that poll then branches back, and
    // the next one sees the 1.
    EXPECT_GT(seen[0], 5000u);
    EXPECT_LE(seen[0], 5000u + 2 * 36);  // within two polls (a load of 34 cycles and the branch)
    EXPECT_EQ(control(0) & kEnable, 0u);  // halted
}

TEST_F(PinsRun, AnEcapPwmShowsItsPeriodAndDutyInTheVcd)
{
    // APWM mode, period 10 (CAP1 = 9), high 3 (CAP2), then the counter runs; the core halts.
    load_and_start(0, assemble(R"(
        ldi     r0, 0x0200
        sbco    &r0, c3, 0x2a, 2        // ECCTL2: APWM mode, counter stopped
        ldi     r6, 9
        ldi     r7, 3
        sbco    &r6, c3, 0x08, 8        // CAP1, CAP2
        zero    &r8, 4
        sbco    &r8, c3, 0, 4           // TSCTR = 0
        ldi     r0, 0x0210
        sbco    &r0, c3, 0x2a, 2        // TSCTRSTOP
        halt
)"));
    const std::string vcd_path = board_.root() + "/pwm.vcd";
    ProcessResult run = sim({"run", board_.root(), "--speed", "max", "--cycles", "1000", "--vcd", vcd_path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const VcdDump vcd = read_vcd(vcd_path);
    const std::vector<uint64_t> rises = vcd.edges("ecap0_apwm", true), falls = vcd.edges("ecap0_apwm", false);
    // 1000 cycles would hold 100 periods. The margin allows for the set-up, and also shows that
    // the PWM goes on after the core has halted.
    ASSERT_GT(rises.size(), 90u);  // a period of 10 cycles for about 1000
    // From the second period on (the first starts with the set-up's stores).
    for (size_t i = 2; i + 1 < rises.size() && i < falls.size(); ++i) {
        // The counter runs from 0 to 9, so CAP1 = 9 gives a period of 10, and CAP2 = 3 keeps the
        // pin high for counts 0 to 2.
        EXPECT_EQ(rises[i] - rises[i - 1], 10u) << "period at " << rises[i];
        // Rise i and fall i belong together because the pin starts low. The loop leaves out the
        // last rise, whose fall may lie beyond the end of the run.
        EXPECT_EQ(falls[i] - rises[i], 3u) << "high at " << rises[i];
    }
}

}  // namespace
}  // namespace pruss_test

namespace pruss_test {
namespace {

TEST_F(PinsRun, AnIepTimingLoopHaltsAfterTheExpectedCycles)
{
    // R30 bit 0 high while the core polls COUNT up to 1000. The store at cycle 8 clears COUNT,
    // each poll takes 5 cycles (a load of 4, the branch), the first at cycle 11 reading 3, so
    // the 201st reads 1003 at cycle 1011 and the pin falls at 1016.
    load_and_start(0, assemble(R"(
        ldi     r0, 0x111               // CNT_ENABLE, DEFAULT_INC 1
        sbco    &r0, c26, 0, 4
        fill    &r4, 4
        sbco    &r4, c26, 0x0c, 4       // COUNT = 0 (write 1s to clear)
        set     r30, r30, 0
        ldi     r7, 1000
wait:   lbco    &r5, c26, 0x0c, 4
        qbgt    wait, r5, r7            // while COUNT < 1000
        clr     r30, r30, 0
        sbco    &r5, c24, 0, 4
        halt
)"));
    const std::string vcd_path = board_.root() + "/iep.vcd";
    ProcessResult run = sim({"run", board_.root(), "--speed", "max", "--cycles", "3000", "--vcd", vcd_path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const VcdDump vcd = read_vcd(vcd_path);
    // The prologue takes cycles 0 to 4, then LDI, SBCO, FILL and SBCO take 5 to 8, so SET executes
    // at 9.
    EXPECT_EQ(vcd.edges("pru0_r30_0", true), std::vector<uint64_t>{9});
    // The 200th poll reads 998, still below 1000, and the 201st reads 1003. Its load and branch
    // take cycles 1011 to 1015, and CLR follows at 1016.
    EXPECT_EQ(vcd.edges("pru0_r30_0", false), std::vector<uint64_t>{1016});
    // The firmware stores r5 through c24, its own data RAM, at word 0; 1003 is 0x3eb.
    EXPECT_EQ(sim({"read", board_.root(), "pru0-dram", "0"}).out, "0x000003eb\n");  // COUNT at the last poll
    const ProcessResult show = sim({"show", board_.root()});
    EXPECT_NE(show.out.find("PRU0: halted (CONTROL 0x00000001)"), std::string::npos) << show.out;
}

// Eight one-shot steps read AIN0..7 each time the firmware's 20 000-cycle delay loop comes
// round (about 21 600 cycles a round), four rounds into shared RAM, then HALT; the stimulus
// moves every input between rounds. The codes are the stimulus' levels.
std::vector<uint32_t> eight_input_sampler()
{
    // The 32-byte load from the FIFO overwrites r0 to r7, so what must last from round to round
    // lives in r9 to r12, and each round loads r1 and r6 anew. The step registers lie 8 bytes
    // apart from 0x64 on, with the input number at bit 19. 0x1fe sets bits 1 to 8, one for each
    // step, and the wait loop ends once eight words are queued.
    return assemble(R"(
        ldi32   r10, 0x44e0d000
        ldi     r1, 0
        ldi     r2, 0
        ldi     r3, 0x64
steps:  lsl     r4, r2, 19
        sbbo    &r4, r10, r3, 4         // STEPCONFIGn: AINn, one-shot, FIFO0
        add     r5, r3, 4
        sbbo    &r1, r10, r5, 4         // STEPDELAYn: none
        add     r3, r3, 8
        add     r2, r2, 1
        qbgt    steps, r2, 8
        sbbo    &r1, r10, 0x4c, 4       // ADC_CLKDIV 0
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4       // CTRL: enable, ID tag, writable
        ldi32   r11, 0x10000            // shared RAM
        ldi     r9, 0x100
        ldi     r12, 0
round:  ldi32   r6, 10000
pause:  sub     r6, r6, 1
        qbne    pause, r6, 0
        ldi     r1, 0x1fe
        sbbo    &r1, r10, 0x54, 4       // STEPENABLE: steps 1..8
wait:   lbbo    &r6, r10, 0xe4, 4
        qbgt    wait, r6, 8
        lbbo    &r0, r10, r9, 32
        sbbo    &r0, r11, 0, 32
        add     r11, r11, 32
        add     r12, r12, 1
        qbgt    round, r12, 4
        halt
)");
}

TEST_F(PinsRun, FirmwareSamplesTheAnalogInputsTheStimulusRamps)
{
    load_and_start(0, eight_input_sampler());
    std::string stimulus_text = "# eight inputs, a step up before each round\n";
    // The highest level is 0.05 * 7 + 0.4 * 3 = 1.55 V, within the 1.8 V range. No two of the 32
    // levels are equal, so a sample of the wrong input or round shows up.
    auto level = [](unsigned round, unsigned ain) { return 0.05 * ain + 0.4 * round; };
    for (unsigned round = 0; round < 4; ++round) {
        for (unsigned ain = 0; ain < 8; ++ain) {
            // Rounds 1 to 3 change at 31000, 52600 and 74200. That is about the middle of the
            // delay loop, after the last round's samples and before the next ones, so small shifts
            // in timing do no harm.
            const uint64_t cycle = round == 0 ? 0 : 21600 * round + 9400;
            // Whole millivolts: the added 0.5 rounds, where the cast alone could cut a level such
            // as 349.999 to 349.
            stimulus_text += std::to_string(cycle) + " adc.ain" + std::to_string(ain) + " " +
                             std::to_string(static_cast<int>(1000 * level(round, ain) + 0.5)) + "mV\n";
        }
    }
    const std::string stimulus = board_.root() + "/ramp.stim";
    write_file(stimulus, stimulus_text);
    const std::string vcd_path = board_.root() + "/ramp.vcd";
    // Four rounds of about 21600 cycles end near 86400, so 100000 leaves room to finish.
    const ProcessResult run = sim({"run", board_.root(), "--speed", "max", "--cycles", "100000", "--stimulus", stimulus,
                                   "--vcd", vcd_path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (unsigned round = 0; round < 4; ++round) {
        for (unsigned ain = 0; ain < 8; ++ain) {
            const double volts = level(round, ain);
            // The input number goes in from bit 16, above the code. For round 0, input 7, 0.35 *
            // 4095 / 1.8 = 796.25 gives code 796 and the word 0x0007031c.
            const uint32_t expected = ain << 16 | static_cast<uint32_t>(std::lround(volts * 4095 / 1.8));
            EXPECT_EQ(shared(8 * round + ain), expected) << "round " << round << " adc.ain" << ain;
        }
    }
    const VcdDump vcd = read_vcd(vcd_path);
    EXPECT_NEAR(vcd.real("adc_ain7", 0), 0.35, 1e-12);
    EXPECT_NEAR(vcd.real("adc_ain7", 31000), 0.75, 1e-12);
    // One cycle before the stimulus line the old level still holds, which pins the change to 31000
    // exactly.
    EXPECT_EQ(vcd.real("adc_ain7", 30999), vcd.real("adc_ain7", 0));
}

TEST_F(PinsRun, AnalogLevelsFromSetArePrintedWithTheirCodes)
{
    ASSERT_EQ(sim({"pins", board_.root(), "--set", "adc.ain3=1.2V", "--set", "adc.ain0=900mV"}).exit_status, 0);
    // 900 mV is 2047.5 codes and rounds up to 2048. ain1 was not set and shows its reset level.
    EXPECT_EQ(sim({"pins", board_.root(), "adc.ain3", "adc.ain0", "adc.ain1"}).out,
              "adc.ain3 1.2V code 2730\nadc.ain0 0.9V code 2048\nadc.ain1 0V code 0\n");
    const ProcessResult all = sim({"pins", board_.root()});
    EXPECT_NE(all.out.find("adc ain3 1.2V code 2730\n"), std::string::npos) << all.out;
    const struct {
        std::vector<std::string> args;
        const char* why;
    } refused[] = {
        {{"pins", board_.root(), "--set", "adc.ain3=1.9V"}, "adc.ain3 takes 0 to 1.8 V, not 1.9V"},
        {{"pins", board_.root(), "--set", "adc.ain3=1"}, "in volts, e.g. 1.2V or 900mV"},
        {{"pins", board_.root(), "--set", "adc.ain8=1V"}, "the ADC has inputs ain0..ain7"},
        {{"run", board_.root(), "--adc-noise", "-1"}, "--adc-noise '-1' is not a number of codes"},
        {{"run", board_.root(), "--adc-seed", "x"}, "--adc-seed 'x' is not a number"},
    };
    // None of these may disturb the stored levels: the run further down relies on ain3 still being
    // at 1.2 V.
    for (const auto& c : refused) {
        const ProcessResult result = sim(c.args);
        EXPECT_EQ(result.exit_status, 2) << c.args[2];
        EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
    }
    // A running board takes a level at once: the firmware samples it.
    load_and_start(0, assemble(R"(
        ldi32   r10, 0x44e0d000
        ldi32   r1, (3 << 19) | 1       // AIN3, continuous
        sbbo    &r1, r10, 0x64, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4
        ldi     r1, 2
        sbbo    &r1, r10, 0x54, 4
        ldi32   r11, 0x10000
        ldi     r9, 0x100
again:  lbbo    &r0, r10, r9, 4         // the oldest word, or 0 when none
        qbeq    again, r0, 0
        sbbo    &r0, r11, 0, 4
        jmp     again
)"));
    // The firmware takes a word of 0 for an empty FIFO. That works for this input because CTRL
    // asks for the input number, so a sample of AIN3 has a 3 from bit 16 up and is not 0 even at 0
    // V.
    start_run();
    // The mask drops the input number and keeps the 12-bit code.
    ASSERT_TRUE(wait_until([&] { return (shared(0) & 0xFFF) == 2730; }, kPatience)) << std::hex << shared(0);
    ASSERT_EQ(sim({"pins", board_.root(), "--set", "adc.ain3=450mV"}).exit_status, 0);
    // 0.45 * 4095 / 1.8 = 1023.75 rounds to 1024. Polled, because samples of the old level may
    // still be queued in the FIFO.
    EXPECT_TRUE(wait_until([&] { return (shared(0) & 0xFFF) == 1024; }, kPatience)) << std::hex << shared(0);
}

// A board made with --adc-reset has the ADC's clock off: firmware that does not enable it
// stops with a program error naming the fix; firmware that does reads the reset values.
TEST(AdcReset, TheModuleClockIsOffUntilFirmwareEnablesIt)
{
    // This case makes its own board, as it needs --adc-reset. The process id keeps test processes
    // running at the same time apart, and remove_all clears what an earlier one with the same id
    // left.
    const std::string dir = std::filesystem::temp_directory_path() / ("adc-reset-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_EQ(run_process({pruss_sim_path(), "create", dir, "--adc-reset"}).exit_status, 0);
    // Puts body in front of the two ADC loads, then loads, starts and runs the result. The 8-byte
    // store from r2 takes r3 along, so CTRL lands in shared word 0 and ADC_CLKDIV in word 1.
    auto run_firmware = [&](const std::string& body) {
        std::ofstream(dir + "/fw.bin", std::ios::binary) << image_bytes(assemble(body + R"(
        ldi32   r10, 0x44e0d000
        lbbo    &r2, r10, 0x40, 4       // CTRL
        lbbo    &r3, r10, 0x4c, 4       // ADC_CLKDIV
        ldi32   r11, 0x10000
        sbbo    &r2, r11, 0, 8
        halt
)"));
        EXPECT_EQ(run_process({pruss_sim_path(), "load", dir, "pru0", dir + "/fw.bin"}).exit_status, 0);
        EXPECT_EQ(run_process({pruss_sim_path(), "start", dir, "pru0"}).exit_status, 0);
        return run_process({pruss_sim_path(), "run", dir, "--speed", "max", "--cycles", "5000"});
    };
    // With an empty body the first ADC load meets the stopped clock. A run that ends on a program
    // error exits with 3.
    const ProcessResult off = run_firmware("");
    EXPECT_EQ(off.exit_status, 3);
    EXPECT_NE(off.err.find("the ADC's module clock is off: write MODULEMODE = 2 to CM_WKUP_ADC_TSC_CLKCTRL"),
              std::string::npos)
        << off.err;
    // The same board again: a new load and start get the core going after the error, and this time
    // the clock is enabled before the ADC is read.
    const ProcessResult on = run_firmware(R"(
        ldi32   r1, 0x44e004bc
        ldi     r2, 2
        sbbo    &r2, r1, 0, 4           // CM_WKUP_ADC_TSC_CLKCTRL: MODULEMODE 2
)");
    EXPECT_EQ(on.exit_status, 0) << on.err;
    const pruss_sim::Board board(dir);
    EXPECT_EQ(board.read_word(kSharedRam), 0u) << "CTRL at reset";
    EXPECT_EQ(board.read_word(kSharedRam + 4), 0u) << "ADC_CLKDIV at reset";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pruss_test
