// SPDX-License-Identifier: MIT
// pruss-check run as a process against simulated boards, each with one fault.
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pruss_test::BoardOptions;
using pruss_test::ProcessOptions;
using pruss_test::ProcessResult;
using pruss_test::SimBoard;
using pruss_test::Variant;

// Starts pruss-check as a child process and judges it by exit status and printed text. A test
// builds a SimBoard, may change its files or register words, runs the program, then compares the
// output with strings that often contain the board's own root path. Single-fault boards come from
// a table that feeds one parameterised test. The remaining tests cover how core state is reported,
// wrong environments, bad arguments and a device without permission. Some tests remove variables
// from the environment of the test process itself, and that removal lasts for whatever runs after
// them in the same process.
constexpr int kReady = 0;
constexpr int kNotReady = 1;

// Goes through argv[0] plus `args`, with the environment the board supplies. Tests that need a
// wrong or partial environment can't use this and call run_process with their own options.
ProcessResult run_check(const SimBoard& board, std::vector<std::string> args = {}) {
    std::vector<std::string> argv{PRUSS_CHECK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = board.env();
    return pruss_test::run_process(argv, options);
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Lower case without zero padding, so it matches text printed with 0x%x. The longest result,
// 0xffffffff, takes 11 bytes with its terminator and fits the 16.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

fs::path uio_dir(const SimBoard& board, int n) {
    return fs::path(board.root()) / "sys/class/uio" / ("uio" + std::to_string(n));
}

// One row of the fault table. `options` shapes the board while it is being built; `arrange`
// damages it afterwards and may be null when the options alone produce the fault.
struct FaultCase {
    const char* name;
    BoardOptions options;
    std::function<void(SimBoard&)> arrange;  // edits the board directory after creation
    // A function rather than a list, because some expected texts contain the board's root or a
    // register value, known only once the board exists.
    std::function<std::vector<std::string>(const SimBoard&)> expected;  // parts of the one line
};

// Rows that change one option build it in a lambda called on the spot, which leaves the other
// BoardOptions fields at their defaults. Each name becomes part of a gtest name, so it must be
// unique and use only letters, digits and underscores.
const FaultCase kFaults[] = {
    {"NoUioDevicesAtAll", {},
     [](SimBoard& b) {
         // The class directory is emptied but put back, so the case is a system with UIO support
         // and no devices, not one without the directory. The device nodes go as well.
         fs::remove_all(fs::path(b.root()) / "sys/class/uio");
         fs::create_directories(fs::path(b.root()) / "sys/class/uio");
         fs::remove_all(fs::path(b.root()) / "dev");
     },
     [](const SimBoard&) -> std::vector<std::string> {
         return {"no UIO devices at all", "remoteproc mode",
                 "uboot_overlay_pru=AM335X-PRU-UIO-00A0.dtbo in /boot/uEnv.txt"};
     }},
    {"UioDevicesOfAnotherDriver", {},
     [](SimBoard& b) {
         // All eight names are replaced. Renaming only uio0, as the next row does, must give a
         // different diagnosis: another driver took the first number.
         for (int n = 0; n < 8; ++n) write_text(uio_dir(b, n) / "name", "uio_pdrv_genirq\n");
     },
     [](const SimBoard&) -> std::vector<std::string> {
         return {"uio0 \"uio_pdrv_genirq\"", "are not the PRU's (pruss_evt*)",
                 "uboot_overlay_pru=AM335X-PRU-UIO-00A0.dtbo"};
     }},
    {"AnotherUioDeviceRegisteredFirst", {},
     [](SimBoard& b) { write_text(uio_dir(b, 0) / "name", "adc_uio\n"); },
     [](const SimBoard&) -> std::vector<std::string> {
         return {"uio0 is \"adc_uio\", not the PRU's pruss_evt0",
                 "another UIO driver registered first"};
     }},
    {"PruDeviceMissingFromTheSequence", {},
     [](SimBoard& b) { fs::remove_all(uio_dir(b, 5)); },
     [](const SimBoard&) -> std::vector<std::string> {
         return {"uio5 (pruss_evt5) is missing", "must be uio0 to uio7"};
     }},
    {"NoSysfsMaps", [] { BoardOptions o; o.with_maps = false; return o; }(), nullptr,
     [](const SimBoard& b) -> std::vector<std::string> {
         return {(uio_dir(b, 0) / "maps/map0/addr").string() + " is missing",
                 "uio_pruss is not bound"};
     }},
    {"NoDdrPoolMap", {},
     [](SimBoard& b) { fs::remove_all(uio_dir(b, 0) / "maps/map1"); },
     [](const SimBoard& b) -> std::vector<std::string> {
         return {(uio_dir(b, 0) / "maps/map1/addr").string() + " is missing",
                 "no DDR pool (map1)"};
     }},
    {"NoDeviceNodes", [] { BoardOptions o; o.with_devices = false; return o; }(), nullptr,
     [](const SimBoard& b) -> std::vector<std::string> {
         return {b.root() + "/dev/uio1 is missing", "udevadm trigger"};
     }},
    {"WindowTooSmall", [] { BoardOptions o; o.window_size = 0x10000; return o; }(), nullptr,
     [](const SimBoard&) -> std::vector<std::string> {
         return {"is 0x10000 bytes, too small", "map0/size"};
     }},
    {"UnknownInterruptControllerRevision",
     [] { BoardOptions o; o.variant = Variant::unknown; return o; }(), nullptr,
     [](const SimBoard& b) -> std::vector<std::string> {
         // The value is read back from the board, so this row holds for whatever revision the
         // unknown variant carries.
         return {"interrupt controller revision is " + hex(b.read_word(pruss_test::kIntc)) +
                     ", not AM335x's 0x4e82a900"};
     }},
    {"Am18xxInterruptController", [] { BoardOptions o; o.variant = Variant::am18xx; return o; }(),
     nullptr,
     [](const SimBoard&) -> std::vector<std::string> {
         return {"interrupt controller is AM18XX's, not AM335x's (0x4e82a900)"};
     }},
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it, a failure
// would show the struct as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PrussCheckFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PrussCheckFault, NamesTheFaultAndItsFixInOneLine) {
    const FaultCase& c = GetParam();
    SimBoard board(c.options);
    if (c.arrange) c.arrange(board);

    const ProcessResult r = run_check(board);

    EXPECT_EQ(r.exit_status, kNotReady) << r.out;
    // Exactly one newline means one fault gives one line, with no follow-on complaints. ASSERT
    // stops here, since the searches below assume that single line.
    ASSERT_EQ(pruss_test::count_occurrences(r.out, "\n"), 1u) << r.out;
    // rfind with position 0 can only match at the start of the output, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("not ready: ", 0), 0u) << r.out;
    for (const std::string& part : c.expected(board))
        EXPECT_NE(r.out.find(part), std::string::npos) << "missing \"" << part << "\" in " << r.out;
    // A board that is not ready must not get core state lines as well.
    EXPECT_EQ(r.out.find("PRU0:"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Boards, PrussCheckFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Traces the start address both ways: 0x40 / 4 is word 0x10, shifted by 16 it gives 0x00100000,
// and with 0x2 CONTROL is 0x00100002. The program must turn that back into byte address 0x0040.
// PRU0 is not written, so its line shows the state a new board starts with. The whole output is
// compared, which fixes the order and wording of all three lines.
TEST(PrussCheck, ReadyBoardShowsBothPrusDecoded) {
    SimBoard board;
    // PRU1 started at byte address 0x40 the way prussdrv_exec_program_at writes CONTROL.
    board.write_word(pruss_test::kPru1Control, ((0x40u / 4) << 16) | 0x2u);
    board.write_run_status(getpid());  // a live run executes the board

    const ProcessResult r = run_check(board);

    EXPECT_EQ(r.exit_status, kReady) << r.out;
    EXPECT_EQ(r.out,
              "ready: AM335x PRU-ICSS at 0x4a300000, " + board.root() +
                  "/dev/uio1 and uio2 open\n"
                  "PRU0: halted, start address 0x0000 (CONTROL 0x00000001)\n"
                  "PRU1: running, start address 0x0040 (CONTROL 0x00100002)\n");
}

// 0xE includes the 0x2 that marks PRU1 as running in the test above, so the decoder has to look at
// the other bits before it settles on running.
TEST(PrussCheck, SleepingPruIsToldApartFromRunning) {
    SimBoard board;
    board.write_word(pruss_test::kPru0Control, 0x0000000Eu);
    board.write_run_status(getpid());

    const ProcessResult r = run_check(board);

    EXPECT_EQ(r.exit_status, kReady) << r.out;
    EXPECT_NE(r.out.find("PRU0: sleeping, start address 0x0000 (CONTROL 0x0000000e)\n"),
              std::string::npos)
        << r.out;
}

// An enabled core that no live `pruss-sim run` executes does not run, whatever CONTROL says:
// no run at all, or the status a killed run left behind (its RUNSTATE too).
struct NotExecutedCase {
    const char* name;
    bool killed_run;
    // Both values have 0x0010 in the upper half, hence the shared start address 0x0040. They
    // differ only in 0x8000, which must not make the core count as running.
    uint32_t control;
};

class PrussCheckNotExecuted : public ::testing::TestWithParam<NotExecutedCase> {};

TEST_P(PrussCheckNotExecuted, SaysSoWithTheCommandThatRunsIt) {
    SimBoard board;
    board.write_word(pruss_test::kPru1Control, GetParam().control);
    // The status names a process that no longer exists, so the presence of a status alone must not
    // pass for a live run.
    if (GetParam().killed_run) board.write_run_status(pruss_test::gone_process_id());

    const ProcessResult r = run_check(board);

    EXPECT_EQ(r.exit_status, kReady) << r.out;
    // The formatted text is 96 characters, which fits. The board root is appended later as a
    // std::string, so a long path can't be cut off here.
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "PRU1: enabled but not executed, start address 0x0040 (CONTROL 0x%08x); start `pruss-sim run ",
                  GetParam().control);
    EXPECT_NE(r.out.find(expected + board.root() + "`\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PRU0: halted"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Boards, PrussCheckNotExecuted,
                         ::testing::Values(NotExecutedCase{"no_run", false, 0x00100002u},
                                           NotExecutedCase{"killed_run", true, 0x00108002u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrussCheck, LeavesTheBoardAsItFoundIt) {
    SimBoard board;
    board.write_word(pruss_test::kPru1Control, 0x00000002u);
    // Taken after the write above, so the comparison covers only what the check itself changes.
    // PRU1 is enabled at this point, which would show a check that halts or resets cores.
    const std::vector<uint32_t> before = board.window();

    ASSERT_EQ(run_check(board).exit_status, kReady);

    EXPECT_EQ(board.window(), before);
}

TEST(PrussCheck, SimulationLibraryWithoutBoardSaysSo) {
    // options.env below has no entry for this variable, so a value exported by the shell that
    // started the tests is removed here.
    unsetenv("PRUSS_SIM_ROOT");
    ProcessOptions options;
    options.env = {"LD_LIBRARY_PATH=" + pruss_test::simulation_library_dir()};

    const ProcessResult r = pruss_test::run_process({PRUSS_CHECK_PATH}, options);

    EXPECT_EQ(r.exit_status, kNotReady) << r.out;
    EXPECT_EQ(pruss_test::count_occurrences(r.out, "\n"), 1u) << r.out;
    EXPECT_NE(r.out.find("PRUSS_SIM_ROOT is not set"), std::string::npos) << r.out;
}

TEST(PrussCheck, RefusesArgumentsWithUsageOnStandardError) {
    SimBoard board;
    const ProcessResult r = run_check(board, {"--verbose"});
    // Status 2 keeps a usage error apart from 1, a board that is not ready. Standard output stays
    // empty, so a script reading it sees no verdict.
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("'--verbose'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: pruss-check\n"), std::string::npos) << r.err;
}

// The mix-ups of a PC user between the board's library and the simulated board's.
TEST(PrussCheckMixup, SimulatedBoardWithTheBoardsLibraryNamesTheSimulationLibraryDirectory) {
    SimBoard board;
    ProcessOptions options;
    // The build's own RUNPATH leads to the board's library.
    options.env = {"PRUSS_SIM_ROOT=" + board.root(), "LD_LIBRARY_PATH="};

    const ProcessResult r = pruss_test::run_process({PRUSS_CHECK_PATH}, options);

    EXPECT_EQ(r.exit_status, kNotReady) << r.out << r.err;
    EXPECT_EQ(pruss_test::count_occurrences(r.out, "\n"), 1u) << r.out;
    EXPECT_NE(r.out.find("PRUSS_SIM_ROOT is set, but the library loaded is the board's"),
              std::string::npos)
        << r.out;
    // Resolved to an absolute path, which also makes a missing directory throw here instead of
    // failing less clearly below.
    const std::string expected_dir = fs::canonical(pruss_test::simulation_library_dir()).string();
    const size_t at = r.out.find("LD_LIBRARY_PATH=");
    ASSERT_NE(at, std::string::npos) << r.out;
    // "LD_LIBRARY_PATH=" is 16 characters, and the 17 also drops the final newline. With `at` 100
    // and a 12-character directory the output is 129 long, and 129 - 100 - 17 = 12. This needs the
    // directory to be the last thing on the line.
    const std::string named = r.out.substr(at + 16, r.out.size() - at - 17);
    std::error_code ec;
    // Compares the directories themselves, so a different spelling or a symlink still passes. With
    // `ec`, a path that doesn't exist gives false instead of an exception.
    EXPECT_TRUE(fs::equivalent(named, expected_dir, ec)) << named << " vs " << expected_dir;
}

// The machine running the tests is a PC (or qemu on one): no AM335x device tree.
TEST(PrussCheckMixup, MachineThatIsNotAnAm335xNamesTheSimulatedBoardsVariables) {
    // On a machine without a device tree the open fails, `soc` stays empty and the test goes on.
    // The property holds NUL-separated strings, which is why it is read byte by byte and searched
    // as a whole.
    std::ifstream compatible("/proc/device-tree/compatible");
    const std::string soc((std::istreambuf_iterator<char>(compatible)), {});
    if (soc.find("ti,am33xx") != std::string::npos) GTEST_SKIP() << "running on an AM335x";
    unsetenv("PRUSS_SIM_ROOT");
    ProcessOptions options;
    options.env = {"LD_LIBRARY_PATH="};

    const ProcessResult r = pruss_test::run_process({PRUSS_CHECK_PATH}, options);

    EXPECT_EQ(r.exit_status, kNotReady) << r.out << r.err;
    EXPECT_EQ(pruss_test::count_occurrences(r.out, "\n"), 1u) << r.out;
    for (const char* part : {"not ready: this machine is not an AM335x board (",
                             "PRUSS_SIM_ROOT=DIR", "LD_LIBRARY_PATH=/"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
    // Boot overlay advice makes sense only on a real board, so it must not appear here.
    EXPECT_EQ(r.out.find("uEnv.txt"), std::string::npos) << r.out;
}

TEST(PrussCheckMixup, DirectoryThatIsNotABoardSaysHowToMakeOne) {
    SimBoard board;  // only for a scratch directory of its own
    // Both a directory without board.conf and a path that doesn't exist must give the same
    // message.
    const struct {
        const char* name;
        bool exists;
    } kDirs[] = {{"empty", true}, {"missing", false}};
    for (const auto& d : kDirs) {
        const std::string dir = board.root() + "/" + d.name;
        if (d.exists) fs::create_directory(dir);
        ProcessOptions options;
        options.env = {"PRUSS_SIM_ROOT=" + dir,
                       "LD_LIBRARY_PATH=" + pruss_test::simulation_library_dir()};

        const ProcessResult r = pruss_test::run_process({PRUSS_CHECK_PATH}, options);

        EXPECT_EQ(r.exit_status, kNotReady) << r.out;
        EXPECT_EQ(r.out, "not ready: PRUSS_SIM_ROOT is " + dir +
                             ", which is not a simulated board (no board.conf); make one with: "
                             "pruss-sim create " + dir + "\n");
        // The check may only suggest the create command, never carry it out.
        EXPECT_FALSE(fs::exists(dir + "/board.conf"));
    }
}

// The words of PRUSS_TEST_EMULATOR, which the runner would otherwise put before setpriv.
std::vector<std::string> take_emulator_words() {
    std::vector<std::string> words;
    if (const char* emulator = std::getenv("PRUSS_TEST_EMULATOR")) {
        std::istringstream in(emulator);
        for (std::string word; in >> word;) words.push_back(word);
        unsetenv("PRUSS_TEST_EMULATOR");
    }
    return words;
}

// A copy of `file` in `dir` that every user may read and run.
std::string copy_for_everyone(const std::string& file, const fs::path& dir) {
    const fs::path copy = dir / fs::path(file).filename();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}

TEST(PrussCheck, DeviceWithoutPermissionNamesTheGroupAndTheRule) {
    SimBoard board;
    // dev/uioN lead to the board's one memory file; mode 0000 refuses everyone but root.
    const fs::path memory = fs::canonical(fs::path(board.root()) / "dev/uio1");
    // canonical above followed the link, so this changes the file that the device nodes lead to.
    fs::permissions(memory, fs::perms::none);
    // Another user must still be able to pass through the root directory. Otherwise the failure
    // would be about reaching the path, not about opening the device.
    fs::permissions(board.root(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);

    std::vector<std::string> argv;
    ProcessOptions options;
    options.env = board.env();
    std::vector<std::string> emulator = take_emulator_words();
    std::string check = PRUSS_CHECK_PATH;
    // Root ignores file modes and would open the device anyway, so the check has to run as another
    // user. An ordinary user skips this block and runs the program from the build tree.
    if (geteuid() == 0) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "running as root without setpriv to drop privileges";
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
        // The build tree may lie where nobody cannot reach it (under /root, say): it runs
        // copies, from a folder of the board's.
        const fs::path bin = fs::path(board.root()) / "bin";
        fs::create_directory(bin);
        // Only words with a slash that name a regular file are copied. Options and bare command
        // names stay as they are, the latter being looked up through PATH.
        for (std::string& word : emulator)
            if (word.find('/') != std::string::npos && fs::is_regular_file(word))
                word = copy_for_everyone(word, bin);
        check = copy_for_everyone(check, bin);
        copy_for_everyone(pruss_test::simulation_library_dir() + "/libprussdrv.so.1", bin);
        options.env.push_back("LD_LIBRARY_PATH=" + bin.string());
    }
    // Order matters: setpriv with its options first, then the emulator, then the program the
    // emulator is to run. Either prefix may be absent.
    for (const std::string& word : emulator) argv.push_back(word);
    argv.push_back(check);
    const ProcessResult r = pruss_test::run_process(argv, options);
    // Restored before the expectations, so the board is usable again whichever of them fail. The
    // output was already captured while the mode was 0000.
    fs::permissions(memory, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(r.exit_status, kNotReady) << r.out << r.err;
    EXPECT_NE(r.out.find("no permission to open " + board.root() + "/dev/uio1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mode 0000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("60-pruss-uio.rules giving it to group pruss"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("or run as root"), std::string::npos) << r.out;
}

}  // namespace
