// SPDX-License-Identifier: MIT
// pru-debug as a process on a simulated board whose cores `pruss-sim run` executes: the
// firmware below is assembled per test, with its listing (`pruss-asm --listing`).
#include "process.h"
#include "sim_board.h"

#include <prussdrv.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// Runs the pru-debug executable against a simulated board and checks what it prints, its exit
// status, and what it leaves in the board's memory. The Debugging fixture assembles a small
// counting firmware, compares the listing with one built from the same table, and starts the
// emulator that executes the core. Tests then either run a batch of commands to its end through
// debug(), or start a process and signal it while it works. Expected text is derived from
// kFirmware and text_, and memory is read through board_, so the debugger's own output is not the
// sole evidence. Spawned covers the tests that choose their own standard streams, and it is the
// one user of environ.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using pruss_test::Process;
using pruss_test::ProcessOptions;
using pruss_test::ProcessResult;
using pruss_test::SimBoard;
using pruss_test::wait_until;

constexpr auto kPatience = 20s;  // under sanitizers or qemu the emulator is slower
// The tests look for this word in IRAM at a breakpoint's address: its presence means that
// pru-debug has patched the breakpoint in, and its absence afterwards that the program's own word
// is back.
constexpr uint32_t kHalt = 0x2A000000;
// Register n is at 4 * n from here, so r5 is at +20. The same 0x400 offset is passed to
// prussdrv_pru_read_reg in the regs test.
constexpr uint32_t kPru1Gpreg = pruss_test::kPru1Control + 0x400;

// Counts passes into data RAM word 1 and copies r1 into word 0 until the host sets r4.
struct SourceLine {
    // In words, not bytes: the memory offset of an instruction is four times this.
    int address;  // -1: no word
    // Set on the row of the word the label names, even where the label stands on a line of its
    // own. "loop:" is row 4 of the source, yet the name is on the sbbo at address 3.
    const char* label;
    const char* text;
};
// A row's index plus one is its line number in t.p, and the label-only rows count too. The sbbo at
// address 3 is therefore t.p:5, and the halt at address 8 is t.p:11. Tests spell out these line
// numbers and the spacing inside the text, so a row added, moved or realigned here changes their
// expected strings.
const SourceLine kFirmware[] = {
    {0, "start", "start:  ldi   r5, 0xbeef"},
    {1, nullptr, "        ldi   r2, 0"},
    {2, nullptr, "        ldi   r3, 0"},
    {-1, nullptr, "loop:"},
    {3, "loop", "        sbbo  r1, r2, 0, 4"},
    {4, nullptr, "        add   r3, r3, 1"},
    {5, nullptr, "        sbbo  r3, r2, 4, 4"},
    {6, nullptr, "        qbeq  loop, r4, 0"},
    {-1, nullptr, "done:"},
    {7, "done", "        ldi   r6, 1"},
    {8, nullptr, "        halt"},
};
// Word addresses that must agree with kFirmware. The loop is words 3 to 6: kCount is the store of
// r3, not the add before it, and kTest is the branch back. With r4 at 0 the branch is taken and
// kDone is not reached, which is why a breakpoint there can stay in place for as long as a test
// needs it.
constexpr uint32_t kLoop = 3, kCount = 5, kTest = 6, kDone = 7, kHaltAt = 8;
// The running firmware overwrites words 0 and 1, so the third word is the one that still shows
// after a start that the data image was loaded.
const std::vector<uint32_t> kData = {0xda7a0001, 0xda7a0002, 0xda7a0003};

// Four digits give six characters and the terminator, 7 of the 8 bytes. Program addresses, up to
// 0x0800 here, fit with room to spare.
std::string hex4(uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Reads whole 32-bit words in the host's byte order. One to three bytes left at the end are
// dropped, so a 10-byte file gives two words, and a file that cannot be opened gives an empty
// vector.
std::vector<uint32_t> words_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint32_t> words;
    uint32_t word;
    while (in.read(reinterpret_cast<char*>(&word), 4))
        words.push_back(word);
    return words;
}

// A file that is missing or still empty gives an empty string, so the tests that poll a process's
// output can call this again and again while the file is being written.
std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a board directory, an assembled image and an emulator of its own. The core is
// not started by SetUp: a test calls start_firmware(), or loads the image itself to begin at
// address 0 with the core halted.
class Debugging : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use text_ and
    // emulator_ without checking them.
    void SetUp() override
    {
        std::ofstream source(path("t.p"));
        for (const SourceLine& line : kFirmware)
            source << line.text << "\n";
        // The assembler is another process: the source has to be flushed to the file before it is
        // started.
        source.close();
        ProcessOptions in_board;
        in_board.cwd = board_.root();  // the listing names the source as given: t.p
        const ProcessResult assembled = pruss_test::run_process(
            {PRUSS_ASM_PATH, "t.p", "-o", "text.bin", "--listing", "t.lst"}, in_board);
        ASSERT_EQ(assembled.exit_status, 0) << assembled.err;
        text_ = words_of(path("text.bin"));
        // Checked before the listing, because expected_listing() indexes text_ with the addresses
        // 0 to 8 of the table.
        ASSERT_EQ(text_.size(), 9u);
        // Pins the listing to kFirmware. Later tests expect labels, line numbers and source text
        // from that table, so a change in the assembler's format fails here first and not as a
        // puzzling debugger failure.
        ASSERT_EQ(file_text(path("t.lst")), expected_listing());
        std::ofstream data(path("data.bin"), std::ios::binary);
        data.write(reinterpret_cast<const char*>(kData.data()), 4 * kData.size());
        data.close();
        // Started last, once the files are in place. It runs beside the test from here on, and the
        // tests that stop or kill it do so through this object.
        emulator_ = std::make_unique<Process>(
            std::vector<std::string>{PRUSS_SIM_PATH, "run", board_.root(), "--seconds", "300"});
    }

    std::string path(const std::string& name) const { return board_.root() + "/" + name; }

    // The layout of `pruss-asm --listing` (docs/firmware.md), which the debugger reads.
    std::string expected_listing() const
    {
        // For the word at address 3 this gives two rows: "0003", a tab and "loop:", then "0003",
        // the word in eight hex digits, "t.p", "5" and the source text, separated by tabs.
        std::ostringstream out;
        out << "# pruss-asm listing 1\nentry\t0000\n";
        int number = 0;
        for (const SourceLine& line : kFirmware) {
            // Counted before the label-only rows are skipped: they produce no output but still
            // take up a line of the source.
            ++number;
            if (line.address < 0)
                continue;
            char address[16], word[16];
            std::snprintf(address, sizeof address, "%04x", line.address);
            std::snprintf(word, sizeof word, "%08x", text_[static_cast<size_t>(line.address)]);
            if (line.label)
                out << address << "\t" << line.label << ":\n";
            out << address << "\t" << word << "\tt.p\t" << number << "\t" << line.text << "\n";
        }
        return out.str();
    }

    // Puts an -e before each command, so {"halt", "regs"} becomes -l LISTING -e halt -e regs: one
    // process that carries out the commands in that order. Tests that must do without the listing
    // or choose another core build their own argument list.
    std::vector<std::string> command_line(const std::vector<std::string>& commands) const
    {
        std::vector<std::string> argv{PRU_DEBUG_PATH, "-l", path("t.lst")};
        for (const std::string& command : commands) {
            argv.push_back("-e");
            argv.push_back(command);
        }
        return argv;
    }

    // The environment directs the child to this test's board. The 60 s limit leaves room for the 5
    // s waits that pru-debug reports in its own errors, and for the `continue` time limits used
    // below.
    ProcessOptions options() const
    {
        ProcessOptions o;
        o.env = board_.env();
        o.timeout = 60s;
        return o;
    }

    // Blocks until the process ends. Each call is a new pru-debug, so what carries over from one
    // call to the next is what the board holds: the core's state, its registers and its memories.
    // A `halt` in one call is thus still in force for a `regs` in the next.
    ProcessResult debug(const std::vector<std::string>& commands) const
    {
        return pruss_test::run_process(command_line(commands), options());
    }

    // The firmware loaded and running, as pru-debug's load and start leave it.
    void start_firmware() const
    {
        const ProcessResult r = debug({"load " + path("text.bin") + " " + path("data.bin"), "start"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        ASSERT_TRUE(counting()) << r.out;
    }

    // Takes a word index: data_word(1) reads the byte offset 4, where the firmware stores its
    // count.
    uint32_t data_word(uint32_t n) const { return board_.read_word(pruss_test::kPru1DataRam + 4 * n); }
    // Tells a running loop from a stopped one by waiting for the count to change. Any different
    // value will do, so a wrap to 0 is no problem. On a stopped core it takes the full kPatience
    // before it returns false.
    bool counting() const
    {
        const uint32_t before = data_word(1);
        return wait_until([&] { return data_word(1) != before; }, kPatience);
    }
    // Reads as many words as the program has, straight from the board. Compared with text_, this
    // shows whether a breakpoint's HALT is still in the program; words past address 8 are not
    // covered.
    std::vector<uint32_t> iram() const { return board_.read_words(pruss_test::kPru1Iram, text_.size()); }

    // Declared before emulator_, so it is destroyed after it: the board outlives the Process
    // object that runs on it.
    SimBoard board_;
    std::unique_ptr<Process> emulator_;
    // The assembler's output, the reference for the comparisons with IRAM.
    std::vector<uint32_t> text_;
};

// "pc 0x0004  add r3, r3, 1  (loop+1, t.p:6: add   r3, r3, 1)"
std::string location(uint32_t pc, const std::string& rest) { return "pc " + hex4(pc) + "  " + rest; }

// The newline at the end of the text adds no empty last line, so size() is the number of lines
// printed. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(Debugging, LoadAndStartRunTheImages)
{
    start_firmware();
    EXPECT_EQ(iram(), text_);
    EXPECT_EQ(data_word(2), kData[2]);
    // Bit 15 is RUNSTATE. The pru-debug that started the core has exited by now, so the bit shows
    // that the core runs on without it.
    EXPECT_NE(board_.read_word(pruss_test::kPru1Control) & (1u << 15), 0u);  // still running after exit
}

TEST_F(Debugging, HaltSaysWhereWithLabelAndSourceLine)
{
    start_firmware();
    const ProcessResult r = debug({"halt"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Somewhere in the loop: "pc 0x0004  add r3, r3, 1  (loop+1, t.p:6: add   r3, r3, 1)".
    ASSERT_EQ(r.out.rfind("pc 0x000", 0), 0u) << r.out;
    // Skips "pc " and takes the six characters of an address such as "0x0004". Where the halt
    // lands in the loop is a matter of timing, so the rest of the expected line is worked out from
    // this value.
    const uint32_t pc = static_cast<uint32_t>(std::stoul(r.out.substr(3, 6), nullptr, 16));
    ASSERT_GE(pc, kLoop);
    ASSERT_LE(pc, kTest);
    const SourceLine& line = kFirmware[pc + 1];  // the loop's label line comes before its words
    std::string code = line.text;
    // The debugger prints the source line without its indentation, while the spacing inside the
    // line is kept.
    code.erase(0, code.find_first_not_of(' '));
    const std::string label = pc == kLoop ? "loop" : "loop+" + std::to_string(pc - kLoop);
    EXPECT_NE(r.out.find("  (" + label + ", t.p:" + std::to_string(pc + 2) + ": " + code + ")\n"), std::string::npos)
        << r.out;
    // Bits 1 and 15, ENABLE and RUNSTATE, must both be clear: the core has been told to stop and
    // has stopped.
    EXPECT_EQ(board_.read_word(pruss_test::kPru1Control) & (1u << 1 | 1u << 15), 0u) << "not halted";
}

// The debug block, read by this process through the library, holds what `regs` printed.
TEST_F(Debugging, RegsMatchTheDebugBlockReadThroughTheLibrary)
{
    start_firmware();
    // The registers are read twice, by pru-debug and then by this process, so the core has to
    // stand still in between or the values would differ.
    ASSERT_EQ(debug({"halt"}).exit_status, 0);
    const ProcessResult r = debug({"regs"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // r0 to r31 and then the pc, which makes the pc lines[32].
    ASSERT_EQ(lines.size(), 33u) << r.out;

    // The child processes get the board through options(), but here the library runs inside the
    // test, so its own environment has to name the board before the library is opened.
    setenv("PRUSS_SIM_ROOT", board_.root().c_str(), 1);
    prussdrv_init();
    ASSERT_EQ(prussdrv_open(PRU_EVTOUT_0), 0);
    for (unsigned n = 0; n < 32; ++n) {
        unsigned int value = 0;
        ASSERT_EQ(prussdrv_pru_read_reg(1, 0x400 + 4 * n, &value), 0);
        char expected[32];
        std::snprintf(expected, sizeof expected, "r%u  0x%08x", n, value);
        EXPECT_EQ(lines[n], expected);
    }
    unsigned int status = 0;
    ASSERT_EQ(prussdrv_pru_read_reg(1, 0x4, &status), 0);
    EXPECT_EQ(lines[32], "pc  " + hex4(status));
    prussdrv_exit();
    EXPECT_EQ(lines[5], "r5  0x0000beef");
    // r3 is one ahead of the count in data RAM only between its add and its store.
    char r3[32];
    // A pc of 5 means that the add has run and the store has not: with 41 in data RAM, r3 is then
    // 42. At the other addresses of the loop the two are equal.
    std::snprintf(r3, sizeof r3, "r3  0x%08x", data_word(1) + (status == kCount ? 1 : 0));
    EXPECT_EQ(lines[3], r3);
}

TEST_F(Debugging, StepPrintsEachStopOrOnlyTheLast)
{
    // `load` leaves the core halted at 0 and prints that stop. The two single steps reach 1 and 2,
    // `step 3` passes 3 and 4 and prints just 5, and `step 2` runs the store and the branch, which
    // goes back to 3 because r4 is 0. A printed instruction is the one about to run.
    const ProcessResult r = debug({"load " + path("text.bin"), "step", "step", "step 3", "step 2"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
        "loaded 9 words of text",
        location(0, "ldi r5, 0xbeef  (start, t.p:1: start:  ldi   r5, 0xbeef)"),
        location(1, "ldi r2, 0  (start+1, t.p:2: ldi   r2, 0)"),
        location(2, "ldi r3, 0  (start+2, t.p:3: ldi   r3, 0)"),
        location(5, "sbbo &r3, r2, 4, 4  (loop+2, t.p:7: sbbo  r3, r2, 4, 4)"),
        location(kLoop, "sbbo &r1, r2, 0, 4  (loop, t.p:5: sbbo  r1, r2, 0, 4)"),
    }));
    // The last two steps included the store at 5, after a single add: one pass, a count of 1.
    EXPECT_EQ(data_word(1), 1u);
    EXPECT_EQ(board_.read_word(kPru1Gpreg + 4 * 5), 0xbeefu);
}

// A write to r1 shows in the data RAM the firmware fills from it; one to r4 ends its loop.
TEST_F(Debugging, RegisterWritesAreTakenUpByTheRunningFirmware)
{
    start_firmware();
    // Half a second is many passes of the loop, so the new r1 gets stored wherever the halt fell.
    // The time limit leaves the core halted and counts as success, which lets the next process
    // write r4 without a halt of its own.
    ProcessResult r = debug({"halt", "reg r1 0x12345678", "continue --timeout 0.5"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(data_word(0), 0x12345678u);
    // With r4 at 1 the branch falls through to done, and the core ends at its own halt. The pc
    // reported is that of the halt itself, 8.
    r = debug({"reg r4 1", "continue"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"halt instruction",
                                                         location(kHaltAt, "halt  (done+1, t.p:11: halt)")}));
}

struct BreakCase {
    const char* name;
    // The argument as typed after `break`: a decimal address, a hexadecimal one or a label. The
    // address below is what it has to resolve to.
    std::string where;
    uint32_t address;
};

// gtest finds this by name and uses it to show the parameter in its messages; without it, a struct
// like this would be shown as raw bytes.
void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

// Both bases are needed: the parameter picks the breakpoint, and the fixture gives each case a new
// board, firmware and emulator.
class Breakpoints : public Debugging, public ::testing::WithParamInterface<BreakCase> {};

// Each continue steps over the breakpoint it stands on and stops at its next pass: one more
// count each time, and the image intact in between and after.
TEST_P(Breakpoints, StopAtEachPassAndLeaveTheImageIntact)
{
    const BreakCase& c = GetParam();
    start_firmware();
    const ProcessResult r = debug({"break " + c.where, "breaks", "continue", "mem pru1-dram 1", "continue",
                                   "mem pru1-dram 1", "mem pru1-iram 0 9"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // One line each from break and breaks, two from each continue (the reason and the place), one
    // from each read of the count and nine from the IRAM dump: 1 + 1 + 2 + 1 + 2 + 1 + 9.
    ASSERT_EQ(lines.size(), 17u) << r.out;
    const std::string label = c.address == kLoop ? " (loop)" : c.address == kDone ? " (done)" : " (loop+2)";
    EXPECT_EQ(lines[0], "breakpoint " + hex4(c.address) + label);
    // `breaks` prints the label without its brackets. Dropping the leading " (" and the final ")"
    // turns " (loop+2)" into "loop+2".
    EXPECT_EQ(lines[1], hex4(c.address) + "  " + label.substr(2, label.size() - 3));
    EXPECT_EQ(lines[2], "breakpoint " + hex4(c.address) + label);
    EXPECT_EQ(lines[3].rfind(location(c.address, ""), 0), 0u) << lines[3];
    // The line is "1  0x...", the word's index and its value. How many passes had run before the
    // breakpoint was set is unknown, so the first count read here is the base for the second.
    const uint32_t first = static_cast<uint32_t>(std::stoul(lines[4].substr(3), nullptr, 16));
    EXPECT_EQ(lines[5], lines[2]);
    // Between two stops at one address the loop goes round once, and so stores the count once,
    // whether the breakpoint is at the store or at the head of the loop.
    EXPECT_EQ(lines[7], "1  " + [&] { char t[16]; std::snprintf(t, sizeof t, "0x%08x", first + 1); return std::string(t); }());
    // pru-debug's own dump of IRAM, taken while the breakpoint is still set, has to show the
    // program's words and not the HALT that stands in for one of them.
    for (size_t i = 0; i < text_.size(); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%zu  0x%08x", i, text_[i]);
        EXPECT_EQ(lines[8 + i], expected);
    }
    EXPECT_EQ(iram(), text_);
}

INSTANTIATE_TEST_SUITE_P(Where, Breakpoints,
                         ::testing::Values(BreakCase{"address", "5", kCount}, BreakCase{"hex_address", "0x5", kCount},
                                           BreakCase{"label", "loop", kLoop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Debugging, BreakpointOnTheCoresOwnHaltReportsIt)
{
    // The first continue arrives at address 8 and reports the breakpoint. The second steps over it
    // by running the program's own word, which is a HALT, so the reason given changes while the
    // place stays the same.
    const ProcessResult r = debug({"load " + path("text.bin"), "break 8", "reg r4 1", "continue", "continue"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[3], "breakpoint 0x0008 (done+1)");
    EXPECT_EQ(lines[5], "halt instruction");  // the word under the breakpoint is a HALT itself
    EXPECT_EQ(iram(), text_);
}

TEST_F(Debugging, WatchStopsAtTheInstructionThatChangedTheWord)
{
    // Loaded without the data image, so word 0 still holds the 0 of a new board. The sbbo at 3 is
    // the first instruction to change it, and the core stops at 4, the instruction after the one
    // that is named.
    const ProcessResult r = debug({"load " + path("text.bin"), "reg r1 0x77", "watch pru1-dram 0"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
        "loaded 9 words of text",
        location(0, "ldi r5, 0xbeef  (start, t.p:1: start:  ldi   r5, 0xbeef)"),
        "pru1-dram 0: 0x00000000 -> 0x00000077 by 0x0003  sbbo &r1, r2, 0, 4  (loop, t.p:5: sbbo  r1, r2, 0, 4)",
        location(4, "add r3, r3, 1  (loop+1, t.p:6: add   r3, r3, 1)"),
    }));
}

TEST_F(Debugging, WatchEndsAtTheCoresHaltAndAtItsTimeout)
{
    // The firmware does not write the shared RAM, so the watch has to end some other way. With r4
    // at 1 the program runs through to its halt; with r4 at 0 it loops until the time limit. Both
    // count as success.
    ProcessResult r = debug({"load " + path("text.bin"), "reg r4 1", "watch shared 0"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("halt instruction\n" + location(kHaltAt, "halt")), std::string::npos) << r.out;
    r = debug({"load " + path("text.bin"), "reg r4 0", "watch shared 0 --timeout 0.2"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("timeout (0.2 s)\npc 0x000"), std::string::npos) << r.out;
}

TEST_F(Debugging, MemAndSetOnEveryMemoryUpToItsLastWord)
{
    struct Last {
        std::string memory;
        uint32_t word;
        uint32_t window_offset;  // of that word, in pruss.mem
    };
    // The offset is the memory's start plus four times the word index. For shared, word 3071 is
    // 0x2FFC bytes in, and 0x10000 + 0x2FFC is 0x12FFC. The ddr row is written as a sum because
    // its region begins at 0x80000.
    const Last kLast[] = {{"pru0-dram", 2047, 0x1FFC},        {"pru1-dram", 2047, 0x3FFC},
                          {"shared", 3071, 0x12FFC},          {"pru0-iram", 2047, 0x35FFC},
                          {"pru1-iram", 2047, 0x39FFC},       {"ddr", 65535, 0x80000 + 0x3FFFC}};
    for (const Last& last : kLast) {
        SCOPED_TRACE(last.memory);
        const std::string word = std::to_string(last.word);
        // Two values from the last word but one: the run ends exactly at the end of the memory,
        // which has to be accepted.
        ProcessResult r = debug({"set " + last.memory + " " + std::to_string(last.word - 1) + " 0x11 0xcafe",
                                 "mem " + last.memory + " " + std::to_string(last.word - 1) + " 2"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(last.word - 1) + "  0x00000011\n" + word + "  0x0000cafe\n");
        // Reads the word by its offset in the board's memory, so a wrong base address shared by
        // `set` and `mem` would still show.
        EXPECT_EQ(board_.read_word(last.window_offset), 0xcafeu);
        // The two ways past the end: a run that begins on the last word and is one too long, and a
        // start one word beyond it.
        for (const std::string& command : {"mem " + last.memory + " " + word + " 2",
                                           "set " + last.memory + " " + std::to_string(last.word + 1) + " 1"}) {
            r = debug({command});
            EXPECT_EQ(r.exit_status, 1) << command;
            EXPECT_NE(r.err.find("pru-debug: " + last.memory + " holds"), std::string::npos) << r.err;
        }
    }
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> commands;
    // Without the "pru-debug: " in front and the newline at the end, which the test adds.
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class Errors : public Debugging, public ::testing::WithParamInterface<ErrorCase> {};

// Each error ends the run with status 1 before the next command (here a write of shared word 5).
TEST_P(Errors, PrintTheReasonAndStopTheCommands)
{
    // The core runs at the start of each case, which is what the "is running" messages need. Cases
    // about something else that needs a stopped core begin with their own `halt`.
    start_firmware();
    std::vector<std::string> commands = GetParam().commands;
    commands.push_back("set shared 5 0x5e7");
    const ProcessResult r = debug(commands);
    EXPECT_EQ(r.exit_status, 1);
    // Compared as a whole, so a warning or a second message would fail the case as well.
    EXPECT_EQ(r.err, "pru-debug: " + GetParam().message + "\n");
    // The word is 0 on a new board and the firmware leaves the shared RAM alone, so a nonzero
    // value could come just from the command added above.
    EXPECT_EQ(board_.read_word(pruss_test::kSharedRam + 4 * 5), 0u);
    EXPECT_EQ(iram(), text_);
}

// Several cases place a limit by going up to it and then past it. `break 2047` is accepted and
// 2048, which is 0x800, is not; `mem shared 3070 2` ends on the last word, 3071, and the same
// count from 3071 does not fit. Since an error ends the run, the message also shows that the
// command before it was accepted. Echoed input is cut at 40 characters and its control characters
// are escaped.
INSTANTIATE_TEST_SUITE_P(
    Case, Errors,
    ::testing::Values(
        ErrorCase{"break_outside_iram", {"break 2048"}, "address 0x0800 is outside IRAM (0x0000 to 0x07ff)"},
        ErrorCase{"break_at_the_last_word_then_one_past", {"break 2047", "break 2048"},
                  "address 0x0800 is outside IRAM (0x0000 to 0x07ff)"},
        ErrorCase{"unknown_label", {"break nowhere"}, "no label 'nowhere' in the listing"},
        ErrorCase{"register_of_a_running_core", {"reg r1 5"},
                  "PRU1 is running: a register is written only while it is halted"},
        ErrorCase{"regs_of_a_running_core", {"regs"}, "PRU1 is running: halt it first"},
        ErrorCase{"step_of_a_running_core", {"step"}, "PRU1 is running: halt it first"},
        ErrorCase{"iram_of_a_running_core", {"mem pru1-iram 0"}, "PRU1 is running: halt it first (its IRAM is locked)"},
        ErrorCase{"register_r32", {"halt", "reg r32 5"}, "bad register 'r32' (r0 to r31)"},
        ErrorCase{"register_r31", {"halt", "reg r31 5"}, "r31 reads the status inputs: it cannot be written"},
        ErrorCase{"bad_value", {"halt", "reg r1 0x100000000"},
                  "bad value '0x100000000' (0x-prefixed hexadecimal or decimal, 32 bits)"},
        ErrorCase{"unknown_command", {"frob"}, "unknown command 'frob' (help lists them)"},
        ErrorCase{"unknown_memory", {"mem sram 0"},
                  "no memory 'sram' (pru0-dram, pru1-dram, shared, pru0-iram, pru1-iram, ddr)"},
        ErrorCase{"memory_past_its_end", {"mem pru0-dram 2048"}, "pru0-dram holds 2048 words: word 2048 lies outside it"},
        ErrorCase{"memory_run_past_its_end", {"mem shared 3070 2", "mem shared 3071 2"},
                  "shared holds 3072 words: words 3071 to 3072 lie outside it"},
        ErrorCase{"memory_count_of_zero", {"mem shared 0 0"}, "the count must be at least 1"},
        ErrorCase{"step_count_of_zero", {"halt", "step 0"}, "the count must be at least 1"},
        ErrorCase{"disasm_count_of_zero", {"halt", "disasm 0 0"}, "the count must be at least 1"},
        ErrorCase{"delete_unknown_breakpoint", {"delete 3"}, "no breakpoint at 0x0003"},
        ErrorCase{"bad_timeout", {"continue --timeout 0"}, "bad timeout '0' (seconds, more than 0)"},
        ErrorCase{"missing_image", {"load /nonexistent/text.bin"}, "/nonexistent/text.bin: No such file or directory"},
        ErrorCase{"image_is_a_directory", {"load /"}, "/: Is a directory"},
        ErrorCase{"endless_image", {"load /dev/zero"}, "/dev/zero: not a regular file (a character device)"},
        ErrorCase{"huge_command", {std::string(100000, 'x')},
                  "unknown command '" + std::string(40, 'x') + "...' (help lists them)"},
        ErrorCase{"command_with_control_characters", {"frob\x1b[2J\tx"}, "unknown command 'frob\\x1b[2J' (help lists them)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Debugging, LabelsNeedAListing)
{
    // Built by hand because command_line() would add the listing.
    const ProcessResult r = pruss_test::run_process({PRU_DEBUG_PATH, "-e", "break loop"}, options());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "pru-debug: label 'loop' needs a listing (-l LISTING)\n");
}

// Past the program's last word the nearest label is not where the address belongs.
TEST_F(Debugging, BreakpointPastTheProgramNamesNoLabel)
{
    // 0x20 lies past the nine words of the program, so it gets no label, although done is the
    // nearest one before it; 8 is inside and becomes done+1. The last `breaks` also shows that the
    // list is in address order and not in the order of setting: 0x0008 comes before 0x0020.
    const ProcessResult r = debug({"break 0x20", "breaks", "break 8", "breaks"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"breakpoint 0x0020", "0x0020",
                                                         "breakpoint 0x0008 (done+1)", "0x0008  done+1", "0x0020"}));
}

TEST_F(Debugging, TheOtherCoreIsLeftAlone)
{
    start_firmware();
    const ProcessResult r = pruss_test::run_process({PRU_DEBUG_PATH, "-p", "0", "-e", "halt", "-e", "regs"}, options());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Called after the other core was halted, so it has to see PRU1's count change from then on.
    EXPECT_TRUE(counting());
}

// A Ctrl-C while continue waits: the core halts, the breakpoint's word is back, status 130.
TEST_F(Debugging, InterruptedContinueRestoresTheImage)
{
    start_firmware();
    // A Process and not debug(), because the test has to act while the command is still waiting.
    // The breakpoint at done is not reached while r4 is 0, so `continue` does not end by itself.
    Process debugger(command_line({"break done", "continue", "regs"}), options());
    // Without this wait the signal could arrive before the breakpoint is in IRAM, and the test
    // would not show that it is taken out again.
    ASSERT_TRUE(wait_until([&] { return board_.read_word(pruss_test::kPru1Iram + 4 * kDone) == kHalt; }, kPatience));
    debugger.send_signal(SIGINT);
    const ProcessResult r = debugger.wait();
    EXPECT_EQ(r.exit_status, 130) << r.err << " signal " << r.signal;
    EXPECT_NE(r.out.find("interrupted\npc 0x000"), std::string::npos) << r.out;
    // The `regs` queued after `continue` would print a line that begins with "r0 ", so its absence
    // shows that the interrupt ended the whole run and not just the one command.
    EXPECT_EQ(r.out.find("r0 "), std::string::npos) << "ran on after Ctrl-C";
    EXPECT_EQ(iram(), text_);
}

TEST_F(Debugging, TimeoutRestoresTheImage)
{
    start_firmware();
    // A time limit is not an error: `breaks` still runs after it and the status is 0. The loop
    // does not reach done, so the time limit is what ends the wait.
    const ProcessResult r = debug({"break done", "continue --timeout 0.3", "breaks"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("timeout (0.3 s)\npc 0x000"), std::string::npos) << r.out;
    EXPECT_EQ(iram(), text_);
}

// The simulator gone while continue waits: the core cannot be stopped (RUNSTATE stays set),
// the run fails, and the breakpoint's word is put back all the same.
TEST_F(Debugging, CoreThatWillNotStopFailsTheRunAndRestoresTheImage)
{
    start_firmware();
    Process debugger(command_line({"break done", "continue --timeout 0.5"}), options());
    // Patched and running again: the emulator has taken the resume.
    ASSERT_TRUE(wait_until([&] { return board_.read_word(pruss_test::kPru1Iram + 4 * kDone) == kHalt &&
                                        (board_.read_word(pruss_test::kPru1Control) & (1u << 15)); },
                           kPatience));
    // SIGSTOP and not SIGKILL: once the emulator is gone, pru-debug halts the core at once, as
    // HaltsACoreWhoseRunWasKilled shows, and the 5 s wait tested here would not happen.
    emulator_->send_signal(SIGSTOP);  // alive, but it takes no halt
    const ProcessResult r = debugger.wait();
    // SIGKILL also ends a stopped process, so the emulator needs no SIGCONT first. The board's
    // memory can still be read afterwards.
    emulator_->send_signal(SIGKILL);
    emulator_->wait();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("pru-debug: PRU1 did not stop within 5 s of clearing ENABLE"), std::string::npos) << r.err;
    EXPECT_EQ(iram(), text_);
}

// A core halted while asleep takes a step only once it wakes; the step says so, not that the
// run is missing.
TEST_F(Debugging, AStepOfASleepingCoreSaysItSleeps)
{
    const std::vector<uint32_t> sleeper = {0x3E000000, kHalt};  // slp 0: only a reset wakes it
    // The stream is a temporary: it is closed, and the file complete, at the end of this
    // statement, before pru-debug loads it.
    std::ofstream(path("sleep.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(sleeper.data()), 4 * sleeper.size());
    // The core has to be running to fall asleep, and halted again before it can be asked for a
    // step.
    const ProcessResult r = debug({"load " + path("sleep.bin"), "start", "halt", "step"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("\npru-debug: PRU1 is asleep (SLP) and did not wake within 5 s to take the step: an event "
                         "that WAKEUP_EN lets through wakes it (slp 1), or a reset\n"),
              std::string::npos)
        << r.err;  // after the warning that the fixture's listing is not this image's
}

// A run killed outright leaves RUNSTATE set with nothing to clear it: the debugger finds the
// run gone and halts at once instead of waiting for it.
TEST_F(Debugging, HaltsACoreWhoseRunWasKilled)
{
    start_firmware();
    emulator_->send_signal(SIGKILL);
    // Waits until the process has really ended; otherwise pru-debug might still find it and take
    // the core for one that is being executed.
    emulator_->wait();
    ASSERT_NE(board_.read_word(pruss_test::kPru1Control) & (1u << 15), 0u) << "what a killed run leaves";
    const ProcessResult r = debug({"halt", "regs"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("did not stop"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("r3"), std::string::npos) << r.out;
    // A step needs the run: said at once, with how to start it.
    const ProcessResult step = debug({"step"});
    EXPECT_EQ(step.exit_status, 1);
    EXPECT_NE(step.err.find("pru-debug: PRU1 cannot take a step: no `pruss-sim run` executes the simulated board " +
                            board_.root() + "; start one (`pruss-sim run " + board_.root() + " &`)"),
              std::string::npos)
        << step.err;
    // The refused step must not leave ENABLE set, or the core would begin to run as soon as an
    // emulator is started again.
    EXPECT_EQ(board_.read_word(pruss_test::kPru1Control) & (1u << 1), 0u) << "the core stays halted";
}

TEST_F(Debugging, HelpTouchesNothing)
{
    for (const char* option : {"--help", "-h"}) {
        ProcessOptions o = options();
        // Turns on the trace that board_.trace() returns. It is still empty after both forms of
        // the option, so printing the help did not touch the board.
        o.env.push_back("PRUSS_SIM_TRACE=" + board_.trace_path());
        const ProcessResult r = pruss_test::run_process({PRU_DEBUG_PATH, option}, o);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out.rfind("usage: pru-debug [-p 0|1] [-l LISTING] [-e COMMAND]...\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("watch MEMORY WORD"), std::string::npos);
        EXPECT_TRUE(r.err.empty());
    }
    EXPECT_TRUE(board_.trace().empty());
}

TEST_F(Debugging, UsageErrorsExitWithStatus2)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-p", "2"}, {"-x"}, {"-e"}, {"-l", "/nonexistent.lst"}}) {
        std::vector<std::string> argv{PRU_DEBUG_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = pruss_test::run_process(argv, options());
        // A malformed command line gives 2. A listing that cannot be read is a failure of the run,
        // not of the usage, and gives 1.
        EXPECT_EQ(r.exit_status, args[0] == "-l" ? 1 : 2) << args[0];
        EXPECT_EQ(r.err.rfind("pru-debug: ", 0), 0u) << r.err;
    }
}

// A process with standard input and output of the test's choosing (run_process gives
// /dev/null and pipes).
class Spawned {
public:
    // The descriptors are duplicated into the child and stay open in the caller, who closes its
    // own copies after this returns. `env` holds NAME=value entries that take precedence over the
    // test's own environment.
    Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err)
    {
        std::vector<std::string> words;
        // The variable holds a command, split at white space and put in front of argv, so that a
        // program built for another machine is started through its emulator.
        if (const char* emulator = std::getenv("PRUSS_TEST_EMULATOR")) {
            std::istringstream split(emulator);
            for (std::string word; split >> word;)
                words.push_back(word);
        }
        words.insert(words.end(), argv.begin(), argv.end());
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // The '=' is kept as part of the name so that whole names are compared: an entry
            // "FOO=1" is replaced by another "FOO=" but not by "FOOBAR=2".
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const std::string& mine : env)
                replaced |= mine.rfind(name, 0) == 0;
            if (!replaced)
                environment.push_back(entry);
        }
        // These point into the strings of `words` and `environment`, so neither vector may change
        // until the spawn is done. Both arrays end in a null pointer, as exec requires.
        std::vector<char*> args, envs;
        for (std::string& w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        for (std::string& e : environment)
            envs.push_back(e.data());
        envs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        // Looks the program up in PATH when its name has no slash. A failed spawn leaves pid_ at
        // -1, which the destructor takes to mean that there is nothing to end.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envs.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // When a failed ASSERT leaves a test early, this ends the child and collects it, so that it
    // does not go on working on the board. After a successful wait_status() there is nothing left
    // to do.
    ~Spawned()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Polls with WNOHANG to put a limit on the wait, where a blocking waitpid could hang the test.
    // After kPatience it returns -1, for which WIFEXITED is false, so the callers' assertions
    // fail.
    int wait_status()
    {
        int status = -1;
        if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kPatience))
            return -1;
        // From here on the system may give the pid to another process, so the destructor must not
        // send a signal to it.
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// pru-debug reading its commands from `input`, its output in the files "out" and "err" of the
// board's directory; the wait status.
int debug_from(const SimBoard& board, const std::string& input)
{
    const int in = open(input.c_str(), O_RDONLY);
    // O_TRUNC matters when a test calls this more than once: the output of an earlier run must not
    // show up in the next comparison.
    const int out = open((board.root() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((board.root() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawned debugger({PRU_DEBUG_PATH}, board.env(), in, out, err);
    // The child has its own copies by now, as the constructor has already spawned it.
    close(in);
    close(out);
    close(err);
    return debugger.wait_status();
}

// Commands from standard input: an error does not end the session, it fails its status.
TEST_F(Debugging, CommandsFromStandardInput)
{
    start_firmware();
    {
        std::ofstream commands(path("commands"));
        // An unknown command, an empty line that is passed over without a message, and a write
        // after `quit` that must not take place. The two lines on standard output come from `halt`
        // and `mem`.
        commands << "halt\nfrob\n\nmem pru1-dram 2\nquit\nset shared 5 1\n";
    }
    const int status = debug_from(board_, path("commands"));
    ASSERT_TRUE(WIFEXITED(status));
    // The session goes on after the bad command and is ended by `quit`, yet the status still
    // records that something failed.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(file_text(path("err")), "pru-debug: unknown command 'frob' (help lists them)\n");
    const std::vector<std::string> lines = lines_of(file_text(path("out")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "2  0xda7a0003");
    EXPECT_EQ(board_.read_word(pruss_test::kSharedRam + 4 * 5), 0u);  // after quit
}

// Ctrl-C ends a continue read from standard input and the session goes on; at the wait for
// the next line it ends the session. The image is intact at each step.
TEST_F(Debugging, InterruptsWithCommandsFromStandardInput)
{
    start_firmware();
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // On Linux a FIFO opened for both reading and writing does not block in open(). The same
    // descriptor also serves as the child's standard input below.
    const int writer = open(fifo.c_str(), O_RDWR);  // keeps the reader from seeing an end
    ASSERT_GE(writer, 0);
    const int out = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawned debugger({PRU_DEBUG_PATH, "-l", path("t.lst")}, board_.env(), writer, out, err);
    close(out);
    close(err);
    const char commands[] = "break done\ncontinue\n";
    // The size less one leaves out the terminating NUL, which would otherwise reach the debugger
    // as part of the next line.
    ASSERT_EQ(write(writer, commands, sizeof commands - 1), static_cast<ssize_t>(sizeof commands - 1));
    ASSERT_TRUE(wait_until([&] { return board_.read_word(pruss_test::kPru1Iram + 4 * kDone) == kHalt; }, kPatience));
    kill(debugger.pid(), SIGINT);
    // The report shows that the first Ctrl-C has been dealt with. The image is compared after
    // that, and not while the words are still being put back.
    ASSERT_TRUE(wait_until([&] { return file_text(path("out")).find("interrupted\npc ") != std::string::npos; },
                           kPatience)) << file_text(path("out")) << file_text(path("err"));
    EXPECT_EQ(iram(), text_);
    // The answer to this command shows two things: the session is still reading, and the
    // breakpoint is still in its list although its HALT has been taken out of IRAM.
    const char more[] = "breaks\n";
    ASSERT_EQ(write(writer, more, sizeof more - 1), static_cast<ssize_t>(sizeof more - 1));
    ASSERT_TRUE(wait_until([&] { return file_text(path("out")).find("0x0007  done\n") != std::string::npos; },
                           kPatience)) << file_text(path("out"));
    // With no command left to carry out, the same signal now ends the session, with status 130.
    kill(debugger.pid(), SIGINT);
    const int status = debugger.wait_status();
    close(writer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(iram(), text_);
}

TEST_F(Debugging, LostStandardOutputFailsTheRun)
{
    start_firmware();
    const int in = open("/dev/null", O_RDONLY);
    // On Linux a write to /dev/full fails with ENOSPC, the error that the message below has to
    // name.
    const int full = open("/dev/full", O_WRONLY);
    const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawned debugger(command_line({"halt", "regs", "break done", "continue --timeout 0.2"}), board_.env(), in, full,
                     err);
    close(in);
    close(full);
    close(err);
    const int status = debugger.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(file_text(path("err")).find("pru-debug: standard output: No space left on device"), std::string::npos)
        << file_text(path("err"));
    // Losing the output must not stop the debugger from cleaning up: no breakpoint may be left in
    // the program.
    EXPECT_EQ(iram(), text_);
}

// What the breakpoint commands and the one-letter forms say, piped.
struct SayCase {
    const char* name;
    std::vector<std::string> commands;
    // What the commands print after the two lines of the `load` that the test puts in front of
    // them.
    std::vector<std::string> said;
};

void PrintTo(const SayCase& c, std::ostream* out) { *out << c.name; }

class Says : public Debugging, public ::testing::WithParamInterface<SayCase> {};

TEST_P(Says, WhatWasDone)
{
    // A load without a start leaves the core halted at address 0, so the steps in the cases have
    // fixed places to stop at.
    std::vector<std::string> commands{"load " + path("text.bin")};
    commands.insert(commands.end(), GetParam().commands.begin(), GetParam().commands.end());
    const ProcessResult r = debug(commands);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    lines.erase(lines.begin(), lines.begin() + 2);  // what load said
    EXPECT_EQ(lines, GetParam().said);
    EXPECT_EQ(iram(), text_);
}

// After the load the pc is 0, so `s` and `n` stop at 1 and 2, and `s 2` goes on to 4 and prints
// that stop alone. In the last case r4 is 1, so the first pass falls through to done, and the
// breakpoint line appears twice: once when it is set and once when it is hit. `delete` without an
// address removes all the breakpoints and prints how many.
INSTANTIATE_TEST_SUITE_P(
    Commands, Says,
    ::testing::Values(
        SayCase{"breaks_with_none", {"breaks"}, {"no breakpoints"}},
        SayCase{"delete_with_none", {"delete"}, {"no breakpoints to delete"}},
        SayCase{"delete_one", {"break done", "delete done", "breaks"},
                {"breakpoint 0x0007 (done)", "deleted breakpoint 0x0007 (done)", "no breakpoints"}},
        SayCase{"delete_all", {"break done", "break 0x20", "delete", "breaks"},
                {"breakpoint 0x0007 (done)", "breakpoint 0x0020", "deleted 2 breakpoints", "no breakpoints"}},
        SayCase{"step_aliases", {"s", "n", "s 2"},
                {location(1, "ldi r2, 0  (start+1, t.p:2: ldi   r2, 0)"),
                 location(2, "ldi r3, 0  (start+2, t.p:3: ldi   r3, 0)"),
                 location(4, "add r3, r3, 1  (loop+1, t.p:6: add   r3, r3, 1)")}},
        SayCase{"break_and_continue_aliases", {"b done", "reg r4 1", "c"},
                {"breakpoint 0x0007 (done)", "breakpoint 0x0007 (done)",
                 location(7, "ldi r6, 1  (done, t.p:10: ldi   r6, 1)")}}),
    [](const auto& info) { return std::string(info.param.name); });

// At a terminal: registers four a line (the same values as piped), continue says that it runs
// and how to stop it, and the end says the core stays halted.
TEST_F(Debugging, AtATerminalTheOutputIsForAPerson)
{
    start_firmware();
    // The core stays halted after this, so the registers that the second process shows at the
    // terminal have to be the same ones.
    const ProcessResult piped = debug({"halt", "regs"});
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    const std::vector<std::string> piped_lines = lines_of(piped.out);
    ASSERT_EQ(piped_lines.size(), 1u + 33u) << piped.out;

    int master = -1, slave = -1;
    // The child gets the slave side as its standard output and so sees a terminal; the test reads
    // from the master side what would appear on the screen.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawned debugger(command_line({"regs", "break done", "continue --timeout 0.2"}), board_.env(), in, slave, err);
    close(in);
    // As long as a copy of the slave were open here, the read loop below would not come to an end
    // when the child exits.
    close(slave);
    close(err);
    std::string shown;
    char buffer[4096];
    // Reading comes before waiting for the exit: a child that fills the terminal's buffer blocks
    // until somebody reads it.
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)  // EIO once it has ended
        shown.append(buffer, static_cast<size_t>(got));
    close(master);
    const int status = debugger.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << file_text(path("err"));
    // The terminal turns each "\n" of the output into "\r\n".
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    const std::vector<std::string> lines = lines_of(shown);
    // Eight rows of registers and the pc, then the breakpoint, the notice that the core runs, the
    // time limit, the place of the stop and the closing line. The place, lines[12], depends on
    // timing and is not compared.
    ASSERT_EQ(lines.size(), 9u + 5u) << shown;
    for (unsigned row = 0; row < 8; ++row) {
        std::string expected;
        for (unsigned n = 4 * row; n < 4 * row + 4; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "r%-2u ", n);
            // The value is taken from the piped line by searching for "0x". The name is padded to
            // two digits, so "r0  " and "r10 " are equally wide, and four spaces separate the
            // columns except after the last.
            expected += name + piped_lines[1 + n].substr(piped_lines[1 + n].find("0x")) + (n % 4 == 3 ? "" : "    ");
        }
        EXPECT_EQ(lines[row], expected);
    }
    EXPECT_EQ(lines[8], piped_lines[33]);  // pc
    EXPECT_EQ(lines[9], "breakpoint 0x0007 (done)");
    EXPECT_EQ(lines[10], "running for up to 0.2 s; Ctrl-C stops it");
    EXPECT_EQ(lines[11], "timeout (0.2 s)");
    EXPECT_EQ(lines[13], "PRU1 stays halted; `pru-debug -p 1 -e resume` lets it run on");
    EXPECT_EQ(iram(), text_);
}

// A core that ran off the end of IRAM is exactly one to look at: halt, regs and disasm say
// where it stopped.
TEST_F(Debugging, CoreStoppedPastTheEndOfIramCanBeInspected)
{
    start_firmware();
    ASSERT_EQ(debug({"halt", "start 0x7fe"}).exit_status, 0);  // two zero words, then the end
    // Nobody halts the core here: RUNSTATE clears by itself once the core has run past word 0x7ff.
    ASSERT_TRUE(wait_until([&] { return !(board_.read_word(pruss_test::kPru1Control) & (1u << 15)); }, kPatience));
    const ProcessResult r = debug({"halt", "regs", "disasm"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // One line from halt, 33 from regs and five from disasm: the last four words of IRAM, 0x07fc
    // to 0x07ff, and the arrow at 0x0800, where there is no word to show.
    ASSERT_EQ(lines.size(), 1u + 33u + 5u) << r.out;
    EXPECT_EQ(lines[0], "pc 0x0800  (past the end of IRAM)");
    EXPECT_EQ(lines[33], "pc  0x0800");
    EXPECT_EQ(lines[34], "    0x07fc  add r0.b0, r0.b0, r0.b0");
    EXPECT_EQ(lines[38], "=>  0x0800  (past the end of IRAM)");
}

// A listing of other words than IRAM holds: said once, naming the first address that differs.
TEST_F(Debugging, ListingOfAnotherImageIsReportedOnce)
{
    start_firmware();
    std::string listing = file_text(path("t.lst"));
    char word[16];
    std::snprintf(word, sizeof word, "\t%08x\t", text_[kLoop]);
    // The tabs on both sides keep the match to the column of the words.
    const size_t at = listing.find(word);
    ASSERT_NE(at, std::string::npos);
    // Replaces the eight digits after the leading tab, so the rows keep their layout and just the
    // value at address 3 is wrong.
    listing.replace(at + 1, 8, "12345678");
    std::ofstream(path("t.lst")) << listing;
    // Three commands that show places in the program, in one process. Standard error is compared
    // as a whole, so a second warning would fail the test.
    const ProcessResult r = debug({"halt", "disasm 0 4", "step"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "pru-debug: warning: the listing does not match PRU1's IRAM: at 0x0003 it has 0x12345678, IRAM "
                  "0x%08x; its source lines and labels may be wrong\n",
                  text_[kLoop]);
    EXPECT_EQ(r.err, expected);
}

// Standard input that is not commands: a line without end (no newline ever) and a NUL inside one.
TEST_F(Debugging, InputThatIsNotCommandsEndsOrIsShownEscaped)
{
    start_firmware();
    {
        std::ofstream commands(path("nul"), std::ios::binary);
        // The length is given because a plain literal would end at the NUL: 2 + 1 + 2 characters
        // and a newline, then "halt" and a newline, make 11.
        commands << std::string("fr\0ob\nhalt\n", 11);
    }
    struct Case {
        std::string input, err;
    };
    // /dev/zero supplies bytes without end and without a newline, so the limit on the length of a
    // line is what ends that session. In the other file the NUL is part of the command's name, and
    // the line is reported with it escaped.
    for (const Case& c : std::vector<Case>{
             {"/dev/zero", "pru-debug: standard input: a line longer than 4096 bytes, not a command\n"},
             {path("nul"), "pru-debug: unknown command 'fr\\0ob' (help lists them)\n"}}) {
        const int status = debug_from(board_, c.input);
        ASSERT_TRUE(WIFEXITED(status)) << c.input;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(file_text(path("err")), c.err);
    }
}

// A signal that would end pru-debug while continue runs the core with its breakpoints: the
// caught ones end it through the way that puts the words back; after SIGKILL, which nothing
// catches, the next pru-debug on the core finds the words it left and puts them back.
class EndingSignals : public Debugging, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignals, LeaveNoBreakpointInIram)
{
    const int signal = GetParam();
    start_firmware();
    Process debugger(command_line({"break done", "continue", "regs"}), options());
    // Here too the signal must find the breakpoint in IRAM, above all for SIGKILL: otherwise there
    // would be nothing for the next process to put back.
    ASSERT_TRUE(wait_until([&] { return board_.read_word(pruss_test::kPru1Iram + 4 * kDone) == kHalt; }, kPatience));
    debugger.send_signal(signal);
    const ProcessResult r = debugger.wait();
    // The signals that can be caught end the run just as Ctrl-C does, with 130, and not with the
    // signal's own default action.
    if (signal != SIGKILL) {
        EXPECT_EQ(r.exit_status, 130) << r.err << " signal " << r.signal;
        EXPECT_EQ(r.out.find("r0 "), std::string::npos) << "ran on after the signal";
        EXPECT_EQ(iram(), text_);
        return;
    }
    ASSERT_EQ(r.signal, SIGKILL);
    // Makes sure that the HALT really was left behind; without it, the repair checked below would
    // prove nothing.
    ASSERT_NE(iram(), text_);
    const ProcessResult next = debug({"halt"});
    EXPECT_EQ(next.exit_status, 0);
    char said[200];
    std::snprintf(said, sizeof said,
                  "pru-debug: put back the word at 0x%04x (0x%08x) that a killed pru-debug left as a breakpoint\n",
                  kDone, text_[kDone]);
    EXPECT_NE(next.err.find(said), std::string::npos) << next.err;
    EXPECT_EQ(iram(), text_);
    // Once only: the record is gone with the words.
    EXPECT_EQ(debug({"halt"}).err, "");
}

INSTANTIATE_TEST_SUITE_P(Signal, EndingSignals, ::testing::Values(SIGUSR1, SIGALRM, SIGQUIT, SIGPWR, SIGRTMIN, SIGKILL),
                         [](const auto& info) {
                             // Returns null for a signal without an abbreviation, such as the
                             // real-time one in this list, and a std::string must not be made from
                             // a null pointer.
                             const char* name = sigabbrev_np(info.param);
                             return std::string(name ? name : "RTMIN");
                         });

}  // namespace
