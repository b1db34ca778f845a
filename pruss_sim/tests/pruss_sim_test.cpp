// SPDX-License-Identifier: MIT
// pruss-sim run as a process: create, read, write, show and its error reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "board.h"
#include "process.h"
#include "scratch_dir.h"
#include "sim_board.h"

namespace fs = std::filesystem;

namespace pruss_test {
namespace {

// Each test builds a simulated board in a fresh directory, runs the command-line tool on it and
// checks exit status, output text and the files on disk. Tables of cases drive the parameterised
// tests; a few tests call the board library directly instead. The two views check each other:
// words written by the command are read back through the board object, and words set through the
// object are read or described by the command. Damage to a board is done before the command
// starts, so that a refusal can be told from a change the command made itself.
ProcessResult pruss_sim(std::vector<std::string> args)
{
    // args is the caller's list by value, so putting the program's path in front changes nothing
    // outside this function.
    args.insert(args.begin(), pruss_sim_path());
    return run_process(args);
}

// One run of `create`: options go after the directory, and the remaining fields are what the
// resulting tree must look like, not input to the command.
struct CreateCase {
    const char* name;
    std::vector<std::string> options;
    pruss_sim::Variant variant;
    bool devices;
    bool map0;
    bool map1;
    const char* window_size;  // map0/size as written, when map0 exists
};

// GoogleTest finds this by argument-dependent lookup and prints the case name when a test fails;
// without it the report would show the raw bytes of the struct. It has to stay in the same
// namespace as the type.
std::ostream& operator<<(std::ostream& out, const CreateCase& c)
{
    return out << c.name;
}

// The window size is written as eight hex digits whatever form it was given in: "4" becomes
// 0x00000004 and "0x10000" becomes 0x00010000. 4 and 0x1000000 are the two ends of the accepted
// range; kErrors holds the values just outside it, 0 and 0x1000004. --no-maps drops both maps,
// --no-map1 only the second.
const CreateCase kCreateCases[] = {
    {"default", {}, pruss_sim::Variant::am33xx, true, true, true, "0x00080000\n"},
    {"am18xx", {"--variant", "am18xx"}, pruss_sim::Variant::am18xx, true, true, true, "0x00080000\n"},
    {"unknown", {"--variant", "unknown"}, pruss_sim::Variant::unknown, true, true, true, "0x00080000\n"},
    {"no_devices", {"--no-devices"}, pruss_sim::Variant::am33xx, false, true, true, "0x00080000\n"},
    {"no_maps", {"--no-maps"}, pruss_sim::Variant::am33xx, true, false, false, ""},
    {"no_map1", {"--no-map1"}, pruss_sim::Variant::am33xx, true, true, false, "0x00080000\n"},
    {"short_window", {"--window-size", "0x10000"}, pruss_sim::Variant::am33xx, true, true, true,
     "0x00010000\n"},
    {"smallest_window", {"--window-size", "4"}, pruss_sim::Variant::am33xx, true, true, true, "0x00000004\n"},
    {"largest_window", {"--window-size", "0x1000000"}, pruss_sim::Variant::am33xx, true, true, true,
     "0x01000000\n"},
};

class Create : public ::testing::TestWithParam<CreateCase> {};

// A file that cannot be opened gives an empty string rather than an error, because the stream
// iterator then starts at its end. Comparing with non-empty text therefore also proves that the
// file exists.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    // istreambuf_iterator copies characters unformatted, so the trailing newlines that the tests
    // compare are kept.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks the tree first, path by path, then opens the same directory as a Board to see that the
// stored description reads back.
TEST_P(Create, MakesTheBoardAsAsked)
{
    const CreateCase& c = GetParam();
    const ScratchDir scratch;
    std::vector<std::string> args{"create", scratch.path() + "/board"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult result = pruss_sim(args);
    // ASSERT rather than EXPECT: after a failed create, the checks below would only add noise
    // about missing files.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");

    const std::string root = scratch.path() + "/board";
    const std::string maps = root + "/sys/class/uio/uio0/maps/";
    // The name files are expected for all eight devices even with --no-devices, which takes away
    // only the /dev entries.
    for (int n = 0; n < 8; ++n) {
        std::string uio = "uio" + std::to_string(n);
        EXPECT_EQ(fs::exists(root + "/dev/" + uio), c.devices) << uio;
        EXPECT_EQ(read_text(root + "/sys/class/uio/" + uio + "/name"), "pruss_evt" + std::to_string(n) + "\n");
    }
    EXPECT_EQ(fs::exists(maps + "map0/addr"), c.map0);
    EXPECT_EQ(fs::exists(maps + "map1/size"), c.map1);
    if (c.map0) {
        EXPECT_EQ(read_text(maps + "map0/size"), c.window_size);
    }
    // The second map stays at 0x40000 bytes however large the window is, so its size is a constant
    // here and not a field of the case.
    if (c.map1) {
        EXPECT_EQ(read_text(maps + "map1/size"), "0x00040000\n");
    }

    // The board is opened from its directory alone, so the variant it reports has to come from
    // what the create process left on disk.
    pruss_sim::Board board(root);
    EXPECT_EQ(board.variant(), c.variant);
    if (c.devices) {
        // canonical() resolves links, so this holds only if the device leads to the memory file
        // itself. It throws on a path that does not exist, hence the condition on devices.
        EXPECT_EQ(fs::canonical(root + "/dev/uio3"), fs::canonical(board.memory_path()));
    }
}

// The suffix becomes part of the test name, so case names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Options, Create, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses Board::create in this process, so a failure here points at the library and not at the
// command's option handling.
TEST(Board, StartsWithRevisionWordAndHaltedPrus)
{
    // Byte offsets differ between the variants, so each row carries its own: where the INTC
    // revision word is, its value, and the CONTROL registers of the two PRUs. A CONTROL value of 1
    // is what `show` reports as halted.
    struct {
        pruss_sim::Variant variant;
        uint32_t intc;
        uint32_t revision;
        uint32_t control[2];
    } const cases[] = {
        {pruss_sim::Variant::am33xx, 0x20000, 0x4E82A900, {0x22000, 0x24000}},
        {pruss_sim::Variant::am18xx, 0x4000, 0x4E825900, {0x7000, 0x7800}},
    };
    for (const auto& c : cases) {
        const ScratchDir scratch;
        pruss_sim::BoardShape shape;
        // Only the variant is set; the file size checked below relies on the default window of the
        // shape.
        shape.variant = c.variant;
        pruss_sim::Board board = pruss_sim::Board::create(scratch.path() + "/board", shape);
        EXPECT_EQ(board.read_word(c.intc), c.revision);
        EXPECT_EQ(board.read_word(c.control[0]), 1u);
        EXPECT_EQ(board.read_word(c.control[1]), 1u);
        // TI's probe reads AM18XX's INTC offset first: it must not match on AM33XX.
        if (c.variant == pruss_sim::Variant::am33xx) {
            EXPECT_NE(board.read_word(0x4000), 0x4E825900u);
            // CFG: REVID, SYSCFG with STANDBY_INIT set (the OCP master port closed), CGR, MII_RT.
            EXPECT_EQ(board.read_word(0x26000), 0x47000000u);
            EXPECT_EQ(board.read_word(0x26004), 0x1Au);
            EXPECT_EQ(board.read_word(0x26010), 0x24924u);
            EXPECT_EQ(board.read_word(0x2602C), 1u);
        }
        // The window comes first and the 0x40000 bytes of the second map are added to it: 0x80000
        // + 0x40000 = 0xC0000. The read_offset_past_memory case uses that same sum as the first
        // offset outside the file.
        EXPECT_EQ(fs::file_size(board.memory_path()), 0x80000u + 0x40000u);
    }
}

// The name is passed to the command as it stands; the offset is the byte position where the test
// itself looks for the words.
struct MemoryCase {
    const char* name;
    uint32_t am33xx_offset;
};

std::ostream& operator<<(std::ostream& out, const MemoryCase& c)
{
    return out << c.name;
}

// The last entry is a number in place of a name: the command also takes a plain byte offset.
// 0x20000 holds the INTC revision word, but the test writes from word 3 on, so that word is left
// alone.
const MemoryCase kMemories[] = {
    {"pru0-dram", 0x00000}, {"pru1-dram", 0x02000}, {"shared", 0x10000},
    {"pru0-iram", 0x34000}, {"pru1-iram", 0x38000}, {"0x20000", 0x20000},
};

class ReadWrite : public ::testing::TestWithParam<MemoryCase> {};

// Writes through the command and checks through the board object, then reads through the command,
// so that one wrong offset shared by `read` and `write` cannot hide.
TEST_P(ReadWrite, WritesWordsWhereTheMemoryIs)
{
    SimBoard board;
    ProcessResult write = pruss_sim({"write", board.root(), GetParam().name, "3", "0xdeadbeef", "42"});
    ASSERT_EQ(write.exit_status, 0) << write.err;
    // Indexes on the command line count 32-bit words: word 3 is byte 3 * 4 = 12 from the start of
    // the memory.
    EXPECT_EQ(board.read_words(GetParam().am33xx_offset + 12, 2),
              (std::vector<uint32_t>{0xdeadbeef, 42}));
    // Starts one word before the written pair. Words 2, 3 and 4 must be 0, 0xdeadbeef and 42
    // (0x2a); the zero shows that the write did not begin too early.
    ProcessResult read = pruss_sim({"read", board.root(), GetParam().name, "2", "3"});
    ASSERT_EQ(read.exit_status, 0) << read.err;
    EXPECT_EQ(read.out, "0x00000000\n0xdeadbeef\n0x0000002a\n");
}

INSTANTIATE_TEST_SUITE_P(Memory, ReadWrite, ::testing::ValuesIn(kMemories),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // Test names may not contain '-', so "pru0-dram" becomes "pru0_dram".
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (char& ch : name)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// With no count given, exactly one line is printed: the INTC revision word, in lower-case hex.
TEST(Read, DefaultsToOneWord)
{
    SimBoard board;
    ProcessResult read = pruss_sim({"read", board.root(), "0x20000", "0"});
    EXPECT_EQ(read.exit_status, 0);
    EXPECT_EQ(read.out, "0x4e82a900\n");
}

TEST(Read, Am18xxMemoriesSitAtTheirOwnOffsets)
{
    SimBoard board({Variant::am18xx, true, true, 0x80000});
    // Byte 4 is word 1 of the memory. On AM33XX pru1-iram starts at 0x38000, so a command that
    // ignored the variant would miss this word.
    board.write_word(0xC000 + 4, 0x1234);
    ProcessResult read = pruss_sim({"read", board.root(), "pru1-iram", "1"});
    EXPECT_EQ(read.out, "0x00001234\n");
}

// In the table, status 2 goes with arguments the command rejects, and status 1 with a board that
// is absent, already there or broken. A window above the limit also gives 1, though one that is
// zero or unaligned gives 2.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the board directory
    int status;
    const char* message;  // part of the one-line error on stderr; "@" as in args
    // Null for the cases that need an intact board; the test checks it before calling.
    void (*breaks)(const fs::path& board) = nullptr;  // what is done to the board first
};

void remove_memory_file(const fs::path& board)
{
    fs::remove(board / "pruss.mem");
}

// Leaves the file in place but with 4096 bytes, far fewer than the 0xC0000 of a default board, so
// opening it succeeds and only a size check can catch it.
void cut_memory_file(const fs::path& board)
{
    fs::resize_file(board / "pruss.mem", 0x1000);
}

// Shared by the read, write and halt cases. The '@' occurs twice, which is why the test replaces
// each occurrence in a message and not just the first.
constexpr const char* kMissingMemoryFile =
    "the memory file @/pruss.mem is missing (No such file or directory); make the board again: remove @ "
    "first (pruss-sim create refuses a directory that holds a board), or make it in another";

std::ostream& operator<<(std::ostream& out, const ErrorCase& c)
{
    return out << c.name;
}

// Several cases sit right at a limit. Word 3071 with a count of 2 asks for 3071 and 3072, which
// fails only if the memory has no more than 3072 words. 0x100000000 is one more than 32 bits can
// hold. 0x1000004 is a multiple of 4, so it is the upper limit that refuses it and not the
// alignment rule. The swapped-argument cases expect the message to spell out the corrected
// command.
const ErrorCase kErrors[] = {
    {"no_command", {}, 2, "no command given"},
    {"unknown_command", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
    {"read_without_word", {"read", "@", "shared"}, 2, "wrong number of arguments"},
    {"read_unknown_memory", {"read", "@", "flash", "0"}, 2, "no memory 'flash'"},
    {"read_past_end", {"read", "@", "shared", "3071", "2"}, 2, "run past the end of shared"},
    {"read_bad_word", {"read", "@", "shared", "ten"}, 2, "word index 'ten' is not a number"},
    {"read_negative_word", {"read", "@", "shared", "-1"}, 2, "is not a number"},
    {"read_zero_count", {"read", "@", "shared", "0", "0"}, 2, "count must be at least 1"},
    {"read_unaligned_offset", {"read", "@", "0x3", "0"}, 2, "not a multiple of 4"},
    {"read_offset_past_memory", {"read", "@", "0xc0000", "0"}, 2,
     "words 0 to 0 run past the end of the memory file (0x000c0000 bytes) from byte offset 0xc0000"},
    {"read_not_a_board", {"read", "/nonexistent-board", "shared", "0"}, 1,
     "not a simulated board (no board.conf); make one with: pruss-sim create"},
    {"read_board_after_memory", {"read", "shared", "@", "1840"}, 2,
     "the board comes before the memory: pruss-sim read @ shared 1840"},
    {"write_board_after_memory", {"write", "pru1-dram", "@", "0", "7"}, 2,
     "the board comes before the memory: pruss-sim write @ pru1-dram 0 7"},
    {"write_without_value", {"write", "@", "shared", "0"}, 2, "at least one VALUE"},
    {"write_value_too_big", {"write", "@", "shared", "0", "0x100000000"}, 2, "is not a number"},
    {"create_over_board", {"create", "@"}, 1, "already holds a board: remove it first, or give another directory"},
    {"create_bad_variant", {"create", "@/new", "--variant", "am99"}, 2, "unknown variant 'am99'"},
    {"create_bad_window", {"create", "@/new", "--window-size", "3"}, 2, "multiple of 4"},
    {"create_zero_window", {"create", "@/new", "--window-size", "0"}, 2, "non-zero multiple of 4"},
    {"create_window_past_the_largest", {"create", "@/new", "--window-size", "0x1000004"}, 1, "at most 0x1000000"},
    {"create_missing_value", {"create", "@/new", "--window-size"}, 2, "--window-size needs a value"},
    {"create_unknown_option", {"create", "@/new", "--fast"}, 2, "unknown option '--fast'"},
    {"show_without_board", {"show"}, 2, "wrong number of arguments"},
    {"read_memory_file_removed", {"read", "@", "shared", "0"}, 1, kMissingMemoryFile, remove_memory_file},
    {"write_memory_file_removed", {"write", "@", "shared", "0", "1"}, 1, kMissingMemoryFile, remove_memory_file},
    {"halt_memory_file_removed", {"halt", "@", "pru0"}, 1, kMissingMemoryFile, remove_memory_file},
    {"read_memory_file_cut_short", {"read", "@", "ddr", "0"}, 1,
     "@/pruss.mem is shorter than the board it belongs to; make the board again: remove @ first", cut_memory_file},
    {"run_unknown_engine", {"run", "@", "--engine", "fast"}, 2, "--engine 'fast' is neither jit nor interp"},
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// The order matters: fill in the paths, damage the board, take a copy of the memory, and only then
// run the command.
TEST_P(Errors, ReportOneLineAndExitStatus)
{
    SimBoard board;
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        // Only a leading '@' is replaced and the rest is kept, so "@/new" becomes a path inside
        // the board directory.
        if (arg[0] == '@')
            arg = board.root() + arg.substr(1);
    }
    std::string message = GetParam().message;
    // Steps over the inserted path before searching again; otherwise a board path that itself
    // contained '@' would be expanded without end.
    for (size_t at = 0; (at = message.find('@', at)) != std::string::npos; at += board.root().size())
        message.replace(at, 1, board.root());
    if (GetParam().breaks)
        GetParam().breaks(board.root());
    const std::string memory = board.root() + "/pruss.mem";
    // Taken after the damage, so the last check compares with the damaged state. A removed file
    // reads as empty both times, which also catches a command that filled it in again.
    const std::string before = read_text(memory);
    ProcessResult result = pruss_sim(args);
    EXPECT_EQ(result.exit_status, GetParam().status);
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    // Exactly one newline: the error is a single finished line, with no usage text after it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    // A refused command must leave the simulated memory byte for byte as it was.
    EXPECT_EQ(read_text(memory), before);
}

INSTANTIATE_TEST_SUITE_P(Usage, Errors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs a board of the other variant, which the table cannot ask for. The parameterised suite is
// registered as Usage/Errors, so this plain Errors suite does not clash with its fixture.
TEST(Errors, SharedRamIsRefusedOnAm18xx)
{
    SimBoard board({Variant::am18xx, true, true, 0x80000});
    ProcessResult result = pruss_sim({"read", board.root(), "shared", "0"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("no memory 'shared' on an am18xx board"), std::string::npos) << result.err;
}

// A board.conf whose window size no board can have (edited, or damaged): refused, never
// mapped with a size that wrapped round (0xfffc1000 made a 4 KB mapping of the window).
class DamagedWindowSize : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedWindowSize, IsRefusedByEveryCommand)
{
    SimBoard board;
    const std::string conf = board.root() + "/board.conf";
    // Opening truncates the file, so these two lines replace the whole description. The temporary
    // stream is closed at the end of the statement, before the command reads the file.
    std::ofstream(conf) << "variant am33xx\nwindow-size " << GetParam() << "\n";
    for (const char* command : {"show", "run"}) {
        std::vector<std::string> args{command, board.root()};
        // The time limit keeps the test short even if the damaged board were accepted; the failure
        // would then show as a wrong exit status.
        if (std::string(command) == "run")
            args.insert(args.end(), {"--seconds", "0.1", "--speed", "max"});
        ProcessResult result = pruss_sim(args);
        EXPECT_EQ(result.exit_status, 1) << command << ": " << result.err;
        EXPECT_NE(result.err.find("board.conf is damaged"), std::string::npos) << command << ": " << result.err;
    }
}

// 0xfffc1000 + 0x40000 is 0x100001000, which cut to 32 bits leaves 0x1000, the 4 KB mentioned
// above. The others are zero, not a multiple of 4, or above the 0x1000000 limit; 0x1000004 is the
// first aligned size past it.
INSTANTIATE_TEST_SUITE_P(Sizes, DamagedWindowSize,
                         ::testing::Values("0xfffc1000", "0xffffffff", "0", "3", "0x2000000", "0x1000004"),
                         [](const auto& info) { return "size_" + std::string(info.param); });

// Help that was asked for is a success on standard output, whereas running with no command is an
// error with status 2.
TEST(Help, ListsEveryCommand)
{
    ProcessResult result = pruss_sim({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    for (const char* command : {"create DIR", "read DIR", "write DIR", "show DIR"})
        EXPECT_NE(result.out.find(command), std::string::npos) << command;
}

// Compares the whole output, so any change to the wording or order of `show` has to be made here
// too. With no event enabled, there are no routing lines.
TEST(Show, DescribesAFreshBoard)
{
    SimBoard board;
    ProcessResult result = pruss_sim({"show", board.root()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "board: " + board.root() +
                              "\n"
                              "variant: am33xx, window 0x00080000 bytes\n"
                              "PRU0: halted (CONTROL 0x00000001)\n"
                              "PRU1: halted (CONTROL 0x00000001)\n"
                              "INTC: revision 0x4e82a900, host interrupts globally disabled\n"
                              "  enabled events: none\n"
                              "  pending events: none\n"
                              "  enabled hosts: none\n");
}

TEST(Show, DecodesRunningPruAndInterruptRouting)
{
    SimBoard board;
    // The upper half of CONTROL is the start address in instruction words: 0x0040 * 4 gives the
    // 0x0100 bytes shown below. Bit 1 is the enable bit.
    board.write_word(kPru1Control, 0x00400002);
    // Bit 0 clear is what makes the text add "held in reset"; a fresh board has 1 there.
    board.write_word(kPru0Control, 0x00000000);
    board.write_word(kIntc + 0x300, 0x00180000);  // events 19, 20
    board.write_word(kIntc + 0x200, 0x00100000);  // 20 pending
    // The channel map holds one byte per event, four to a word. Event 19 is byte 3 of the word at
    // 0x400 + 16, hence 2 in the top byte; event 20 is byte 0 of the next word.
    board.write_word(kIntc + 0x410, 0x02000000);  // 19 -> channel 2
    board.write_word(kIntc + 0x414, 0x00000003);  // 20 -> channel 3
    // The host map is packed the same way by channel: bytes 2 and 3 send channel 2 to host 2 and
    // channel 3 to host 3.
    board.write_word(kIntc + 0x800, 0x03020000);
    // Bit 2 enables host 2 alone, so the route of event 20 must end in "host disabled" even though
    // the event itself is enabled and pending.
    board.write_word(kIntc + 0x1500, 0x4);
    board.write_word(kIntc + 0x010, 1);
    ProcessResult result = pruss_sim({"show", board.root()});
    // Skips the board and variant lines, which the fresh-board test covers. If "PRU0" were absent,
    // substr would throw and the test would fail.
    EXPECT_EQ(result.out.substr(result.out.find("PRU0")),
              "PRU0: halted, held in reset (CONTROL 0x00000000)\n"
              "PRU1: enabled but not executed, started at 0x0100 (CONTROL 0x00400002); start `pruss-sim run " +
                  board.root() + "`\n"
              "INTC: revision 0x4e82a900, host interrupts globally enabled\n"
              "  enabled events: 19 20\n"
              "  pending events: 20\n"
              "  enabled hosts: 2\n"
              "  event 19 -> channel 2 -> host 2 (event-out line 0)\n"
              "  event 20 -> channel 3 -> host 3 (event-out line 1), host disabled\n");
}

// ENABLE set runs a core only while a live `pruss-sim run` executes the board; the status a
// killed run left behind counts for nothing.
TEST(Show, AnEnabledCoreRunsOnlyUnderALiveRun)
{
    struct Case {
        const char* name;
        long run_pid;  // 0: no status
        const char* line;
    };
    // getpid() is this test's own process, which is certain to be alive while `show` runs. The
    // killed case has the same CONTROL value and differs only in its process id, so the register
    // alone cannot decide the answer.
    const Case cases[] = {
        {"no run", 0, "PRU1: enabled but not executed, started at 0x0000 (CONTROL 0x00000002); start `pruss-sim run "},
        {"killed run", gone_process_id(),
         "PRU1: enabled but not executed, started at 0x0000 (CONTROL 0x00008002); start `pruss-sim run "},
        {"live run", getpid(), "PRU1: running, started at 0x0000 (CONTROL 0x00008002)\n  executed by pruss-sim run"},
    };
    for (const Case& c : cases) {
        SimBoard board;
        // 0x8002 is the enable bit plus bit 15. It stands in both cases with a run status, and
        // `show` must print it unchanged.
        board.write_word(kPru1Control, c.run_pid ? 0x8002 : 0x2);
        if (c.run_pid)
            board.write_run_status(c.run_pid);
        ProcessResult result = pruss_sim({"show", board.root()});
        EXPECT_EQ(result.exit_status, 0) << c.name;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << c.name << ":\n" << result.out;
    }
}

// The window ends at 0x10000, below the INTC at 0x20000 and the PRU0 control register at 0x22000.
// `show` has to say so and still succeed, rather than read past the window.
TEST(Show, ReportsBoardsWithShortWindows)
{
    SimBoard board({Variant::am33xx, true, true, 0x10000});
    ProcessResult result = pruss_sim({"show", board.root()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("PRU0: outside the window\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("INTC: outside the window\n"), std::string::npos) << result.out;
}

// The exit status of pruss-sim with standard output on /dev/full, which run_process cannot
// arrange (it captures through a pipe).
int exit_status_with_full_output(const std::vector<std::string>& args)
{
    std::vector<std::string> words = command_words({pruss_sim_path()});
    words.insert(words.end(), args.begin(), args.end());
    // words must be complete by now: argv holds bare pointers, and a later insert could move the
    // strings.
    std::vector<char*> argv = c_strings(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Every write to /dev/full fails with "no space left on device", though opening it works, so
    // the child meets the error only when its output is actually written out.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno, so zero means
    // success.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The checks run left to right: waitpid is called only if there is a child, and status is
    // looked at only once waitpid has filled it in. -1 lies outside the 0 to 255 range of exit
    // codes, so it cannot be taken for one.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What a command prints is its result: output lost to a full disk used to pass for success.
TEST(Errors, OutputThatCannotBeWrittenIsAFailure)
{
    SimBoard board;
    EXPECT_EQ(exit_status_with_full_output({"show", board.root()}), 1);
    EXPECT_EQ(exit_status_with_full_output({"read", board.root(), "shared", "0", "4"}), 1);
    EXPECT_EQ(exit_status_with_full_output({"--help"}), 1);
    // The counterpart to the three above: with nothing to print, a full output device must not
    // turn a successful write into a failure.
    EXPECT_EQ(exit_status_with_full_output({"write", board.root(), "shared", "0", "1"}), 0);  // prints nothing
}

// A board.conf that create() could not have written: a window size past its limit used to wrap
// the memory file's size to a few pages and move every region.
class DamagedBoardFile : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedBoardFile, IsRefused)
{
    SimBoard board;
    std::ofstream(fs::path(board.root()) / "board.conf") << GetParam();
    // The first element names its type so that the type of the list can be deduced; the second
    // then needs only braces.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"show", board.root()}, {"read", board.root(), "ddr", "0"}}) {
        ProcessResult result = pruss_sim(command);
        EXPECT_EQ(result.exit_status, 1) << command[0];
        EXPECT_NE(result.err.find("board.conf is damaged"), std::string::npos) << result.err;
        // The file must be refused before anything is printed, so that no partial description
        // reaches a script.
        EXPECT_EQ(result.out, "");
    }
}

// Covers sizes that are too large, zero or unaligned, and files that lack one of the two lines.
// The contents hold spaces and newlines, which test names cannot, so cases are named by index and
// reordering them renames the tests.
INSTANTIATE_TEST_SUITE_P(Errors, DamagedBoardFile,
                         ::testing::Values("variant am33xx\nwindow-size 0xfffff001\n",
                                           "variant am33xx\nwindow-size 0x2000000\n",
                                           "variant am33xx\nwindow-size 0\n",
                                           "variant am33xx\nwindow-size 0x80001\n",
                                           "window-size 0x80000\n", "variant am33xx\n", ""),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

}  // namespace
}  // namespace pruss_test
