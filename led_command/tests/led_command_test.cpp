// SPDX-License-Identifier: MIT
// led-command run as a process against a fresh simulated board per test.
#include "process.h"
#include "sim_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pruss_test::BoardOptions;
using pruss_test::c_strings;
using pruss_test::command_words;
using pruss_test::Process;
using pruss_test::ProcessOptions;
using pruss_test::ProcessResult;
using pruss_test::SimBoard;
using pruss_test::Variant;

// Runs the command in a child process and judges it by its exit status, its output and the words
// it leaves in the simulated PRU window. The memory tests seed the words around the block, copy
// the window, run the command and compare, in that order, since a seed written after the copy
// would count as a change. Other tests read the library trace or the records of a preloaded shim
// to check the order of calls and stores. The last group spawns the command directly, because it
// needs a standard output that refuses writes.
constexpr uint32_t kBlock = pruss_test::kSharedRam + 1840 * 4;  // window offset of word 1840
constexpr uint32_t kCommand = kBlock;
// Length in bytes of the controller area that a run may change, used for both board layouts below.
constexpr uint32_t kIntcSize = 0x2000;
constexpr uint32_t kAm18xxIntc = 0x4000;

// Puts the program path in front as argv[0], so `args` holds just what a user would type. The
// extra variables go after the board's own.
ProcessResult run_led_command(const SimBoard& board, const std::vector<std::string>& args,
                              std::vector<std::string> extra_env = {}) {
    std::vector<std::string> argv{LED_COMMAND_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = board.env();
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    return pruss_test::run_process(argv, options);
}

// Marks the block and the words around it, so that a store of 0 or a store one word off
// shows as a change.
void seed_block_neighbourhood(SimBoard& board) {
    // Covers twelve words: four before the block, the four of the block and four after it. Each
    // seed carries its own offset in the low bits, so a failure message shows where a displaced
    // value came from.
    for (uint32_t offset = kBlock - 16; offset < kBlock + 32; offset += 4)
        board.write_word(offset, 0xA5000000u | offset);
}

// Half-open, so {kBlock, kBlock + 16} covers exactly the four words of the block.
struct Range {
    uint32_t begin, end;  // byte offsets in the window, end excluded
};

// Lists the words that differ outside the ranges that the run may change.
std::string unexpected_changes(const std::vector<uint32_t>& before,
                               const std::vector<uint32_t>& after,
                               const std::vector<Range>& allowed) {
    std::ostringstream out;
    // Checked first because the loop below indexes `after` by the length of `before`. An empty
    // result means that nothing unexpected changed, so each way of failing has to return some
    // text.
    if (before.size() != after.size()) return "window size changed";
    int shown = 0;
    // Stops after eight differences to keep the failure message readable when a large part of the
    // window has changed.
    for (size_t i = 0; i < before.size() && shown < 8; ++i) {
        const uint32_t offset = static_cast<uint32_t>(i * 4);
        // With an empty list any_of is false for every word, so the whole window must then be
        // unchanged.
        const bool may_change = std::any_of(allowed.begin(), allowed.end(), [&](const Range& r) {
            return offset >= r.begin && offset < r.end;
        });
        if (!may_change && before[i] != after[i]) {
            out << std::hex << "0x" << offset << ": 0x" << before[i] << " -> 0x" << after[i]
                << "\n";
            ++shown;
        }
    }
    return out.str();
}

// Reads the controller registers after the command has exited, so it checks what the run leaves
// behind, not just that the set-up call was made. The enable value 0x007E0000 has bits 17 to 22
// set, one for each of six system events.
void expect_standard_intc_setup(const SimBoard& board) {
    using pruss_test::kIntc;
    EXPECT_EQ(board.read_word(kIntc + 0x410), 0x02000100u) << "CMR4";
    EXPECT_EQ(board.read_word(kIntc + 0x414), 0x00010003u) << "CMR5";
    EXPECT_EQ(board.read_word(kIntc + 0x800), 0x03020100u) << "HMR0";
    EXPECT_EQ(board.read_word(kIntc + 0x300), 0x007E0000u) << "system event enables";
    EXPECT_EQ(board.read_word(kIntc + 0x1500), 0xFu) << "HIER";
    EXPECT_EQ(board.read_word(kIntc + 0x010), 1u) << "GER";
}

// One command line with the exact standard output and the three parameter words it must give. The
// command word is 4 in every case, so it has no field here.
struct BlockCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    uint32_t animation;
    // Holds the raw bits of the signed time: -1 on the command line is expected as 0xFFFFFFFF.
    uint32_t time;
    uint32_t colour;
};

std::ostream& operator<<(std::ostream& os, const BlockCase& c) { return os << c.name; }

class LedCommandBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(LedCommandBlock, WritesTheBlockAndNothingElse) {
    const BlockCase& c = GetParam();
    SimBoard board;
    seed_block_neighbourhood(board);
    // Taken after seeding and before the run, so the comparison sees just what the command
    // changed.
    const std::vector<uint32_t> before = board.window();

    const ProcessResult r = run_led_command(board, c.args);

    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The words come in address order: command, animation, time, colour. This is not the order in
    // which they are stored, which StoresTheCommandWordLast checks.
    EXPECT_EQ(board.read_words(kBlock, 4),
              (std::vector<uint32_t>{4, c.animation, c.time, c.colour}));
    expect_standard_intc_setup(board);
    // The block and the controller may change because their contents are checked above; any other
    // changed word is a stray store.
    EXPECT_EQ(unexpected_changes(before, board.window(),
                                 {{kBlock, kBlock + 16}, {pruss_test::kIntc,
                                                          pruss_test::kIntc + kIntcSize}}),
              "");
}

// The default 33 is 0x21, placed in the red, green and blue bytes; the lowest byte stays 0.
constexpr uint32_t kDefaultColour = 0x21212100;

// The spill cases follow from colour_word. Green -1 becomes 0xFFFF0000 after its shift, which
// covers the red byte whatever red is, and with blue 33 gives 0xFFFF2100. Blue 256 shifts to
// 0x00010000 and lands in green, while red 256 shifts out of the word and leaves 0. In "-r -g 5"
// the text "-g" is consumed as the value of red; it has no digit, so red stays 33 and "5" is then
// reported as unknown.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LedCommandBlock,
    ::testing::Values(
        BlockCase{"NoArguments", {}, "", 3, 10000, kDefaultColour},
        BlockCase{"MixedForms", {"--red", "255", "-g", "0", "blue", "0", "-a", "flash"}, "", 5,
                  10000, 0xFF000000},
        BlockCase{"EveryFormOfEveryOption",
                  {"r", "1", "green", "2", "-b", "3", "--time", "4", "animation", "raw"}, "", 1,
                  4, 0x01020300},
        BlockCase{"ShortFormsWithoutDash", {"g", "5", "b", "6", "t", "7", "a", "fade"}, "", 2, 7,
                  0x21050600},
        BlockCase{"LaterOptionOverrides", {"-r", "1", "--red", "2"}, "", 3, 10000, 0x02212100},
        BlockCase{"LaterAnimationOverrides", {"-a", "pulse", "--animation", "spin"}, "", 3, 10000,
                  kDefaultColour},
        BlockCase{"UnknownOptionAndItsValue", {"--colour", "5"},
                  "Unkown argument: --colour\nUnkown argument: 5\n", 3, 10000, kDefaultColour},
        BlockCase{"SingleDashWord", {"-red", "7"}, "Unkown argument: -red\nUnkown argument: 7\n",
                  3, 10000, kDefaultColour},
        BlockCase{"DoubleDashLetter", {"--r", "7"}, "Unkown argument: --r\nUnkown argument: 7\n",
                  3, 10000, kDefaultColour},
        BlockCase{"OptionNamesAreCaseSensitive", {"--RED", "7"},
                  "Unkown argument: --RED\nUnkown argument: 7\n", 3, 10000, kDefaultColour},
        BlockCase{"EmptyArgument", {""}, "Unkown argument: \n", 3, 10000, kDefaultColour},
        BlockCase{"UnknownArgumentsBetweenOptions", {"x", "-t", "9", "y"},
                  "Unkown argument: x\nUnkown argument: y\n", 3, 9, kDefaultColour},
        BlockCase{"AnimationNamesAreCaseSensitive", {"--animation", "Pulse"}, "", 3, 10000,
                  kDefaultColour},
        BlockCase{"UnknownAnimationKeepsTheCode", {"-a", "flash", "-a", "blink"}, "", 5, 10000,
                  kDefaultColour},
        BlockCase{"HexValueStopsAtTheX", {"--time", "0x10"}, "", 3, 0, kDefaultColour},
        BlockCase{"TrailingLettersIgnored", {"-t", "12abc"}, "", 3, 12, kDefaultColour},
        BlockCase{"LeadingBlanksSkipped", {"-t", " \t15"}, "", 3, 15, kDefaultColour},
        BlockCase{"ValueWithoutDigitsKeepsTheParameter", {"-t", "abc"}, "", 3, 10000,
                  kDefaultColour},
        BlockCase{"NegativeGreenSetsEveryHighBit", {"--green", "-1"}, "", 3, 10000, 0xFFFF2100},
        BlockCase{"NegativeGreenWhateverRed", {"-r", "0", "--green", "-1"}, "", 3, 10000,
                  0xFFFF2100},
        BlockCase{"BlueSpillsIntoGreen", {"-g", "0", "-b", "256"}, "", 3, 10000, 0x21010000},
        BlockCase{"RedSpillsOffTheTop", {"-r", "256"}, "", 3, 10000, 0x00212100},
        BlockCase{"NegativeTime", {"-t", "-1"}, "", 3, 0xFFFFFFFF, kDefaultColour},
        BlockCase{"OptionTakenAsValue", {"-r", "-g", "5"}, "Unkown argument: 5\n", 3, 10000,
                  kDefaultColour},
        BlockCase{"OptionTakenAsAnimationName", {"-a", "-r", "5"}, "Unkown argument: 5\n", 3,
                  10000, kDefaultColour},
        BlockCase{"MissingAnimationName", {"-r", "1", "-a"}, "Missing value for argument: -a\n",
                  3, 10000, 0x01212100},
        BlockCase{"MissingNumber", {"-a", "raw", "time"}, "Missing value for argument: time\n", 1,
                  10000, kDefaultColour},
        BlockCase{"TimeSaturatesHigh", {"--time", "2147483648"}, "", 3, 0x7FFFFFFF,
                  kDefaultColour},
        BlockCase{"TimeSaturatesLow", {"--time", "-99999999999"}, "", 3, 0x80000000,
                  kDefaultColour},
        BlockCase{"RedSaturates", {"-r", "99999999999"}, "", 3, 10000, 0xFF212100}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A board on which opening PRU access must fail, with the name its test gets.
struct UnopenableBoard {
    const char* name;
    BoardOptions options;
};

std::ostream& operator<<(std::ostream& os, const UnopenableBoard& b) { return os << b.name; }

// This and the next two functions each change a single option and keep the other defaults, so each
// failure to open has one cause.
BoardOptions board_without_devices() {
    BoardOptions options;
    options.with_devices = false;
    return options;
}

BoardOptions board_without_maps() {
    BoardOptions options;
    options.with_maps = false;
    return options;
}

BoardOptions board_of_unknown_variant() {
    BoardOptions options;
    options.variant = Variant::unknown;
    return options;
}

class LedCommandUnopenable : public ::testing::TestWithParam<UnopenableBoard> {};

// The arguments would print a line each if they were read.
TEST_P(LedCommandUnopenable, FailsBeforeReadingArgumentsAndTouchesNothing) {
    SimBoard board(GetParam().options);
    seed_block_neighbourhood(board);
    const std::vector<uint32_t> before = board.window();

    const ProcessResult r = run_led_command(board, {"--colour", "-a"});

    // main returns -1, and the parent sees just the low eight bits of it, which are 255.
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "prussdrv_open open failed\n");
    EXPECT_EQ(r.err, "led-command: run pruss-check to see why\n");
    // No range is allowed, not even the controller, because pru_access_open gives up before it
    // programs the controller.
    EXPECT_EQ(unexpected_changes(before, board.window(), {}), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, LedCommandUnopenable,
                         ::testing::Values(UnopenableBoard{"NoDevice", board_without_devices()},
                                           UnopenableBoard{"NoMapFiles", board_without_maps()},
                                           UnopenableBoard{"UnknownProcessor",
                                                           board_of_unknown_variant()}),
                         [](const ::testing::TestParamInfo<UnopenableBoard>& info) {
                             return std::string(info.param.name);
                         });

// Here opening succeeds and the controller is set up, but the first mapping of the shared RAM
// fails. The && chain in post_led_command then stops, so no word is stored and the seeds must
// survive.
TEST(LedCommand, WithoutSharedRamWritesNothing) {
    BoardOptions options;
    options.variant = Variant::am18xx;
    SimBoard board(options);
    seed_block_neighbourhood(board);
    const std::vector<uint32_t> before = board.window();

    const ProcessResult r = run_led_command(board, {"-r", "1"});

    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "PRU shared data RAM is not available on this processor (AM33XX only)\n");
    // The controller set-up is the one permitted change, and on this variant it lies at 0x4000 to
    // 0x6000.
    EXPECT_EQ(unexpected_changes(before, board.window(), {{kAm18xxIntc, kAm18xxIntc + kIntcSize}}),
              "");
}

TEST(LedCommand, SecondRunOverwritesTheWholeBlock) {
    SimBoard board;
    ASSERT_EQ(run_led_command(board, {"-r", "1", "-g", "2", "-b", "3", "-t", "4", "-a", "raw"})
                  .exit_status,
              0);
    // Both runs store 4 here, so without this reset the check below could pass on the command word
    // left by the first run.
    board.write_word(kCommand, 0);  // as a firmware that consumes the command would

    // With no arguments each parameter takes its default, which differs from what the first run
    // stored: 3 for 1, 10000 for 4 and 0x21212100 for 0x01020300. A word that was not rewritten
    // would therefore show.
    ASSERT_EQ(run_led_command(board, {}).exit_status, 0);

    EXPECT_EQ(board.read_words(kBlock, 4), (std::vector<uint32_t>{4, 3, 10000, kDefaultColour}));
}

// The library calls in order: the controller is set up before any memory is mapped, PRU1's
// CONTROL is read (it is not running: no wait), the shared RAM is mapped again for each of the
// four words, and the teardown comes last.
TEST(LedCommand, CallsTheLibraryInOrder) {
    SimBoard board;
    const ProcessResult r =
        run_led_command(board, {"-a", "pulse"}, {"PRUSS_SIM_TRACE=" + board.trace_path()});
    ASSERT_EQ(r.exit_status, 0);

    std::vector<std::string> calls;  // the trace less the library's own register accesses
    for (const std::string& line : board.trace()) {
        if (line.rfind("R ", 0) != 0 && line.rfind("W ", 0) != 0) calls.push_back(line);
    }
    const std::vector<std::string> expected{
        "init",         "open 2",       "pruintc_init", "pru_read_reg 1 0x0", "map_prumem 4",
        "map_prumem 4", "map_prumem 4", "map_prumem 4", "exit"};
    EXPECT_EQ(calls, expected);
}

// The firmware acts on the command word, so it must be stored last, after the other three in
// their order. The preloaded shim records the block at each mapping of the shared RAM (the
// tool maps it afresh before each store) and at the close.
TEST(LedCommand, StoresTheCommandWordLast) {
    SimBoard board;
    // Gives the four words different seeds, so a record shows which of them are still unwritten.
    for (uint32_t i = 0; i < 4; ++i) board.write_word(kBlock + 4 * i, 0xA5A5A500u + i);
    // The shim appends to this file, so it lives under the root of this test's own board.
    const std::string record = board.root() + "/block-record";
    // Keeps the caller's sanitizer options and adds to them, since the variable handed to the
    // child holds one complete list.
    std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The shim comes before the sanitizer runtime in the library list.
    asan_options += ":verify_asan_link_order=0";

    const ProcessResult r = run_led_command(
        board, {"-r", "1", "-g", "2", "-b", "3", "-t", "7", "-a", "raw"},
        {"LD_PRELOAD=" LED_BLOCK_SNAPSHOT_SHIM, "LED_BLOCK_RECORD=" + record,
         "ASAN_OPTIONS=" + asan_options});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The shim writes its record before it passes the call on, so each line shows the block as the
    // previous store left it. At the first mapping it has no block address yet and writes nothing,
    // which is why four stores give three "map" lines and one "exit" line.
    const std::vector<std::string> expected{
        "map a5a5a500 00000001 a5a5a502 a5a5a503",  // animation
        "map a5a5a500 00000001 00000007 a5a5a503",  // then time
        "map a5a5a500 00000001 00000007 01020300",  // then colour
        "exit 00000004 00000001 00000007 01020300",  // command last, before the close
    };
    EXPECT_EQ(lines, expected);
}

// Standard output that cannot take the messages: a pipe whose reader has gone, or a full disk.
// run_process always captures through a live pipe, so the program is spawned here with its
// output on `output_fd` and its standard error in `err`. Returns the wait status.
int wait_status_with_output_on(int output_fd, const SimBoard& board, const std::vector<std::string>& args,
                               std::string& err) {
    std::vector<std::string> words = command_words({LED_COMMAND_PATH});
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(words);

    std::vector<std::string> entries = board.env();
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("PRUSS_SIM_ROOT=", 0) != 0 && entry.rfind("LD_LIBRARY_PATH=", 0) != 0)
            entries.push_back(entry);
    }
    std::vector<char*> envp = c_strings(entries);

    std::FILE* err_file = std::tmpfile();
    if (!err_file) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(err_file), STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) status = -1;
    std::rewind(err_file);
    err.clear();
    for (int c; (c = std::fgetc(err_file)) != EOF;) err += static_cast<char>(c);
    std::fclose(err_file);
    return status;
}

// The two differ in how a write fails: a pipe without a reader raises SIGPIPE, which kills a
// program that does not ignore it, while a full disk just returns an error.
enum class LostOutput { closed_pipe, full_disk };

class LedCommandLostOutput : public ::testing::TestWithParam<LostOutput> {};

// Enough unknown arguments to fill any pipe buffer several times over: the command used to die
// of SIGPIPE in the middle of them, before it had posted anything.
TEST_P(LedCommandLostOutput, PostsTheCommandAndFails) {
    SimBoard board;
    std::vector<std::string> args(20000, "x");
    args.insert(args.end(), {"-r", "1", "-a", "raw"});

    int status = -1;
    std::string err;
    if (GetParam() == LostOutput::closed_pipe) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        status = wait_status_with_output_on(ends[1], board, args, err);
        close(ends[1]);
    } else {
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        status = wait_status_with_output_on(full, board, args, err);
        close(full);
    }

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(board.read_words(kBlock, 4), (std::vector<uint32_t>{4, 1, 10000, 0x01212100}));
    // A failure says why, and that the command went out all the same.
    const std::string reason = GetParam() == LostOutput::closed_pipe ? "Broken pipe" : "No space left on device";
    EXPECT_EQ(err, "led-command: cannot write to standard output: " + reason + "; the command was posted\n");
}

INSTANTIATE_TEST_SUITE_P(Output, LedCommandLostOutput,
                         ::testing::Values(LostOutput::closed_pipe, LostOutput::full_disk),
                         [](const auto& info) {
                             return info.param == LostOutput::closed_pipe ? "ClosedPipe" : "FullDisk";
                         });

// Firmware on PRU1 that takes a posted command only while its data RAM word 0 (the gate) is
// non-zero; it logs the colour of each command taken from word 2 on, their count in word 1.
constexpr char kGatedFirmware[] = R"(
.set CTPPR0, 0x24028
.set BLOCK, 1840 * 4
start:
    ldi     r0, 0x100
    mov     r1, CTPPR0
    sbbo    &r0, r1, 0, 4       // C28: the shared RAM
    ldi     r12, BLOCK
    ldi     r14, BLOCK + 12
    ldi     r16, 0
    ldi     r9, 0
poll:
    lbbo    &r3, r16, 0, 4
    qbeq    poll, r3, 0
    lbco    &r4, c28, r12, 4
    qbeq    poll, r4, 0
    lbco    &r7, c28, r14, 4
    add     r9, r9, 1
    lsl     r15, r9, 2
    sbbo    &r7, r15, 4, 4
    sbbo    &r9, r16, 4, 4
    ldi     r4, 0
    sbco    &r4, c28, r12, 4
    qba     poll
)";
constexpr uint32_t kGate = pruss_test::kPru1DataRam, kTakenCount = kGate + 4, kTakenColours = kGate + 8;
constexpr uint32_t kOldColour = 0xAABBCC00, kNewColour = 0x01020300;
constexpr auto kPatience = 20s;  // under sanitizers or qemu the emulator is slower

enum class Firmware { none, takes_once_waited_for, never_takes };

struct PreviousCommandCase {
    const char* name;
    Firmware firmware;
    std::vector<uint32_t> taken;  // colours the firmware took, in order
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const PreviousCommandCase& c) { return os << c.name; }

class LedCommandPreviousCommand : public ::testing::TestWithParam<PreviousCommandCase> {
protected:
    void start_gated_firmware() {
        emulator_ = std::make_unique<Process>(
            std::vector<std::string>{pruss_test::pruss_sim_path(), "run", board_.root(), "--seconds", "120"});
        std::ofstream(board_.root() + "/gated.asm") << kGatedFirmware;
        const std::string text = board_.root() + "/gated.bin";
        for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
                 {PRUSS_ASM_PATH, board_.root() + "/gated.asm", "-o", text},
                 {pruss_test::pruss_sim_path(), "load", board_.root(), "pru1", text},
                 {pruss_test::pruss_sim_path(), "start", board_.root(), "pru1"}}) {
            const ProcessResult r = pruss_test::run_process(step);
            ASSERT_EQ(r.exit_status, 0) << step[0] << ": " << r.err;
        }
        ASSERT_TRUE(pruss_test::wait_until(
            [&] { return (board_.read_word(pruss_test::kPru1Control) & (1u << 15)) != 0; }, kPatience))
            << emulator_->err();
    }

    // led-command's reads of PRU1's CONTROL: one, then one per pass while it waits.
    size_t control_reads() const {
        const std::vector<std::string> lines = board_.trace();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), "pru_read_reg 1 0x0"));
    }

    SimBoard board_;
    std::unique_ptr<Process> emulator_;
};

// A command still posted when led-command runs is the firmware's to take first; with no
// firmware running nothing would take it, and led-command posts at once (no second look at
// CONTROL). The gate opens only once led-command has looked at CONTROL (the whole bound is left
// for the firmware, however slow the machine), so an overwrite shows as a missing first colour.
TEST_P(LedCommandPreviousCommand, IsTakenBeforeTheNextIsPosted) {
    const PreviousCommandCase& c = GetParam();
    if (c.firmware != Firmware::none) start_gated_firmware();
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t old_block[] = {1, 7, kOldColour};
    for (uint32_t i = 0; i < 3; ++i) board_.write_word(kBlock + 4 + 4 * i, old_block[i]);
    board_.write_word(kCommand, 4);

    ProcessOptions options;
    options.env = board_.env();
    options.env.push_back("PRUSS_SIM_TRACE=" + board_.trace_path());
    Process led({LED_COMMAND_PATH, "-r", "1", "-g", "2", "-b", "3"}, options);
    if (c.firmware == Firmware::takes_once_waited_for) {
        pruss_test::wait_until([&] { return control_reads() >= 1; }, kPatience);
        board_.write_word(kGate, 1);
    }
    const ProcessResult r = led.wait();

    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (c.firmware == Firmware::none) {
        EXPECT_EQ(control_reads(), 1u);
    }
    if (!c.taken.empty()) {
        EXPECT_TRUE(pruss_test::wait_until([&] { return board_.read_word(kTakenCount) == c.taken.size(); }, kPatience));
    } else {
        EXPECT_EQ(board_.read_words(kBlock, 4), (std::vector<uint32_t>{4, 3, 10000, kNewColour}));
    }
    EXPECT_EQ(board_.read_words(kTakenColours, board_.read_word(kTakenCount)), c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, LedCommandPreviousCommand,
    ::testing::Values(
        PreviousCommandCase{"NoneRunning", Firmware::none, {}, ""},
        PreviousCommandCase{"TakesIt", Firmware::takes_once_waited_for, {kOldColour, kNewColour}, ""},
        PreviousCommandCase{"NeverTakesIt", Firmware::never_takes, {},
                            "led-command: the previous command was not taken; overwriting it\n"}),
    [](const ::testing::TestParamInfo<PreviousCommandCase>& info) { return std::string(info.param.name); });

}  // namespace
