// `pruss-sim firmware`, the stand-in for PRU1's firmware that the demo runs beside pru-runner.
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pruss_test::Process;
using pruss_test::wait_until;
using pruss_test::SimBoard;

constexpr uint32_t kMarker = 0xBEBEBEBE;

// PRU memory is addressed here in bytes and the tests count in 4-byte words, so index 3071 lies
// 12284 bytes above the base. It is the last index the marker option takes: 3072 is refused
// further down.
uint32_t shared_word(uint32_t index) { return pruss_test::kSharedRam + 4 * index; }

class SimFirmwareTest : public ::testing::Test {
protected:
    // The process gets this fixture's board root, so it and the test's own read_word and
    // write_word calls meet on the same simulated memory. The options follow the root in the order
    // given.
    Process start(std::vector<std::string> options) {
        std::vector<std::string> argv = {PRUSS_SIM_PATH, "firmware", board_.root()};
        argv.insert(argv.end(), options.begin(), options.end());
        return Process(argv);
    }
    void start_pru1() { board_.write_word(pruss_test::kPru1Control, 0x00000002); }
    void halt_pru1() { board_.write_word(pruss_test::kPru1Control, 0x00000001); }

    // The test framework builds a new fixture object for each test, so no test sees words that
    // another one wrote.
    SimBoard board_;
};

TEST_F(SimFirmwareTest, WritesMarkersOnlyWhilePru1IsEnabledAndStopsWhenHalted) {
    // The 20 seconds are a backstop: each step waits at most 5, and the reason checked at the end
    // must be the halt, not the time limit.
    Process firmware = start({"--marker", "0", "--marker", "3071", "--seconds", "20"});
    ASSERT_TRUE(firmware.wait_for_output("firmware: waiting for PRU1 to start\n", 5s)) << firmware.out();
    start_pru1();
    ASSERT_TRUE(firmware.wait_for_output("firmware: PRU1 running\n", 5s)) << firmware.out();
    EXPECT_TRUE(wait_until([&] { return board_.read_word(shared_word(0)) == kMarker &&
                                        board_.read_word(shared_word(3071)) == kMarker; }, 5s));
    // Checked after both requested markers have appeared, so a zero here means that word 1 was
    // left alone, not that the pass had yet to reach it.
    EXPECT_EQ(board_.read_word(shared_word(1)), 0u);

    halt_pru1();
    // The words may be cleared only once the halt is reported. Cleared earlier, they could be
    // filled again by a pass still under way.
    ASSERT_TRUE(firmware.wait_for_output("firmware: PRU1 halted\n", 5s)) << firmware.out();
    board_.write_word(shared_word(0), 0);
    board_.write_word(shared_word(3071), 0);
    const auto result = firmware.wait();

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("firmware: stopped: PRU1 halted\n"), std::string::npos) << result.out;
    EXPECT_EQ(board_.read_word(shared_word(0)), 0u) << "marker written while PRU1 was halted";
    EXPECT_EQ(board_.read_word(shared_word(3071)), 0u);
}

TEST_F(SimFirmwareTest, ShortHaltOfAReloadDoesNotStopIt) {
    Process firmware = start({"--seconds", "20"});
    start_pru1();
    ASSERT_TRUE(firmware.wait_for_output("firmware: PRU1 running\n", 5s)) << firmware.out();
    // pru-runner's loads halt PRU1 and start it again a moment later.
    halt_pru1();
    start_pru1();
    // The argument word goes in before the command word 1840, since the firmware may act as soon
    // as that one is nonzero. Its return to zero is the acknowledgement polled below.
    board_.write_word(shared_word(1840 + 1), 1);
    board_.write_word(shared_word(1840), 4);
    EXPECT_TRUE(wait_until([&] { return board_.read_word(shared_word(1840)) == 0; }, 5s))
        << "stopped serving after a short halt: " << firmware.out();
    halt_pru1();
    EXPECT_EQ(firmware.wait().exit_status, 0);
}

struct LedCase {
    const char* name;
    uint32_t animation, time, colour;
    const char* line;
};

// Without this, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const LedCase& command, std::ostream* out) { *out << command.name; }

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SimFirmwareLed : public SimFirmwareTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(SimFirmwareLed, ReportsAndAcknowledgesTheCommand) {
    const LedCase& command = GetParam();
    Process firmware = start({"--seconds", "20"});
    start_pru1();
    ASSERT_TRUE(firmware.wait_for_output("firmware: PRU1 running\n", 5s)) << firmware.out();

    board_.write_word(shared_word(1841), command.animation);
    board_.write_word(shared_word(1842), command.time);
    board_.write_word(shared_word(1843), command.colour);
    board_.write_word(shared_word(1840), 4);
    EXPECT_TRUE(firmware.wait_for_output(std::string(command.line) + "\n", 5s)) << firmware.out();
    EXPECT_TRUE(wait_until([&] { return board_.read_word(shared_word(1840)) == 0; }, 5s)) << "not acknowledged";

    halt_pru1();
    // Counting waits for the process to end, so that a second serving of the same command would be
    // in the output too.
    const auto result = firmware.wait();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(pruss_test::count_occurrences(result.out, "led command:"), 1u) << "served more than once";
}

// The colour is printed from the upper three bytes: 0x00FF8000 gives #00ff80. The time is printed
// as a signed number, so 0xFFFFFFFF gives -1, and an animation without a name is shown by its
// number.
INSTANTIATE_TEST_SUITE_P(
    Commands, SimFirmwareLed,
    ::testing::Values(
        LedCase{"RedPulse", 4, 10000, 0xFF000000, "led command: colour #ff0000 time 10000 animation pulse"},
        LedCase{"Defaults", 3, 10000, 0x21212100, "led command: colour #212121 time 10000 animation spin"},
        LedCase{"UnknownAnimationAndNegativeTime", 9, 0xFFFFFFFF, 0x00FF8000,
                "led command: colour #00ff80 time -1 animation 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The control word is left unwritten, so running out of time must still give status 0, and the
// requested marker must not appear.
TEST_F(SimFirmwareTest, StopsAtTheTimeLimitWhenPru1NeverRuns) {
    Process firmware = start({"--marker", "5", "--seconds", "1"});
    const auto result = firmware.wait();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("firmware: stopped: time limit reached\n"), std::string::npos) << result.out;
    EXPECT_EQ(board_.read_word(shared_word(5)), 0u);
}

// The cases are a missing root, a marker index one past the last, a limit that is not a number and
// an unknown option.
TEST(SimFirmwareOptions, RejectsBadArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"/tmp", "--marker", "3072"}, {"/tmp", "--seconds", "x"}, {"/tmp", "--bogus"}}) {
        std::vector<std::string> argv = {PRUSS_SIM_PATH, "firmware"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = pruss_test::run_process(argv);
        EXPECT_EQ(result.exit_status, 2) << args.size();
        EXPECT_NE(result.err.find("pruss-sim firmware"), std::string::npos) << result.err;
    }
}

}  // namespace
