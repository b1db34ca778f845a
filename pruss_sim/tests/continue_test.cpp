// SPDX-License-Identifier: MIT
// Runs that continue: what `pruss-sim run` leaves in the cores, the devices and the pins is
// where the next run starts, as on a board that keeps its power.
#include "assembler.h"
#include "process.h"
#include "sim_board.h"
#include "vcd_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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

struct Way {
    bool exact;
    const char* engine;
    const char* then = nullptr;  // the second run's engine, when it differs
    Way second() const { return {exact, then ? then : engine}; }
};

ProcessResult run(const SimBoard& board, uint64_t cycles, const Way& way, std::vector<std::string> more = {})
{
    std::vector<std::string> argv = {pruss_sim_path(), "run", board.root(), "--speed", "max", "--cycles",
                                     std::to_string(cycles), "--engine", way.engine};
    if (way.exact)
        argv.push_back("--exact");
    argv.insert(argv.end(), more.begin(), more.end());
    return run_process(argv);
}

ProcessResult run(const SimBoard& board, uint64_t cycles, bool exact)
{
    return run(board, cycles, Way{exact, "interp"});
}

// Every way a run executes; the block compiler only where the build has it.
std::vector<Way> ways()
{
    std::vector<Way> all = {{false, "interp"}, {true, "interp"}};
    SimBoard probe;
    const ProcessResult jit = run(probe, 1, Way{false, "jit"});
    if (jit.exit_status == 0)
        all.insert(all.end(), {{false, "jit"}, {true, "jit"}, {false, "interp", "jit"}, {true, "jit", "interp"}});
    else
        std::printf("no block compiler in this build: the split runs are interpreted only (%s)\n", jit.err.c_str());
    return all;
}

std::string describe(const Way& way, uint64_t first, uint64_t whole)
{
    return std::string(way.engine) + (way.then ? std::string(" then ") + way.then : std::string()) +
           (way.exact ? " --exact, " : ", ") + std::to_string(first) + " + " + std::to_string(whole - first);
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> memory(const SimBoard& board)
{
    std::ifstream in(board.root() + "/pruss.mem", std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at the first cycle, inside PRU0's loop while PRU1 sleeps, and with the IEP's period
// and the eCAP's PWM under way; the second run's VCD takes up the time where the first ended.
TEST(ContinuedRuns, ASplitRunLeavesWhatTheWholeRunLeaves)
{
    constexpr uint64_t kWhole = 300001;
    for (const Way& way : ways()) {
        SimBoard whole;
        start_both(whole);
        ASSERT_EQ(run(whole, kWhole, way).exit_status, 0);
        ASSERT_GT(whole.read_word(kPru1DataRam), 200u) << "PRU1 did not wake each period";
        for (const uint64_t first : {1ull, 77777ull, 150000ull}) {
            SimBoard split;
            start_both(split);
            ASSERT_EQ(run(split, first, way).exit_status, 0);
            if (first > 1) {
                EXPECT_NE(split.read_word(kPru1Control) & 4, 0u) << first << ": the split is not in PRU1's sleep";
            }
            const std::string vcd = split.root() + ".vcd";  // beside the board, not in it
            const ProcessResult second = run(split, kWhole - first, way.second(), {"--vcd", vcd});
            ASSERT_EQ(second.exit_status, 0) << second.err;
            const std::string what = describe(way, first, kWhole);
            EXPECT_TRUE(memory(split) == memory(whole)) << what;
            EXPECT_EQ(run_process({pruss_sim_path(), "pins", split.root()}).out,
                      run_process({pruss_sim_path(), "pins", whole.root()}).out)
                << what;
            const std::string dump = read_all(vcd);
            std::filesystem::remove(vcd);
            EXPECT_NE(dump.find("\n#" + std::to_string(first) + "\n"), std::string::npos) << what << ": the VCD starts over";
            EXPECT_EQ(dump.find("\n#0\n"), std::string::npos) << what;
        }
    }
}

// PRU0 samples AIN3 continuously through the ADC's FIFO (noise on, so that the sequence of
// conversions must go on where it was); PRU1 echoes on UART0 what a stimulus sends it. The
// splits fall while characters arrive and go out, and while the sequencer converts.
constexpr const char* kSampler = R"(
        lbco    &r0, c4, 4, 4
        clr     r0, r0, 4
        sbco    &r0, c4, 4, 4           // the OCP master port open
        ldi32   r10, 0x44e0d000
        ldi     r0, 4
        sbbo    &r0, r10, 0x40, 4       // CTRL: stopped, the steps writable
        ldi     r0, 0
        sbbo    &r0, r10, 0x4c, 4       // ADC_CLKDIV
        ldi32   r1, (3 << 19) | 1       // AIN3, continuous
        sbbo    &r1, r10, 0x64, 4
        ldi32   r1, 200 << 24           // a long sample time
        sbbo    &r1, r10, 0x68, 4
        ldi     r1, 7
        sbbo    &r1, r10, 0x40, 4
        ldi     r1, 2
        sbbo    &r1, r10, 0x54, 4       // STEPENABLE: step 1
        ldi     r9, 0x100
next:   lbbo    &r6, r10, 0xe4, 4       // FIFO0COUNT
        qbgt    next, r6, 3             // a few words stay queued
        lbbo    &r7, r10, r9, 4         // FIFO0DATA
        add     r20, r20, r7.w0
        add     r21, r21, 1
        sbco    &r20, c24, 0, 8
        qba     next
)";
constexpr const char* kEcho = R"(
        ldi     r1, 26
        sbco    &r1, c7, 0x20, 4        // DLL: 460800 baud
        ldi     r1, 0
        sbco    &r1, c7, 0x24, 4
        sbco    &r1, c7, 0x34, 4
        ldi     r1, 3
        sbco    &r1, c7, 0x0c, 4        // LCR: 8N1
        ldi     r1, 0x01
        sbco    &r1, c7, 0x08, 4        // FCR: FIFOs on
        ldi     r1, 0x6001
        sbco    &r1, c7, 0x30, 4        // PWREMU_MGMT: both out of reset
next:   lbco    &r4, c7, 0x14, 4
        qbbc    next, r4, 0             // LSR.DR
        lbco    &r2, c7, 0, 4
        add     r5, r5, 1
        sbco    &r5, c24, 0, 4
thre:   lbco    &r3, c7, 0x14, 4
        qbbc    thre, r3, 5
        sbco    &r2, c7, 0, 4           // THR
        qba     next
)";

TEST(ContinuedRuns, TheADCAndUARTGoOnAcrossRuns)
{
    constexpr uint64_t kWhole = 200001;
    constexpr const char* kText = "a board that keeps its power";
    const std::vector<std::string> noise = {"--adc-noise", "3", "--adc-seed", "11"};
    auto prepare = [&](SimBoard& board) {
        board.start(0, text(kSampler));
        board.start(1, text(kEcho));
        const std::string stimulus = board.root() + "/echo.stim";
        std::ofstream(stimulus) << "0 adc.ain3 900mV\n5000 uart0 \"" << kText << "\"\n";
        return stimulus;
    };
    for (const Way& way : ways()) {
        SimBoard whole;
        std::vector<std::string> options = noise;
        const std::string whole_vcd = whole.root() + ".vcd";
        options.insert(options.end(), {"--stimulus", prepare(whole), "--vcd", whole_vcd});
        ASSERT_EQ(run(whole, kWhole, way, options).exit_status, 0);
        const VcdDump whole_dump = read_vcd(whole_vcd);
        std::filesystem::remove(whole_vcd);
        const std::string echoed = read_all(whole.root() + "/uart0.out");
        ASSERT_EQ(echoed, kText) << "the echo did not finish within the run";
        ASSERT_GT(whole.read_word(kPru0DataRam + 4), 50u) << "too few conversions read";
        for (const uint64_t first : {6000ull, 40001ull, 120000ull}) {
            SimBoard split;
            options = noise;
            options.insert(options.end(), {"--stimulus", prepare(split)});
            ASSERT_EQ(run(split, first, way, options).exit_status, 0);
            const std::string before = read_all(split.root() + "/uart0.out");
            const std::string vcd = split.root() + ".vcd";
            options = noise;
            options.insert(options.end(), {"--vcd", vcd});
            const ProcessResult second = run(split, kWhole - first, way.second(), options);
            ASSERT_EQ(second.exit_status, 0) << second.err;
            const std::string what = describe(way, first, kWhole);
            const VcdDump dump = read_vcd(vcd);
            std::filesystem::remove(vcd);
            // UART0's line from the split on, a character under way at the split included.
            for (const bool rising : {false, true}) {
                std::vector<uint64_t> expected;
                for (uint64_t edge : whole_dump.edges("uart0_txd", rising))
                    if (edge > first)
                        expected.push_back(edge);
                EXPECT_EQ(dump.edges("uart0_txd", rising), expected) << what << (rising ? ", rising" : ", falling");
            }
            EXPECT_EQ(dump.level("uart0_txd", first), whole_dump.level("uart0_txd", first)) << what;
            EXPECT_EQ(before + read_all(split.root() + "/uart0.out"), echoed) << what;
            EXPECT_TRUE(memory(split) == memory(whole)) << what;
            EXPECT_EQ(run_process({pruss_sim_path(), "pins", split.root(), "adc.ain3"}).out,
                      run_process({pruss_sim_path(), "pins", whole.root(), "adc.ain3"}).out)
                << what;
        }
    }
}

// `halt` clears ENABLE (and SINGLE_STEP) only: the reset address, the counter and a sleeping
// core's SLEEPING stay, as pru-debug's halt leaves them. `load` writes the library's disable.
TEST(ContinuedRuns, HaltClearsOnlyEnable)
{
    struct Case {
        const char* command;
        uint32_t before, after;
    };
    for (const Case& c : {Case{"halt", 0x0003000Bu, 0x00030009u}, Case{"halt", 0x0000000Fu, 0x0000000Du},
                          Case{"halt", 0x00050103u, 0x00050001u}, Case{"load", 0x0003000Bu, 0x00000001u}}) {
        SimBoard board;
        board.write_word(kPru0Control, c.before);
        std::vector<std::string> command = {pruss_sim_path(), c.command, board.root(), "pru0"};
        if (std::string(c.command) == "load") {
            const std::string image = board.root() + "/text.bin";
            std::ofstream(image, std::ios::binary).write("\0\0\0\x2a", 4);
            command.push_back(image);
        }
        const ProcessResult done = run_process(command);
        ASSERT_EQ(done.exit_status, 0) << done.err;
        EXPECT_EQ(board.read_word(kPru0Control), c.after) << c.command << " of CONTROL " << std::hex << c.before;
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

// What the host does to a core between runs, as the next run takes it: without a write of
// CONTROL the core goes on where it was; a halt stops it there; a reset, or a load of another
// program (even with CONTROL written as it was), starts the program from its reset address.
TEST(ContinuedRuns, TheHostsActionBetweenRunsIsTaken)
{
    constexpr const char* kCounter = "ldi r2, 7\n sbco &r2, c24, 0, 4\n loop: add r1, r1, 1\n qba loop\n";
    constexpr const char* kOther = "ldi r2, 9\n sbco &r2, c24, 0, 4\n halt\n halt\n halt\n";
    struct Case {
        const char* name;
        std::function<void(SimBoard&)> act;
        uint32_t stored;  // what the program's first instructions store, 0: they did not run again
        bool enabled;
        enum { unchanged, counted_on, not_checked } r1;
    };
    const Case cases[] = {
        {"nothing", [](SimBoard&) {}, 0, true, Case::counted_on},
        {"a halt", [](SimBoard& b) { b.write_word(kPru0Control, 1); }, 0, false, Case::unchanged},
        {"a reset", [](SimBoard& b) { b.write_word(kPru0Control, 2); }, 7, true, Case::not_checked},
        {"a load without a reset",
         [&](SimBoard& b) {
             const std::vector<uint32_t> words = text(kOther);
             for (size_t i = 0; i < words.size(); ++i)
                 b.write_word(kPru0Iram + 4 * static_cast<uint32_t>(i), words[i]);
             b.write_word(kPru0Control, 3);
         },
         9, false, Case::not_checked},
    };
    for (const Case& c : cases) {
        SimBoard board;
        board.start(0, text(kCounter));
        ASSERT_EQ(run(board, 1001, false).exit_status, 0);
        const uint32_t counted = board.read_word(kPru0Control + 0x400 + 4);
        ASSERT_GT(counted, 400u);
        board.write_word(kPru0DataRam, 0);
        c.act(board);
        ASSERT_EQ(run(board, 1000, false).exit_status, 0) << c.name;
        EXPECT_EQ(board.read_word(kPru0DataRam), c.stored) << c.name;
        EXPECT_EQ((board.read_word(kPru0Control) & 2) != 0, c.enabled) << c.name;
        const uint32_t r1 = board.read_word(kPru0Control + 0x400 + 4);
        if (c.r1 == Case::unchanged) {
            EXPECT_EQ(r1, counted) << c.name << ": the halted core counted on";
        } else if (c.r1 == Case::counted_on) {
            EXPECT_GT(r1, counted + 400) << c.name << ": the core did not count on";
        }
    }
}

// The saved state's payload resized to `size` (zeros added), its length and checksum (FNV-1a)
// written to match: a file that passes the header's checks but holds the wrong bytes.
void reseal(std::string& state, size_t size)
{
    constexpr size_t kHeader = 28;
    state.resize(size);
    const uint64_t length = size - kHeader;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = kHeader; i < size; ++i)
        hash = (hash ^ static_cast<uint8_t>(state[i])) * 0x100000001b3ull;
    state.replace(12, 8, reinterpret_cast<const char*>(&length), 8);
    state.replace(20, 8, reinterpret_cast<const char*>(&hash), 8);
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
        {"another magic", [](std::string& s) { s[0] = 'X'; }, "is damaged (not a saved board state)"},
        {"empty", [](std::string& s) { s.clear(); }, "is damaged (not a saved board state)"},
        {"the checksum changed", [](std::string& s) { s[20] ^= 0x40; }, "length or checksum does not match"},
        {"a longer length", [](std::string& s) { s[12] ^= 0x10; }, "length or checksum does not match"},
        // A header that matches a payload cut short: the reader runs out, and says so.
        {"cut short, header made to match", [](std::string& s) { reseal(s, s.size() - 40); }, "ends early"},
        {"bytes added, header made to match", [](std::string& s) { reseal(s, s.size() + 3); }, "bytes left over"},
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
        EXPECT_NE(result.err.find("remove it"), std::string::npos) << c.name << ": " << result.err;
    }
}

// Anything but a regular file in place of the saved state stops the run at once with its
// name: a FIFO nobody writes is not waited on.
TEST(ContinuedRuns, ASavedStateThatIsNoFileIsNamed)
{
    for (const bool fifo : {true, false}) {
        SimBoard board;
        board.start(0, text("loop: qba loop\n"));
        const std::string path = board.root() + "/board.state";
        if (fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(path);
        const ProcessResult result = run(board, 100, false);
        EXPECT_EQ(result.exit_status, 1) << path;
        const std::string said = "cannot read " + path + ": " + (fifo ? "not a regular file (a FIFO)" : "Is a directory");
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace pruss_test
