// SPDX-License-Identifier: MIT
// The typical run with real PRU code: `pruss-sim run` executes the demo firmware that
// pru-runner loads from the build, led-command posts commands to it, and SIGINT stops it.
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pruss_test::Process;
using pruss_test::ProcessOptions;
using pruss_test::SimBoard;
using pruss_test::wait_until;

constexpr uint32_t kMarker = 0xBEBEBEBE;
constexpr uint32_t kLedCommandWord = 1840;
constexpr uint32_t kControlEnable = 1u << 1, kControlRunState = 1u << 15;
constexpr uint32_t kSrsr0 = pruss_test::kIntc + 0x200;
constexpr uint32_t kPru1Status = pruss_test::kPru1Control + 4;
constexpr uint32_t kPru1ToHostEvent = 20;
// The firmware's data RAM (demo.asm): four recognisable words, then its counters.
const std::vector<uint32_t> kDataImageWords = {0xda7a0001, 0xda7a0002, 0xda7a0003, 0xda7a0004};
constexpr uint32_t kServedWord = 4, kLastCommandWord = 5, kBeatsWord = 8;
// Under sanitizers or qemu the emulator runs slower than the PRU's clock.
constexpr auto kPatience = 20s;

uint32_t shared_word(uint32_t index) { return pruss_test::kSharedRam + 4 * index; }
uint32_t pru1_data_word(uint32_t index) { return pruss_test::kPru1DataRam + 4 * index; }

// The words of pru-runner's dump: the lines after its heading, up to the empty line.
std::vector<uint32_t> dump_words(const std::string& out)
{
    std::vector<uint32_t> words;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line) && line != "RAM Memory contents") {}
    std::getline(lines, line);  // the empty line under the heading
    while (std::getline(lines, line) && !line.empty()) words.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
    return words;
}

class DemoFirmwareRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator_ = std::make_unique<Process>(
            std::vector<std::string>{PRUSS_SIM_PATH, "run", board_.root(), "--seconds", "120"});
        runner_ = start_runner();
        ASSERT_TRUE(runner_->wait_for_output("0xbebebebe (3071)\n", kPatience))
            << runner_->out() << "\n-- pruss-sim run:\n" << emulator_->err();
    }

    std::unique_ptr<Process> start_runner() const
    {
        ProcessOptions options;
        options.env = board_.env();
        options.cwd = DEMO_FIRMWARE_DIR;  // pru-runner takes ./text.bin and ./data.bin
        return std::make_unique<Process>(std::vector<std::string>{PRU_RUNNER_PATH}, options);
    }

    pruss_test::ProcessResult led_command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), LED_COMMAND_PATH);
        ProcessOptions options;
        options.env = board_.env();
        return pruss_test::run_process(args, options);
    }

    bool served(uint32_t count) const
    {
        return wait_until([&] { return board_.read_word(pru1_data_word(kServedWord)) == count &&
                                       board_.read_word(shared_word(kLedCommandWord)) == 0; },
                          kPatience);
    }

    void stop_runner()
    {
        runner_->send_signal(SIGINT);
        const pruss_test::ProcessResult result = runner_->wait();
        ASSERT_EQ(result.exit_status, 0) << result.out;
        ASSERT_NE(result.out.find("Stopping the PRU...\n ...done\n"), std::string::npos) << result.out;
    }

    SimBoard board_;
    std::unique_ptr<Process> emulator_;
    std::unique_ptr<Process> runner_;
};

TEST_F(DemoFirmwareRun, DumpShowsTheDataImageAndTheMarkersAreReported)
{
    const std::vector<uint32_t> dump = dump_words(runner_->out());
    ASSERT_EQ(dump.size(), 9192u) << runner_->out().substr(0, 200);
    // PRU1's data RAM starts at window word 2048.
    EXPECT_EQ(std::vector<uint32_t>(dump.begin() + 2048, dump.begin() + 2052), kDataImageWords);
    EXPECT_EQ(board_.read_words(pruss_test::kPru1DataRam, 4), kDataImageWords);

    // Each pass reports both markers, in index order, and nothing else.
    ASSERT_TRUE(runner_->wait_for_output("0xbebebebe (100)\n0xbebebebe (3071)\n\n", kPatience, 2)) << runner_->out();
    EXPECT_EQ(board_.read_word(shared_word(100)), kMarker);
    EXPECT_EQ(board_.read_word(shared_word(3071)), kMarker);
    EXPECT_EQ(board_.read_word(shared_word(101)), 0u);
}

struct LedCase {
    const char* name;
    std::vector<std::string> options;
    uint32_t animation, time, colour;
};

void PrintTo(const LedCase& c, std::ostream* out) { *out << c.name; }

class DemoFirmwareLed : public DemoFirmwareRun, public ::testing::WithParamInterface<LedCase> {};

TEST_P(DemoFirmwareLed, KeepsTheCommandAndAcknowledgesIt)
{
    const LedCase& c = GetParam();
    const auto result = led_command(c.options);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    ASSERT_TRUE(served(1)) << "command word " << board_.read_word(shared_word(kLedCommandWord)) << ", served "
                           << board_.read_word(pru1_data_word(kServedWord));
    EXPECT_EQ(board_.read_words(pruss_test::kPru1DataRam + 4 * kLastCommandWord, 3),
              (std::vector<uint32_t>{c.animation, c.time, c.colour}));
    // The block's other words are the host's: the firmware only clears the command word.
    EXPECT_EQ(board_.read_words(shared_word(kLedCommandWord + 1), 3),
              (std::vector<uint32_t>{c.animation, c.time, c.colour}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DemoFirmwareLed,
    ::testing::Values(LedCase{"RedPulse", {"--red", "255", "--green", "0", "--blue", "0", "--animation", "pulse"},
                              4, 10000, 0xFF000000},
                      LedCase{"Defaults", {}, 3, 10000, 0x21212100},
                      LedCase{"NegativeTimeAndFlash", {"--time", "-1", "--animation", "flash", "g", "255", "b", "128"},
                              5, 0xFFFFFFFF, 0x21FF8000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoFirmwareRun, ServesEachCommandOnce)
{
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(led_command({"--time", std::to_string(100 * n)}).exit_status, 0);
        ASSERT_TRUE(served(n)) << "command " << n;
        EXPECT_EQ(board_.read_word(pru1_data_word(kLastCommandWord + 1)), 100 * n);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(board_.read_word(pru1_data_word(kServedWord)), 3u) << "a command served twice";
}

TEST_F(DemoFirmwareRun, SignalsTheHostWithEvent20)
{
    // The heartbeat raises the event about once a second, counting beats in data RAM.
    EXPECT_TRUE(wait_until([&] { return (board_.read_word(kSrsr0) >> kPru1ToHostEvent & 1) != 0; }, kPatience));
    EXPECT_TRUE(wait_until([&] { return board_.read_word(pru1_data_word(kBeatsWord)) >= 1; }, kPatience));
}

TEST_F(DemoFirmwareRun, SigintHaltsPru1AndTheEmulatorStopsExecutingIt)
{
    stop_runner();
    EXPECT_TRUE(wait_until([&] { return (board_.read_word(pruss_test::kPru1Control) &
                                         (kControlEnable | kControlRunState)) == 0; }, 5s))
        << std::hex << board_.read_word(pruss_test::kPru1Control);

    // A running firmware would put the markers back and serve this command within a millisecond.
    const uint32_t pc = board_.read_word(kPru1Status) & 0xFFFF;
    board_.write_word(shared_word(100), 0);
    board_.write_word(shared_word(3071), 0);
    board_.write_word(shared_word(kLedCommandWord), 4);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board_.read_word(shared_word(100)), 0u);
    EXPECT_EQ(board_.read_word(shared_word(3071)), 0u);
    EXPECT_EQ(board_.read_word(shared_word(kLedCommandWord)), 4u);
    EXPECT_EQ(board_.read_word(kPru1Status) & 0xFFFF, pc);
    EXPECT_EQ(board_.read_word(pru1_data_word(kServedWord)), 0u);
}

TEST_F(DemoFirmwareRun, ANewRunnerReloadsAndRestartsTheFirmware)
{
    ASSERT_EQ(led_command({}).exit_status, 0);
    ASSERT_TRUE(served(1));
    stop_runner();

    // The reload puts data.bin back (served = 0) and starts the program from the top.
    runner_ = start_runner();
    ASSERT_TRUE(runner_->wait_for_output("0xbebebebe (3071)\n", kPatience)) << runner_->out();
    EXPECT_EQ(dump_words(runner_->out()).at(2048 + kServedWord), 0u);
    ASSERT_EQ(led_command({}).exit_status, 0);
    EXPECT_TRUE(served(1));
}

}  // namespace
