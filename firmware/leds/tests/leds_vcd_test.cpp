// SPDX-License-Identifier: MIT
// The LED firmware run by pruss-sim alone (load, start, run --vcd): its pin's waveform in the
// VCD, read back, carries the colours with the firmware's exact bit timing.
#include "process.h"
#include "sim_board.h"
#include "vcd_reader.h"
#include "ws2812.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pruss_test {
namespace {

constexpr uint32_t kBlock = kSharedRam + 1840 * 4;
constexpr uint64_t kZeroHigh = 70, kOneHigh = 140, kBitPeriod = 250;  // cycles: 0.35, 0.7, 1.25 us

TEST(LedsVcd, ThePinShowsTheBitTimingOfEachColour)
{
    SimBoard board;
    const std::string dir = board.root();
    ProcessResult load = run_process({pruss_sim_path(), "load", dir, "pru1", std::string(LEDS_FIRMWARE_DIR) + "/text.bin",
                                      std::string(LEDS_FIRMWARE_DIR) + "/data.bin"});
    ASSERT_EQ(load.exit_status, 0) << load.err;
    // raw, 0xA5 0xC3 0x3C: 0s and 1s in every byte; the command word last, as led-command does.
    board.write_word(kBlock + 4, 1);
    board.write_word(kBlock + 8, 0);
    board.write_word(kBlock + 12, 0xA5C33C00);
    board.write_word(kBlock, 4);
    ASSERT_EQ(run_process({pruss_sim_path(), "start", dir, "pru1"}).exit_status, 0);
    // Frame k starts at (k + 1) * 10 ms: two whole frames by 30.5 ms.
    const std::string vcd_path = dir + "/leds.vcd";
    ProcessResult run = run_process({pruss_sim_path(), "run", dir, "--speed", "max", "--cycles", "6100000", "--vcd", vcd_path},
                                    ProcessOptions{{}, {}, std::chrono::milliseconds(60000)});
    ASSERT_EQ(run.exit_status, 0) << run.err;

    const VcdDump vcd = read_vcd(vcd_path);
    EXPECT_EQ(vcd.end, 6100000u);  // to the run's last cycle
    const std::vector<VcdChange>& pin = vcd.wires.at("pru1_r30_5");
    ws2812::PinTrace trace;
    trace.start_level = pin.front().level;
    for (size_t i = 1; i < pin.size(); ++i)
        trace.changes.push_back({pin[i].time, pin[i].level});
    trace.end = vcd.end;
    const ws2812::Decoded frame = ws2812::last_frame(trace);
    ASSERT_EQ(frame.problem, ws2812::Problem::none) << frame.reason;
    EXPECT_EQ(frame.leds, std::vector<ws2812::Rgb>(16, ws2812::Rgb{0xA5, 0xC3, 0x3C}));

    // Within the frame: highs of exactly 70 or 140 cycles, rising edges exactly 250 apart.
    const std::vector<uint64_t> rises = vcd.edges("pru1_r30_5", true), falls = vcd.edges("pru1_r30_5", false);
    std::vector<uint64_t> frame_rises;
    unsigned ones = 0;
    for (size_t i = 0; i < rises.size() && i < falls.size(); ++i) {
        if (rises[i] < frame.frame_start || rises[i] > frame.frame_end)
            continue;
        const uint64_t high = falls[i] - rises[i];
        EXPECT_TRUE(high == kZeroHigh || high == kOneHigh) << "high for " << high << " cycles at " << rises[i];
        ones += high == kOneHigh;
        if (!frame_rises.empty()) {
            EXPECT_EQ(rises[i] - frame_rises.back(), kBitPeriod) << "at " << rises[i];
        }
        frame_rises.push_back(rises[i]);
    }
    EXPECT_EQ(frame_rises.size(), 16u * 24);
    EXPECT_EQ(ones, 16u * (4 + 4 + 4));  // 0xA5, 0xC3 and 0x3C each have four 1s
    // Nothing else of the board moved.
    for (const auto& [name, changes] : vcd.wires) {
        if (name != "pru1_r30_5") {
            EXPECT_EQ(changes.size(), 1u) << name;
        }
    }
}

}  // namespace
}  // namespace pruss_test
