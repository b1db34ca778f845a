// SPDX-License-Identifier: MIT
// pruss-sim run executing firmware that our simulation library loads, starts, signals and
// halts, as a host program on a board would; and pruss-sim disasm.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assembler.h"
#include "board.h"
#include "process.h"
#include "pruss_intc_mapping.h"
#include "prussdrv.h"
#include "sim_board.h"

namespace pruss_test {
namespace {

using namespace std::chrono_literals;

// The word that ends each test program which is expected to stop; the disassembler test below
// lists it as `halt`.
constexpr uint32_t kHalt = 0x2A000000;
// Raw status of system events 0 to 31 in the interrupt controller, one bit per event. The tests
// read it straight from board memory to see whether an event is still pending.
constexpr uint32_t kSrsr0 = kIntc + 0x200;
// Two bits of a core's control register: the first is what the host asks for, the second is
// whether the core is executing. They can differ for a while, because the host library sets the
// one and the emulator process answers with the other.
constexpr uint32_t kEnable = 1u << 1, kRunState = 1u << 15;
// Generous: the emulator is another process and the machine may be busy or emulated.
constexpr auto kPatience = 10s;

// Bytes are written least significant first whatever the byte order of the machine running the
// test, so 0x240100E0 becomes E0 00 01 24 in the file. An existing file is replaced, not appended
// to.
void write_image(const std::string& path, const std::vector<uint32_t>& words)
{
    std::ofstream out(path, std::ios::binary);
    for (uint32_t word : words) {
        const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                               static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
        out.write(bytes, 4);
    }
}

// A board, this process's library on it, and pruss-sim run executing its cores.
class RunTest : public ::testing::Test {
protected:
    // The order matters. The environment variable must name the board before the library is
    // initialised, and the interrupt controller is mapped before the emulator starts. Each test
    // then loads its program while the emulator is already running or coming up, so everything it
    // expects of a core has to be waited for.
    void SetUp() override
    {
        board_ = std::make_unique<SimBoard>();
        setenv("PRUSS_SIM_ROOT", board_->root().c_str(), 1);
        ASSERT_EQ(prussdrv_init(), 0);
        ASSERT_EQ(prussdrv_open(PRU_EVTOUT_0), 0);
        tpruss_intc_initdata standard = PRUSS_INTC_INITDATA;
        ASSERT_EQ(prussdrv_pruintc_init(&standard), 0);
        run_ = std::make_unique<Process>(
            std::vector<std::string>{pruss_sim_path(), "run", board_->root(), "--speed", "max"},
            ProcessOptions{{}, {}, 60000ms});
    }
    // Also runs when SetUp stopped at a failed assertion or a test has already ended the emulator
    // itself; run_ is null in both cases and the check of the exit status is skipped. Otherwise
    // SIGINT must lead to an orderly exit with status 0.
    void TearDown() override
    {
        prussdrv_exit();
        unsetenv("PRUSS_SIM_ROOT");
        if (run_) {
            run_->send_signal(SIGINT);
            ProcessResult result = run_->wait();
            EXPECT_EQ(result.exit_status, 0) << result.err;
        }
    }

    // Every program goes to the same file in the board's directory, so a second call in one test
    // would overwrite the first. The callers pass the result's c_str() within one full expression,
    // which keeps the temporary string alive for the whole library call.
    std::string image(const std::vector<uint32_t>& words)
    {
        const std::string path = board_->root() + "/text.bin";
        write_image(path, words);
        return path;
    }
    uint32_t control(unsigned pru) const { return board_->read_word(pru ? kPru1Control : kPru0Control); }
    // The status register is the word after the control register. The tests compare it with the
    // program counter, which counts instruction words, not bytes.
    uint32_t status(unsigned pru) const { return board_->read_word((pru ? kPru1Control : kPru0Control) + 4); }
    // Both bits must be clear: a core that is enabled but not yet picked up by the emulator does
    // not count as halted. A control word of zero passes as well, so this alone does not prove
    // that a program ran or that it reached its HALT.
    bool halted(unsigned pru) const { return (control(pru) & (kEnable | kRunState)) == 0; }

    // Declared before run_ so that it is destroyed after it: the board outlives the object of the
    // process that works on it.
    std::unique_ptr<SimBoard> board_;
    std::unique_ptr<Process> run_;
};

// The first four words point C28 at shared RAM: 0x0100 goes to the core's own CTPPR0 at 0x22028
// and stands for address 0x00010000. The write to r31 is 0x23, the strobe bit 0x20 plus 3, and
// raises event 16 + 3 = 19.
TEST_F(RunTest, ExecutesTheLoadedProgramToItsHalt)
{
    // Store 0xCAFEBABE to shared RAM through C28, raise event 19, halt.
    ASSERT_EQ(prussdrv_exec_program(0, image({0x240100E0, 0x240002C1, 0x24202881, 0xE1002180, 0x24CAFEC2,
                                              0x24BABE82, 0x81083C82, 0x2400231F, kHalt})
                                           .c_str()),
              0);
    // The HALT is the ninth word, index 8, and the program counter stays on it. Asking for both
    // tells this end from a stop at an earlier instruction.
    ASSERT_TRUE(wait_until([&] { return halted(0) && status(0) == 8; }, kPatience))
        << std::hex << control(0) << " " << status(0);
    EXPECT_EQ(board_->read_word(kSharedRam + 8), 0xCAFEBABEu);
    // The firmware's event reaches the host's wait (host 2 = event-out line 0).
    EXPECT_NE(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_0, 5000000), 0u);  // 0: timed out
    EXPECT_EQ(prussdrv_pru_clear_event(PRU_EVTOUT_0, PRU0_ARM_INTERRUPT), 0);
    // Clearing through the library must reach the raw status too, not just end the host's wait.
    EXPECT_EQ(board_->read_word(kSrsr0) & (1u << PRU0_ARM_INTERRUPT), 0u);
}

// The first instruction waits for bit 30 of r31, the line of host interrupt 0, to which the
// standard mapping routes event 21. The core therefore runs but stays at PC 0 until the host sends
// that event.
TEST_F(RunTest, FirmwareWaitsForTheHostsEvent)
{
    // wbs r31, 30; clear event 21 through SICR; signal event 19; halt.
    ASSERT_EQ(prussdrv_exec_program(0, image({0xC91EFF00, 0x24001581, 0x81242081, 0x2400231F, kHalt}).c_str()), 0);
    // Without this wait the next check could pass merely because the emulator had not started the
    // core yet.
    ASSERT_TRUE(wait_until([&] { return (control(0) & kRunState) != 0; }, kPatience));
    // A check that something does not happen: it passes only by waiting out the full 200 ms.
    EXPECT_FALSE(wait_until([&] { return halted(0); }, 200ms));
    EXPECT_EQ(status(0), 0u);
    ASSERT_EQ(prussdrv_pru_send_event(ARM_PRU0_INTERRUPT), 0);
    EXPECT_NE(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_0, 10000000), 0u);
    // The firmware signals event 19 one instruction before its HALT, so the host can wake while
    // the core is still running. The halt needs a wait of its own.
    ASSERT_TRUE(wait_until([&] { return halted(0); }, kPatience));
    // The host never clears event 21 here, so a clear bit shows that the firmware's own write to
    // SICR took effect.
    EXPECT_EQ(board_->read_word(kSrsr0) & (1u << ARM_PRU0_INTERRUPT), 0u);
}

// The four set-up words run once; the closing branch goes back two words, from index 6 to the add
// at index 4. Since the program has no HALT, only the host can stop it.
TEST_F(RunTest, DisableStopsTheCoreAndEnableRestartsIt)
{
    // C28 = shared RAM (PRU1's CTPPR0 at 0x24028); r2 counts up into shared RAM word 0, for ever.
    ASSERT_EQ(prussdrv_exec_program(1, image({0x240100E0, 0x240002C1, 0x24402881, 0xE1002180, 0x0101E2E2,
                                              0x81003C82, 0x7F0000FE})
                                           .c_str()),
              0);
    ASSERT_TRUE(wait_until([&] { return board_->read_word(kSharedRam) > 1000; }, kPatience));
    ASSERT_EQ(prussdrv_pru_disable(1), 0);
    // Disabling is a request to another process. The count may be sampled only after the run state
    // has dropped, or a late store could change it and fail the next check.
    ASSERT_TRUE(wait_until([&] { return (control(1) & kRunState) == 0; }, kPatience));
    const uint32_t stopped = board_->read_word(kSharedRam);
    EXPECT_FALSE(wait_until([&] { return board_->read_word(kSharedRam) != stopped; }, 200ms));
    ASSERT_EQ(prussdrv_pru_enable(1), 0);
    // Any change is accepted, so the test holds whether the count goes on from where it stopped or
    // begins again.
    EXPECT_TRUE(wait_until([&] { return board_->read_word(kSharedRam) != stopped; }, kPatience));
}

TEST_F(RunTest, ProgramErrorHaltsTheCoreAndIsReported)
{
    ASSERT_EQ(prussdrv_exec_program(1, image({0x12E0E0E0, 0x28000000}).c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return halted(1); }, kPatience));
    ASSERT_TRUE(wait_until([&] {
        ProcessResult show = run_process({pruss_sim_path(), "show", board_->root()});
        return show.out.find("program error: PRU1: PC 0x0001, word 0x28000000") != std::string::npos;
    }, kPatience));
    ProcessResult show = run_process({pruss_sim_path(), "show", board_->root()});
    EXPECT_NE(show.out.find("executed by pruss-sim run"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("halted on a program error, PC 0x0001"), std::string::npos) << show.out;
    run_->send_signal(SIGINT);
    ProcessResult result = run_->wait();
    run_.reset();
    EXPECT_EQ(result.exit_status, 3) << "a program error during the run";
    EXPECT_EQ(count_occurrences(result.err, "PRU1: PC 0x0001, word 0x28000000"), 1u) << result.err;
}

// SIGKILL leaves RUNSTATE and the run status behind: the next tools find the process gone and
// treat the cores as not executed, rather than wait for a halt that nothing will make.
TEST_F(RunTest, AKilledRunLeavesNoCoreToWaitFor)
{
    ASSERT_EQ(prussdrv_exec_program(1, image({0x79000000}).c_str()), 0);  // qba 0
    ASSERT_TRUE(wait_until([&] { return (control(1) & kRunState) && std::filesystem::exists(board_->root() + "/run.status"); },
                           kPatience));
    run_->send_signal(SIGKILL);
    run_->wait();
    run_.reset();
    ASSERT_NE(control(1) & kRunState, 0u) << "what a killed run leaves";

    ProcessResult show = run_process({pruss_sim_path(), "show", board_->root()});
    EXPECT_NE(show.out.find("PRU1: enabled but not executed"), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("executed by pruss-sim run"), std::string::npos) << show.out;
    // The library's halt wait (a load halts the core first) does not wait for the dead run.
    EXPECT_EQ(prussdrv_exec_program(1, image({kHalt}).c_str()), 0) << std::strerror(errno);
    ProcessResult halt = run_process({pruss_sim_path(), "halt", board_->root(), "pru1"});
    EXPECT_EQ(halt.exit_status, 0) << halt.err;
}

// Two emulators on one board would both execute its cores and replace each other's pin logs.
TEST_F(RunTest, ASecondRunOfTheSameBoardIsRefused)
{
    // The status file shows that the first emulator has taken the board. Starting the second one
    // earlier could let it win, and the wrong process would be refused.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!std::filesystem::exists(board_->root() + "/run.status") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const auto log_before = std::filesystem::last_write_time(board_->root() + "/pru1-pins.ring");
    // The time limit makes the second run end by itself if it is wrongly accepted, so the test
    // fails instead of hanging.
    ProcessResult second = run_process({pruss_sim_path(), "run", board_->root(), "--seconds", "0.2"});
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_NE(second.err.find("is already run by another pruss-sim run"), std::string::npos) << second.err;
    // The refusal must come before anything is touched: the pin log keeps its time stamp, and the
    // status file of the first run must not be removed by the second one on its way out.
    EXPECT_EQ(std::filesystem::last_write_time(board_->root() + "/pru1-pins.ring"), log_before);
    EXPECT_TRUE(std::filesystem::exists(board_->root() + "/run.status"));
}

// A run that has released its cores and dropped its status still holds the board while it keeps
// the state; a run started right then (after `kill`, once `pins --set` returned) waits for it.
TEST(RunCommand, WaitsForARunThatIsEnding)
{
    SimBoard board;
    const std::string lock_path = board.root() + "/run.lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    std::thread ending([fd] {
        std::this_thread::sleep_for(300ms);
        ::close(fd);
    });
    ProcessResult result = run_process({pruss_sim_path(), "run", board.root(), "--speed", "max", "--cycles", "1000"});
    ending.join();
    EXPECT_EQ(result.exit_status, 0) << result.err;
}

TEST(RunCommand, EndsAfterItsSecondsAndLeavesNoStatus)
{
    SimBoard board;
    ProcessResult result = run_process({pruss_sim_path(), "run", board.root(), "--seconds", "0.2"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(board.root() + "/run.status"));
    ProcessResult show = run_process({pruss_sim_path(), "show", board.root()});
    EXPECT_EQ(show.out.find("executed by"), std::string::npos);
}

// The smallest window accepted: PRU1's instruction RAM starts at 0x38000 and is 0x2000 bytes long,
// so it ends at 0x3A000. The case window_one_word_short below checks the other side of this limit.
TEST(RunCommand, RunsABoardWhoseWindowEndsWithPru1sIram)
{
    SimBoard board({Variant::am33xx, true, true, 0x3A000});
    ProcessResult result = run_process({pruss_sim_path(), "run", board.root(), "--seconds", "0.2"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
}

// --cycles stops the board's clock at exactly that count: CYCLE of a core counting from the
// first cycle shows it (several chunks, and one of zero cycles).
TEST(RunCommand, CyclesRunsTheClockForExactlyThatManyCycles)
{
    constexpr uint32_t kCounterEnable = 1u << 3;
    constexpr uint32_t kQbaSelf = 0x79000000;  // qba 0: one cycle a turn
    for (uint64_t cycles : {0ull, 1ull, 123457ull}) {
        // A new board for each count, so that CYCLE starts from zero each time.
        SimBoard board;
        board.write_word(kPru0Iram, kQbaSelf);
        // The core is enabled in memory before the emulator exists, so its first executed cycle is
        // also the first one counted. With 0 cycles it must not execute at all, and CYCLE reads 0.
        board.write_word(kPru0Control, 2 | kCounterEnable);
        ProcessResult result = run_process(
            {pruss_sim_path(), "run", board.root(), "--speed", "max", "--cycles", std::to_string(cycles)});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(board.read_word(kPru0Control + 0x0C), cycles) << cycles << " cycles";
        EXPECT_FALSE(std::filesystem::exists(board.root() + "/run.status"));
    }
}

// Both cores busy and meeting in shared RAM (a ping-pong, PRU1 posting its own CYCLE too,
// PRU0 toggling a pin): the same --cycles give the same memory file, run ahead or exact.
std::vector<char> memory_after_ping_pong(const std::vector<std::string>& options)
{
    constexpr uint32_t kPru1Iram = 0x38000;
    // mov r22, 0x10000; loop: add r1, r1, 1; sbbo &r1, r22, 0, 4;
    // wait: lbbo &r2, r22, 4, 4; qbne wait, r2, r1; xor r30, r30, 1; qba loop
    const uint32_t pru0[] = {0x240001d6, 0x24000096, 0x0101e1e1, 0xe1003681,
                             0xf1043682, 0x6ee1e2ff, 0x1501fefe, 0x7f0000fb};
    // mov r22, 0x10000; mov r25, 0x24000; loop: lbbo &r1, r22, 0, 4; qbeq loop, r1, r2;
    // mov r2, r1; lbbo &r5, r25, 0x0c, 4; sbbo &r1, r22, 4, 4; sbbo &r5, r22, 8, 4; qba loop
    const uint32_t pru1[] = {0x240001d6, 0x24000096, 0x240002d9, 0x24400099, 0xf1003681,
                             0x56e2e1ff, 0x10e1e1e2, 0xf10c3985, 0xe1043681, 0xe1083685, 0x7f0000fa};
    SimBoard board;
    for (size_t n = 0; n < std::size(pru0); ++n)
        board.write_word(kPru0Iram + 4 * n, pru0[n]);
    for (size_t n = 0; n < std::size(pru1); ++n)
        board.write_word(kPru1Iram + 4 * n, pru1[n]);
    // Enable plus cycle counter on both cores, written before the emulator starts so that they
    // begin together.
    board.write_word(kPru0Control, 2 | 8);
    board.write_word(kPru1Control, 2 | 8);
    std::vector<std::string> command = {pruss_sim_path(), "run", board.root(), "--speed", "max", "--cycles", "300001"};
    command.insert(command.end(), options.begin(), options.end());
    ProcessResult result = run_process(command);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Guards the comparison: if the cores had never run, the files would be equal and prove
    // nothing. EXPECT is used because a fatal ASSERT needs a function that returns void.
    EXPECT_GT(board.read_word(0x10000), 1000u) << "the cores did not play";
    // Read only after the emulator has exited, and returned by value, since the board is gone when
    // this function returns.
    std::ifstream in(board.board().memory_path(), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RunCommand, SameCyclesGiveTheSameMemoryRunAheadOrExact)
{
    const std::vector<char> first = memory_after_ping_pong({});
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == memory_after_ping_pong({})) << "two runs differ";
    EXPECT_TRUE(first == memory_after_ping_pong({"--exact"})) << "the exact run differs";
    // The default engine is the block compiler where the build has it.
    EXPECT_TRUE(first == memory_after_ping_pong({"--engine", "interp"})) << "the interpreted run differs";
    EXPECT_TRUE(first == memory_after_ping_pong({"--exact", "--engine", "interp"})) << "the exact interpreted run differs";
}

// The load is 0x000A into r1, so its line ends with r1=0x0000000a, while the halt changes no
// register and its line ends after the mnemonic.
TEST(RunCommand, TraceListsEachInstructionWithTheRegistersItChanged)
{
    SimBoard board;
    board.write_word(kPru0Iram, 0x24000AE1);  // ldi r1, 10
    board.write_word(kPru0Iram + 4, kHalt);
    board.write_word(kPru0Control, 2);
    const std::string trace = board.root() + "/trace.txt";
    ProcessResult result =
        run_process({pruss_sim_path(), "run", board.root(), "--seconds", "0.2", "--trace", trace});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::ifstream in(trace);
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "PRU0 cycle 0 pc 0x0000 ldi r1, 10                   r1=0x0000000a");
    EXPECT_EQ(second, "PRU0 cycle 1 pc 0x0001 halt");
    // The emulator goes on until its 0.2 seconds are over, but a halted core adds no lines to the
    // trace.
    EXPECT_FALSE(std::getline(in, third));
}

// The exit status tells a script whether a core stopped on a program error during the run.
TEST(RunCommand, ExitStatusIsThreeAfterAProgramError)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> pru0, pru1;  // empty: the core stays disabled
        int status;
    };
    const Case cases[] = {
        {"halts", {kHalt}, {}, 0},
        {"loops on both cores", {0x79000000}, {0x79000000}, 0},
        {"illegal word", {}, {0x12E0E0E0, 0x28000000}, 3},
        // r1 = 0x4804C100, lbbo &r3, r1, 0x34, 4: GPIO1 with the OCP master port still closed
        {"closed OCP port", {0x244804C1, 0x24C10081, 0xF1342183}, {0x79000000}, 3},
    };
    for (const Case& c : cases) {
        SimBoard board;
        for (unsigned n = 0; n < 2; ++n) {
            const std::vector<uint32_t>& words = n ? c.pru1 : c.pru0;
            for (size_t i = 0; i < words.size(); ++i)
                board.write_word((n ? kPru1Iram : kPru0Iram) + 4 * static_cast<uint32_t>(i), words[i]);
            if (!words.empty())
                board.write_word(n ? kPru1Control : kPru0Control, 2);
        }
        ProcessResult result = run_process({pruss_sim_path(), "run", board.root(), "--speed", "max", "--cycles", "100000"});
        EXPECT_EQ(result.exit_status, c.status) << c.name << ": " << result.err;
        EXPECT_EQ(result.err.find("program error") != std::string::npos, c.status == 3) << c.name << ": " << result.err;
    }
}

// Firmware that reads GPIO1 before it opens the OCP master port relies on an earlier program
// having opened it: on a board made with --ocp-open it runs; on a fresh board it stops at once.
TEST(RunCommand, OcpOpenBoardsRunFirmwareThatLeavesThePortAsFound)
{
    for (const bool open : {false, true}) {
        char pattern[] = "/tmp/ocp-open-test.XXXXXX";
        const std::string dir = std::string(mkdtemp(pattern)) + "/board";
        std::vector<std::string> create = {pruss_sim_path(), "create", dir};
        if (open)
            create.push_back("--ocp-open");
        ASSERT_EQ(run_process(create).exit_status, 0);
        EXPECT_EQ(run_process({pruss_sim_path(), "read", dir, "0x26004", "0"}).out, open ? "0x0000000a\n" : "0x0000001a\n");
        // r1 = 0x4804C100; lbbo &r3, r1, 0x38, 4 (DATAIN); halt
        for (const auto& [word, value] : {std::pair<uint32_t, uint32_t>{0, 0x244804C1}, {1, 0x24C10081}, {2, 0xF1382183},
                                           {3, kHalt}})
            ASSERT_EQ(run_process({pruss_sim_path(), "write", dir, "pru0-iram", std::to_string(word), std::to_string(value)})
                          .exit_status,
                      0);
        ASSERT_EQ(run_process({pruss_sim_path(), "start", dir, "pru0"}).exit_status, 0);
        const ProcessResult run = run_process({pruss_sim_path(), "run", dir, "--speed", "max", "--cycles", "1000"});
        EXPECT_EQ(run.exit_status, open ? 0 : 3) << run.err;
        EXPECT_EQ(run.err.find("OCP master port disabled") != std::string::npos, !open) << run.err;
        std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
    }
}

// However a run ends but SIGKILL (a signal, the cycles it was given, an output it cannot
// write), it releases each core that was running: RUNSTATE drops, the registers show in the
// debug block and the run status goes. Only a run that ends in order keeps the board's state.
TEST(RunCommand, EveryEndReleasesTheCores)
{
    struct Case {
        const char* name;
        int signal;  // 0: none, the run ends by itself
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, {}, 0},   {"SIGTERM", SIGTERM, {}, 0}, {"SIGHUP", SIGHUP, {}, 0},
        {"SIGUSR1", SIGUSR1, {}, 0}, {"SIGALRM", SIGALRM, {}, 0}, {"SIGQUIT", SIGQUIT, {}, 0},
        {"SIGIO", SIGIO, {}, 0},     {"SIGPWR", SIGPWR, {}, 0},   {"SIGRTMIN", SIGRTMIN, {}, 0},
        {"--cycles", 0, {"--cycles", "5000"}, 0}, {"unwritable VCD", 0, {"--vcd", "/dev/full"}, 1},
        {"unwritable trace", 0, {"--trace", "/dev/full"}, 1},
    };
    struct Pru {
        uint32_t control, iram;
    };
    constexpr uint32_t kGpreg5 = 0x400 + 4 * 5;
    for (const Pru pru : {Pru{kPru0Control, kPru0Iram}, Pru{kPru1Control, kPru1Iram}}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (pru.control == kPru0Control ? ", PRU0" : ", PRU1");
            SimBoard board;
            board.write_word(pru.iram, 0x241234E5);      // ldi r5, 0x1234
            board.write_word(pru.iram + 4, 0x79000000);  // qba 0
            board.write_word(pru.control, 2);
            std::vector<std::string> command = {pruss_sim_path(), "run", board.root(), "--speed", "max"};
            command.insert(command.end(), c.options.begin(), c.options.end());
            Process run(command, ProcessOptions{{}, {}, 60000ms});
            if (c.signal) {
                ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(board.root() + "/run.status") &&
                                                    (board.read_word(pru.control) & kRunState); },
                                       kPatience))
                    << name;
                run.send_signal(c.signal);
            }
            ProcessResult result = run.wait();
            EXPECT_EQ(result.exit_status, c.status) << name << ": " << result.err;
            EXPECT_EQ(board.read_word(pru.control) & kRunState, 0u) << name;
            EXPECT_EQ(board.read_word(pru.control) & kEnable, kEnable) << name << ": the host's ENABLE stays";
            EXPECT_EQ(board.read_word(pru.control + kGpreg5), 0x1234u) << name << ": the registers are published";
            EXPECT_FALSE(std::filesystem::exists(board.root() + "/run.status")) << name;
            EXPECT_EQ(std::filesystem::exists(board.root() + "/board.state"), c.status == 0) << name;
        }
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // after "run"; "BOARD" is replaced by the board
    // 2 for a mistake in the command line itself, 1 for a well-formed command that cannot be
    // carried out on the given board or file.
    int status;
    // Only a part of the text on standard error, so the wording around it may change.
    const char* message;
    // Last and with a default, so that only the case about the window has to give it.
    uint32_t window_size = 0x80000;
};

class RunUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(RunUsage, IsRefusedWithAMessage)
{
    SimBoard board(BoardOptions{GetParam().name == std::string("am18xx") ? Variant::am18xx : Variant::am33xx, true,
                                true, GetParam().window_size});
    // Inputs beside the board's own files: a stimulus, a second name for it, a FIFO nobody writes.
    std::ofstream(board.root() + "/s.stim") << "# nothing\n";
    std::filesystem::create_hard_link(board.root() + "/s.stim", board.root() + "/same.stim");
    ASSERT_EQ(mkfifo((board.root() + "/fifo").c_str(), 0600), 0);
    std::vector<std::string> argv{pruss_sim_path()};
    for (const std::string& arg : GetParam().args)
        argv.push_back(arg.rfind("BOARD", 0) == 0 ? board.root() + arg.substr(5) : arg);
    ProcessResult result = run_process(argv, ProcessOptions{{}, board.root()});  // relative names: in the board
    EXPECT_EQ(result.exit_status, GetParam().status);
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunUsage,
    ::testing::Values(UsageCase{"no_board", {"run"}, 2, "needs a board directory"},
                      UsageCase{"bad_speed", {"run", "BOARD", "--speed", "fast"}, 2, "neither real nor max"},
                      UsageCase{"bad_seconds", {"run", "BOARD", "--seconds", "-1"}, 2, "positive number"},
                      UsageCase{"bad_cycles", {"run", "BOARD", "--cycles", "-5"}, 2, "not a number of cycles"},
                      UsageCase{"cycles_past_64_bits", {"run", "BOARD", "--cycles", "18446744073709551616"}, 2,
                                "not a number of cycles"},
                      UsageCase{"cycles_without_value", {"run", "BOARD", "--cycles"}, 2, "needs a value"},
                      UsageCase{"unknown_option", {"run", "BOARD", "--fast"}, 2, "unknown option"},
                      UsageCase{"vcd_pins_without_vcd", {"run", "BOARD", "--vcd-pins", "gpio1.*"}, 2,
                                "--vcd-pins chooses the wires of --vcd FILE"},
                      UsageCase{"vcd_pins_naming_nothing", {"run", "BOARD", "--vcd", "BOARD/x.vcd", "--vcd-pins", "gpio1.4,gpio9.*"},
                                2, "'gpio9.*' names no pin"},
                      UsageCase{"not_a_board", {"run", "/nonexistent"}, 1, "is not a simulated board"},
                      UsageCase{"am18xx", {"run", "BOARD", "--seconds", "1"}, 1, "AM33XX boards only"},
                      UsageCase{"window_one_word_short", {"run", "BOARD", "--seconds", "1"}, 1,
                                "too small to hold both instruction RAMs", 0x39FFC},
                      UsageCase{"unwritable_trace", {"run", "BOARD", "--trace", "/nonexistent/t"}, 1,
                                "cannot write the trace file"},
                      UsageCase{"vcd_is_the_memory_file", {"run", "BOARD", "--cycles", "10", "--vcd", "BOARD/pruss.mem"},
                                2, "/pruss.mem is the board's pruss.mem: the run would replace it"},
                      UsageCase{"trace_is_the_memory_file_by_a_link",
                                {"run", "BOARD", "--cycles", "10", "--trace", "BOARD/dev/uio0"}, 2, "is the board's"},
                      UsageCase{"vcd_is_a_board_file", {"run", "BOARD", "--cycles", "10", "--vcd", "BOARD/board.conf"}, 2,
                                "is the board's board.conf: the run would replace it"},
                      UsageCase{"vcd_is_the_stimulus",
                                {"run", "BOARD", "--cycles", "10", "--stimulus", "BOARD/s.stim", "--vcd", "BOARD/same.stim"},
                                2, "same.stim is the stimulus"},
                      UsageCase{"trace_and_vcd_one_file",
                                {"run", "BOARD", "--cycles", "10", "--trace", "BOARD/out", "--vcd", "BOARD/./out"}, 2,
                                "--trace and --vcd name the same file"},
                      UsageCase{"trace_and_vcd_one_new_file_relative_and_absolute",
                                {"run", "BOARD", "--cycles", "10", "--trace", "new", "--vcd", "BOARD/new"}, 2,
                                "--trace and --vcd name the same file"},
                      UsageCase{"trace_and_vcd_one_new_file_two_relative_names",
                                {"run", "BOARD", "--cycles", "10", "--trace", "./new", "--vcd", "new"}, 2,
                                "--trace and --vcd name the same file"},
                      UsageCase{"stimulus_fifo_without_writer",
                                {"run", "BOARD", "--cycles", "10", "--stimulus", "BOARD/fifo"}, 0, ""},
                      UsageCase{"stimulus_directory", {"run", "BOARD", "--cycles", "10", "--stimulus", "BOARD/dev"}, 1,
                                "not a file of lines (a directory)"},
                      UsageCase{"disasm_without_file", {"disasm"}, 2, "needs a text image"},
                      UsageCase{"disasm_missing_file", {"disasm", "/nonexistent/text.bin"}, 1, "cannot open"},
                      UsageCase{"disasm_bad_origin", {"disasm", "BOARD/pruss.mem", "--origin", "x"}, 2,
                                "not a number"}));

// Read as a stream, a process substitution (a pipe the child holds, named /dev/fd/N) is a
// stimulus like a file.
TEST(RunCommand, StimulusFromAProcessSubstitution)
{
    if (std::getenv("PRUSS_TEST_EMULATOR"))
        GTEST_SKIP() << "the shell would be started under the emulator too";
    SimBoard board;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const char line[] = "50 pru0.r31.3 1\n";
    ASSERT_EQ(write(ends[1], line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    close(ends[1]);
    const ProcessResult result = run_process({pruss_sim_path(), "run", board.root(), "--cycles", "100", "--stimulus",
                                              "/dev/fd/" + std::to_string(ends[0]), "--vcd", board.root() + "/out.vcd"});
    close(ends[0]);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::ifstream vcd(board.root() + "/out.vcd");
    const std::string text{std::istreambuf_iterator<char>(vcd), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("#50\n"), std::string::npos) << text.substr(0, 200);
}

// The origin is given in hexadecimal, printed in decimal and counts words, so the four
// instructions lie at 0x10 to 0x13. The branch at 0x12 has the offset byte 0xFF, which is -1, so
// its target 0x11 is the one address that gets a label.
TEST(Disasm, ListsAnImageAsAssemblerInput)
{
    SimBoard board;
    const std::string path = board.root() + "/text.bin";
    write_image(path, {0x24000AE1, 0x0501E1E1, 0x6F00E1FF, kHalt});
    ProcessResult result = run_process({pruss_sim_path(), "disasm", path, "--origin", "0x10"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out,
              ".origin 16\n"
              "    ldi r1, 10                      // 0010: 24000ae1\n"
              "L0011:\n"
              "    sub r1, r1, 1                   // 0011: 0501e1e1\n"
              "    qbne L0011, r1, 0               // 0012: 6f00e1ff\n"
              "    halt                            // 0013: 2a000000\n");
}

// Firmware reaching GPIO1 through the OCP master port: the board's peripherals are there, and
// what the board tolerates (a reserved offset) is a warning on standard error.
TEST_F(RunTest, FirmwareDrivesAGpioPinAndReadsItBack)
{
    const pruss_asm::Assembly firmware = pruss_asm::assemble(R"(
        lbco    &r0, c4, 4, 4
        clr     r0, r0, 4
        sbco    &r0, c4, 4, 4           // the OCP master port open
        mov     r1, 0x4804C100          // GPIO1 + 0x100
        mov     r2, ~(1 << 21)
        sbbo    &r2, r1, 0x34, 4        // OE: pin 21 an output
        mov     r2, 1 << 21
        sbbo    &r2, r1, 0x94, 4        // SETDATAOUT
        lbbo    &r3, r1, 0x38, 4        // DATAIN
        lbbo    &r4, r1, 0x1C, 4        // 0x11C: reserved
        sbco    &r3, c24, 0, 8
        halt
)");
    ASSERT_TRUE(firmware.ok());
    ASSERT_EQ(prussdrv_exec_program(0, image(firmware.text).c_str()), 0);
    // HALT is the last instruction, so its index is the word count less one. It is computed
    // because the source lines do not map one to one to words: a `mov` of a large constant takes
    // two.
    const uint32_t halt_pc = static_cast<uint32_t>(firmware.text.size() - 1);
    ASSERT_TRUE(wait_until([&] { return halted(0); }, kPatience));
    // A program error also clears both control bits, so only the program counter tells it from a
    // proper end.
    EXPECT_EQ(status(0), halt_pc) << "stopped before its HALT: a program error";
    // The firmware stored r3 and r4 with one 8-byte write to its data RAM. The first word is
    // DATAIN, where pin 21 alone reads high after being driven; the second is what the reserved
    // offset returned, which must be zero.
    EXPECT_EQ(board_->read_word(kPru0DataRam), 1u << 21);
    EXPECT_EQ(board_->read_word(kPru0DataRam + 4), 0u);

    // As in the program error test, the emulator is ended early to get its complete standard
    // error.
    run_->send_signal(SIGINT);
    const ProcessResult result = run_->wait();
    run_.reset();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.err.find("pruss-sim run: warning: GPIO1 at 0x4804C11C: offset 0x11C is reserved"),
              std::string::npos)
        << result.err;
}

// The RAM holds 8192 bytes, or 2048 words. The 2000 words would fit from address 0, but from
// origin 100 they end at 2100, so the size check must include the origin.
TEST(Disasm, RefusesAnImageLargerThanTheInstructionRam)
{
    SimBoard board;
    const std::string path = board.root() + "/big.bin";
    write_image(path, std::vector<uint32_t>(2000, kHalt));
    ProcessResult result = run_process({pruss_sim_path(), "disasm", path, "--origin", "100"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("does not fit the instruction RAM"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
}

// The image is read whole, so a regular file only: an endless device is not read into memory
// without end, a FIFO nobody writes is not waited on, and a file is read one byte past the RAM
// at the most.
TEST(Disasm, ReadsOnlyARegularFileWithinTheInstructionRam)
{
    SimBoard board;
    const std::string fifo = board.root() + "/fifo.bin", big = board.root() + "/big.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(big, std::ios::binary) << std::string(8193, '\0');
    const struct {
        std::string path, message;
    } cases[] = {
        {"/dev/zero", "cannot open /dev/zero: not a regular file (a character device)"},
        {fifo, "cannot open " + fifo + ": not a regular file (a FIFO)"},
        {board.root() + "/none.bin", "cannot open " + board.root() + "/none.bin: No such file or directory"},
        {big, big + " holds more than 8192 bytes: it does not fit the instruction RAM"},
    };
    for (const auto& c : cases) {
        ProcessResult result = run_process({pruss_sim_path(), "disasm", c.path});
        EXPECT_EQ(result.exit_status, 1) << c.path;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << c.path;
    }
}

TEST(Disasm, RefusesAFileOfPartWords)
{
    SimBoard board;
    const std::string path = board.root() + "/odd.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the disassembler opens the file. Six bytes make one whole word and half of another.
    std::ofstream(path, std::ios::binary) << "abcdef";
    ProcessResult result = run_process({pruss_sim_path(), "disasm", path});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("4-byte instruction words"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
}

}  // namespace
}  // namespace pruss_test
