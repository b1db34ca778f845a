// SPDX-License-Identifier: MIT
// The whole chain on a simulated board: pruss-sim run executes the cores, pru-runner loads and
// starts the LED firmware, led-command posts commands, pruss-sim leds shows the ring.
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace pruss_test {
namespace {

constexpr uint32_t kBlock = kSharedRam + 1840 * 4;
constexpr uint32_t kFrameCount = kSharedRam + 101 * 4;
constexpr uint32_t kEnable = 1u << 1;
// The emulator is another process, and the machine may be busy, sanitized or emulated.
constexpr auto kPatience = 20s;

std::string repeat(const std::string& word, unsigned count)
{
    std::string line;
    for (unsigned i = 0; i < count; ++i)
        line += (i ? " " : "") + word;
    return line + "\n";
}

class LedsEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        firmware_ = board_.root() + "/firmware";
        fs::create_directory(firmware_);
        for (const char* image : {"text.bin", "data.bin"})
            fs::copy_file(std::string(LEDS_FIRMWARE_DIR) + "/" + image, firmware_ + "/" + image);
    }

    ProcessResult leds() const { return run_process({pruss_sim_path(), "leds", board_.root()}); }
    // Until `pruss-sim leds` prints `line`; the last output when it never does.
    std::string wait_for_leds(const std::string& line) const
    {
        std::string last;
        wait_until(
            [&] {
                const ProcessResult result = leds();
                last = result.out + result.err;
                return result.exit_status == 0 && result.out == line;
            },
            kPatience);
        return last;
    }
    ProcessResult led_command(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{LED_COMMAND_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, ProcessOptions{board_.env(), {}, 20000ms});
    }

    SimBoard board_;
    std::string firmware_;
};

TEST_F(LedsEndToEnd, RunnerStartsTheFirmwareAndEachCommandChangesTheRing)
{
    Process run({pruss_sim_path(), "run", board_.root()}, ProcessOptions{{}, {}, 120000ms});
    Process runner({PRU_RUNNER_PATH}, ProcessOptions{board_.env(), firmware_, 120000ms});
    ASSERT_TRUE(runner.wait_for_output("0xbebebebe (100)\n", kPatience)) << runner.out().substr(0, 200) << runner.err();

    // Dark until the first command.
    EXPECT_EQ(wait_for_leds(repeat("#000000", 16)), repeat("#000000", 16));

    ASSERT_EQ(led_command({"--red", "255", "--green", "0", "--blue", "0", "--animation", "raw"}).exit_status, 0);
    EXPECT_EQ(wait_for_leds(repeat("#ff0000", 16)), repeat("#ff0000", 16));
    EXPECT_EQ(board_.read_word(kBlock), 0u) << "the firmware took the command";

    // A spin: one LED lit, the others dark.
    ASSERT_EQ(led_command({"-r", "0", "-g", "255", "-b", "0", "-a", "spin", "-t", "100000"}).exit_status, 0);
    std::string spin;
    ASSERT_TRUE(wait_until(
        [&] {
            spin = leds().out;
            return spin.find("#00ff00") != std::string::npos;
        },
        kPatience))
        << spin;
    EXPECT_EQ(count_occurrences(spin, "#00ff00"), 1u) << spin;
    EXPECT_EQ(count_occurrences(spin, "#000000"), 15u) << spin;

    // SIGINT: pru-runner halts PRU1, and the emulator stops executing it.
    runner.send_signal(SIGINT);
    const ProcessResult stopped = runner.wait();
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("Stopping the PRU...\n ...done\n"), std::string::npos);
    EXPECT_EQ(board_.read_word(kPru1Control) & kEnable, 0u);
    const uint32_t frames = board_.read_word(kFrameCount);
    std::this_thread::sleep_for(200ms);  // 20 frames' time
    EXPECT_EQ(board_.read_word(kFrameCount), frames) << "no frames once halted";
    // The last frame stays readable after the halt.
    EXPECT_EQ(count_occurrences(leds().out, "#00ff00"), 1u);

    run.send_signal(SIGINT);
    EXPECT_EQ(run.wait().exit_status, 0);
}

}  // namespace
}  // namespace pruss_test
