// SPDX-License-Identifier: MIT
// prussdrv_open, prussdrv_version and prussdrv_exit against simulated boards.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>

#include "board.h"
#include "library_fixture.h"
#include "prussdrv_status.h"

namespace fs = std::filesystem;

namespace pruss_test {
namespace {

// Runs the library's open, version and exit calls against a simulated board whose sysfs files,
// device nodes and memory image can be altered before the call. A table of damaged boards shows
// that a failed open reports its cause and stores nothing. The remaining tests follow successful
// opens through variant detection, the mapping that the lines share, retry after failure, and
// release by exit or init. State lives in the library and in the fixture's board, so each test
// arranges the board first and opens last.
void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string map_file(const SimBoard& board, const std::string& name)
{
    return board.root() + "/sys/class/uio/uio0/maps/" + name;
}

// The test applies a row in the order options, damage, open of line. The fields from failure on
// are what the library must then report.
struct OpenFailureCase {
    const char* name;
    BoardOptions options;
    // Runs on the finished board just before the open. It is a plain function pointer, so a lambda
    // in the table cannot capture anything.
    void (*damage)(SimBoard&);
    unsigned line;
    int failure;
    // Compared with both errno and prussdrv_open_errno().
    int error;                // expected errno, 0 for none
    // An empty suffix matches every path, so such a row checks nothing about it.
    const char* path_suffix;  // expected end of prussdrv_open_failure_path()
    unsigned long value;      // expected prussdrv_open_failure_value(), when non-zero
};

// Stands in for rows that need no damage, so the test can call the pointer without a null check.
void no_damage(SimBoard&) {}

// In the options, the first bool removes the device nodes when false, the second the sysfs map
// files, and the number is the window size. The sizes sit just under a limit: AM33XX needs 0x38000
// + 0x2000 = 0x3A000 bytes, so 0x39FFC is one 4-byte word short, and AM18XX needs 0xC000 + 0x1000
// = 0xD000, so 0xCFFC is.
const OpenFailureCase kOpenFailures[] = {
    {"line_out_of_range", {}, no_damage, 8, PRUSSDRV_OPEN_BAD_LINE, EINVAL, "", 0},
    {"no_devices", {Variant::am33xx, false, true, 0x80000}, no_damage, 1, PRUSSDRV_OPEN_NO_DEVICE,
     ENOENT, "/dev/uio1", 0},
    {"no_sysfs_maps", {Variant::am33xx, true, false, 0x80000}, no_damage, 1,
     PRUSSDRV_OPEN_NO_MAP_FILES, ENOENT, "maps/map0/addr", 0},
    {"no_map1", {}, [](SimBoard& b) { fs::remove_all(map_file(b, "map1")); }, 2,
     PRUSSDRV_OPEN_NO_MAP_FILES, ENOENT, "maps/map1/addr", 0},
    {"map_size_not_hex", {}, [](SimBoard& b) { write_file(map_file(b, "map0/size"), "big\n"); }, 1,
     PRUSSDRV_OPEN_BAD_MAP_FILE, 0, "maps/map0/size", 0},
    {"map_addr_without_0x", {}, [](SimBoard& b) { write_file(map_file(b, "map0/addr"), "4a300000\n"); },
     1, PRUSSDRV_OPEN_BAD_MAP_FILE, 0, "maps/map0/addr", 0},
    {"window_below_intc", {Variant::am33xx, true, true, 0x10000}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0x10000},
    {"window_without_iram", {Variant::am33xx, true, true, 0x30000}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0x30000},
    // The window must reach the end of PRU1's IRAM (0x38000 + 8 KB; 0xC000 + 4 KB on AM18XX).
    {"window_ending_before_pru1_iram", {Variant::am33xx, true, true, 0x38000}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0x38000},
    {"window_one_word_short", {Variant::am33xx, true, true, 0x39FFC}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0x39FFC},
    {"am18xx_window_one_word_short", {Variant::am18xx, true, true, 0xCFFC}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0xCFFC},
    // The AM18XX probe reads the word at 0x4000; the AM33XX one the word at 0x20000.
    {"window_ending_at_the_am18xx_intc", {Variant::am33xx, true, true, 0x4000}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0x4000},
    {"window_ending_at_the_am33xx_intc", {Variant::am33xx, true, true, 0x20000}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0x20000},
    {"tiny_window", {Variant::am33xx, true, true, 0x1000}, no_damage, 1,
     PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, "maps/map0/size", 0x1000},
    // Found by fuzzing: text after the number used to be ignored from its newline or NUL on,
    // and a file longer than the read buffer was parsed from its first 31 bytes.
    {"map_addr_with_text_after_the_newline", {},
     [](SimBoard& b) { write_file(map_file(b, "map1/addr"), "0x9f6c0000\n5555555555555555"); }, 1,
     PRUSSDRV_OPEN_BAD_MAP_FILE, 0, "maps/map1/addr", 0},
    {"map_size_with_nuls_after_the_newline", {},
     [](SimBoard& b) { write_file(map_file(b, "map1/size"), std::string("0x4\n\0\0\0\0", 8)); }, 1,
     PRUSSDRV_OPEN_BAD_MAP_FILE, 0, "maps/map1/size", 0},
    {"map_size_cut_short", {},
     [](SimBoard& b) {
         // The text has 33 characters: 0x, 24 zeros, 800000 and a newline. Its first 31 end in
         // 80000 and would pass for a plausible window of 0x80000 bytes, although the file says
         // 0x800000. The open must therefore notice the cut itself, since the shortened number
         // looks valid.
         write_file(map_file(b, "map0/size"), "0x" + std::string(24, '0') + "800000\n");
     },
     1, PRUSSDRV_OPEN_BAD_MAP_FILE, 0, "maps/map0/size", 0},
    {"ddr_pool_past_the_memory_file", {},
     [](SimBoard& b) { write_file(map_file(b, "map1/size"), "0x00080000\n"); }, 1,
     PRUSSDRV_OPEN_MMAP_FAILED, EINVAL, "/dev/uio1", 1},
    {"window_past_the_memory_file", {},
     [](SimBoard& b) { write_file(map_file(b, "map0/size"), "0x00100000\n"); }, 1,
     PRUSSDRV_OPEN_MMAP_FAILED, EINVAL, "/dev/uio1", 0},
    {"unknown_variant", {Variant::unknown, true, true, 0x80000}, no_damage, 1,
     PRUSSDRV_OPEN_UNKNOWN_VARIANT, 0, "", pruss_sim::kUnknownRevision},
    {"no_board_root", {}, [](SimBoard&) { unsetenv("PRUSS_SIM_ROOT"); }, 1, PRUSSDRV_OPEN_NO_BOARD,
     ENOENT, "", 0},
};

class OpenFailure : public LibraryTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// Checks the reported cause first, then that the library still acts as if nothing were open, and
// last that the board's memory is as it was.
TEST_P(OpenFailure, FailsWithItsCauseAndTouchesNothing)
{
    const OpenFailureCase& c = GetParam();
    // The board must exist before the damage edits its files, and the copy of the window is taken
    // after the damage, so a difference later can only come from the library.
    use_board(c.options);
    c.damage(board());
    const std::vector<uint32_t> before = board().window();

    // Rows expecting 0 would otherwise see an errno left over from the file edits above.
    errno = 0;
    EXPECT_EQ(prussdrv_open(c.line), -1);
    // errno is compared before any further library call can change it; the saved copy is compared
    // two checks later.
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(prussdrv_open_failure(), c.failure) << prussdrv_strfailure(prussdrv_open_failure());
    EXPECT_EQ(prussdrv_open_errno(), c.error);
    std::string path = prussdrv_open_failure_path();
    // Takes the tail of the path that is as long as the suffix: for maps/map0/size, 14 characters,
    // a path of 40 is cut at 26. The min keeps the unsigned subtraction from wrapping when the
    // path is shorter, so that case fails the comparison instead of throwing.
    EXPECT_EQ(path.substr(path.size() - std::min(path.size(), strlen(c.path_suffix))), c.path_suffix);
    if (c.value) {
        EXPECT_EQ(prussdrv_open_failure_value(), c.value);
    }

    EXPECT_EQ(prussdrv_version(), 0);
    // Its own address is a non-null marker that no mapping can have, so the check below shows that
    // a failed call leaves the caller's pointer alone.
    void* mapped = &mapped;
    EXPECT_EQ(prussdrv_map_prumem(PRUSS0_PRU0_DATARAM, &mapped), -1);
    EXPECT_EQ(mapped, &mapped);
    EXPECT_EQ(prussdrv_pru_disable(1), -1);
    EXPECT_EQ(board().window(), before);
    // The comparison above would miss a store of the value already there; the count of writes does
    // not.
    EXPECT_EQ(write_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Board, OpenFailure, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Found by fuzzing: a memory file shorter than the window its map files describe was mapped
// anyway, and the first read past its end (the INTC revision word, or a program's access
// later) died of SIGBUS. The kernel refuses such a map; so does the simulated board.
class ShortMemoryFile : public LibraryTest, public ::testing::WithParamInterface<off_t> {};

// The file is cut after the board is made, so the map files go on stating the full window while
// the memory behind it has shrunk.
TEST_P(ShortMemoryFile, IsNotMapped)
{
    const std::string memory = board().board().memory_path();
    ASSERT_EQ(truncate(memory.c_str(), GetParam()), 0);
    // Only the words still in the file are read, for example 0x10000 / 4 = 16384, because the rest
    // of the window has no bytes behind it.
    const std::vector<uint32_t> before = board().read_words(0, static_cast<size_t>(GetParam()) / 4);

    errno = 0;
    EXPECT_EQ(prussdrv_open(1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(prussdrv_open_failure(), PRUSSDRV_OPEN_MMAP_FAILED);
    EXPECT_EQ(prussdrv_open_failure_value(), 0u);  // map0
    EXPECT_EQ(board().read_words(0, static_cast<size_t>(GetParam()) / 4), before);
    EXPECT_EQ(write_count(), 0u);
}

// The sizes end before the AM33XX revision word at 0x20000, after that word but before PRU1's IRAM
// at 0x38000, and one 4 KB page below 0x80000. The middle and last ones would let the probe
// succeed, so only a check of the file's length refuses them.
INSTANTIATE_TEST_SUITE_P(Board, ShortMemoryFile,
                         ::testing::Values(off_t{0x10000}, off_t{0x21000}, off_t{0x7F000}),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

struct VariantCase {
    const char* name;
    Variant variant;
    int version;
    const char* version_name;
    // Rows that leave it out get the full window; the smallest-window rows set it.
    uint32_t window_size = 0x80000;
};

class OpenVariant : public LibraryTest, public ::testing::WithParamInterface<VariantCase> {};

// The version must be 0 before the open and the detected one after it, so a value left from an
// earlier test would show.
TEST_P(OpenVariant, DetectsTheVariantFromTheIntcRevision)
{
    use_board({GetParam().variant, true, true, GetParam().window_size});
    EXPECT_EQ(prussdrv_version(), 0);
    ASSERT_EQ(prussdrv_open(PRU_EVTOUT_1), 0);
    EXPECT_EQ(prussdrv_version(), GetParam().version);
    EXPECT_STREQ(prussdrv_strversion(prussdrv_version()), GetParam().version_name);
    EXPECT_EQ(prussdrv_open_failure(), PRUSSDRV_OPEN_OK);
}

// The smallest windows are the exact limits, 0x3A000 and 0xD000, and must open; the failure table
// holds the sizes one word below them.
INSTANTIATE_TEST_SUITE_P(Board, OpenVariant,
                         ::testing::Values(VariantCase{"am33xx", Variant::am33xx, PRUSS_V2, "AM33XX"},
                                           VariantCase{"am18xx", Variant::am18xx, PRUSS_V1, "AM18XX"},
                                           VariantCase{"am33xx_smallest_window", Variant::am33xx, PRUSS_V2, "AM33XX",
                                                       0x3A000},
                                           VariantCase{"am18xx_smallest_window", Variant::am18xx, PRUSS_V1, "AM18XX",
                                                       0xD000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrVersion, NamesEveryVersion)
{
    EXPECT_STREQ(prussdrv_strversion(PRUSS_V1), "AM18XX");
    EXPECT_STREQ(prussdrv_strversion(PRUSS_V2), "AM33XX");
    // 0 is what prussdrv_version() returns while nothing is open, so it needs a printable name
    // too.
    EXPECT_STREQ(prussdrv_strversion(0), "UNKNOWN");
    EXPECT_STREQ(prussdrv_strversion(-1), "UNKNOWN");
}

// Kernels print map sizes either zero-padded (%pa) or not (0x%lx).
class SysfsFormat : public LibraryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SysfsFormat, AcceptsBothKernelFormats)
{
    // Replaces the size file of the fixture's board, which must happen before the first open reads
    // it.
    write_file(map_file(board(), "map0/size"), GetParam());
    ASSERT_EQ(prussdrv_open(1), 0);
    void* shared = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &shared), 0);
    // The window's base 0x4a300000 plus the shared RAM's offset 0x10000.
    EXPECT_EQ(prussdrv_get_phys_addr(shared), 0x4a310000u);
}

INSTANTIATE_TEST_SUITE_P(Kernel, SysfsFormat,
                         // The last: the longest file read whole.
                         ::testing::Values("0x80000\n", "0x00080000\n", "0x80000",
                                           "0x000000000000000000000080000\n"));

using Open = LibraryTest;

TEST_F(Open, SecondOpenOfALineIsRefused)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    EXPECT_EQ(prussdrv_open(1), -1);
    EXPECT_EQ(prussdrv_open_failure(), PRUSSDRV_OPEN_LINE_BUSY);
    // The refused open must not have closed the descriptor that the first one holds.
    EXPECT_GE(prussdrv_pru_event_fd(1), 0);
}

// Lines have separate event descriptors but one mapping, so a pointer obtained before a second
// open stays good after it.
TEST_F(Open, EveryLineSharesOneMapping)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    void* first = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &first), 0);
    ASSERT_EQ(prussdrv_open(2), 0);
    void* second = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_NE(prussdrv_pru_event_fd(1), prussdrv_pru_event_fd(2));

    // Only the first open maps and probes the variant.
    std::vector<std::string> reads_of_second_open = accesses_of("open 2");
    EXPECT_TRUE(reads_of_second_open.empty());
    // Index 3 of 32-bit words is byte 12, which is where the board is read below. This shows that
    // the pointer reaches the board's memory and not a private copy.
    static_cast<volatile uint32_t*>(first)[3] = 0x12345678;
    EXPECT_EQ(board().read_word(kSharedRam + 12), 0x12345678u);
}

TEST_F(Open, FailedLineLeavesTheOpenOneWorking)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    fs::remove(board().root() + "/dev/uio2");
    EXPECT_EQ(prussdrv_open(2), -1);
    EXPECT_EQ(prussdrv_open_failure(), PRUSSDRV_OPEN_NO_DEVICE);
    void* shared = nullptr;
    EXPECT_EQ(prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &shared), 0);
    EXPECT_EQ(prussdrv_pru_disable(0), 0);
}

TEST_F(Open, FailedOpenCanBeRetriedOnceTheCauseIsFixed)
{
    fs::remove(board().root() + "/dev/uio1");
    ASSERT_EQ(prussdrv_open(1), -1);
    // A relative link target is resolved from the link's own directory, so ../pruss.mem seen from
    // dev is the memory file in the board's root.
    fs::create_symlink("../pruss.mem", board().root() + "/dev/uio1");
    EXPECT_EQ(prussdrv_open(1), 0);
}

TEST_F(Open, ExitResetsStateAndLeavesThePruRunning)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    // Zeroed entries would read as event 0 on channel 0, so each list is closed by an explicit -1
    // entry. The enable list ends in its first slot; the one mapping, event 19 to channel 2, gives
    // exit something to forget.
    tpruss_intc_initdata intc = {};
    intc.sysevts_enabled[0] = (char)0xFF;
    intc.sysevt_to_channel_map[0] = {19, 2};
    intc.sysevt_to_channel_map[1] = {-1, -1};
    intc.channel_to_host_map[0] = {-1, -1};
    ASSERT_EQ(prussdrv_pruintc_init(&intc), 0);
    ASSERT_EQ(prussdrv_pru_enable(1), 0);
    // Taken with the PRU already enabled, so an exit that stopped it or reset the interrupt
    // controller would change the window.
    const std::vector<uint32_t> before = board().window();

    EXPECT_EQ(prussdrv_exit(), 0);
    EXPECT_EQ(board().window(), before);
    EXPECT_TRUE(board().board().pru(1).running);
    EXPECT_TRUE(accesses_of("exit").empty());

    EXPECT_EQ(prussdrv_version(), 0);
    EXPECT_EQ(prussdrv_pru_event_fd(1), -1);
    // The channel was 2 before the exit; -1 means that the mapping is no longer remembered.
    EXPECT_EQ(prussdrv_get_event_to_channel_map(19), -1);
    EXPECT_EQ(prussdrv_extmem_size(), 0u);
    void* mapped = &mapped;
    EXPECT_EQ(prussdrv_map_prumem(PRUSS0_PRU0_DATARAM, &mapped), -1);
    EXPECT_EQ(mapped, &mapped);
    EXPECT_EQ(prussdrv_exit(), 0);  // twice is harmless
    // Reopening needs no prussdrv_init.
    EXPECT_EQ(prussdrv_open(1), 0);
}

TEST_F(Open, InitReleasesWhatWasOpen)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    // The number is kept here because after prussdrv_init the library no longer gives it out.
    int fd = prussdrv_pru_event_fd(1);
    EXPECT_EQ(prussdrv_init(), 0);
    EXPECT_EQ(prussdrv_pru_event_fd(1), -1);
    // This must come before the next open, which could be given the same descriptor number and
    // make it look still open.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed, not leaked
    EXPECT_EQ(prussdrv_open(1), 0);
}

TEST_F(Open, TracesTheVariantProbeInOrder)
{
    ASSERT_EQ(prussdrv_open(0), 0);
    // The word at 0x4000 is read first and holds no AM18XX revision, so the probe goes on to
    // 0x20000 and stops there. Comparing the whole list also rules out further accesses and any
    // write.
    EXPECT_EQ(accesses_of("open 0"),
              (std::vector<std::string>{"R 0x004000 0x00000000", "R 0x020000 0x4e82a900"}));
}

}  // namespace
}  // namespace pruss_test
