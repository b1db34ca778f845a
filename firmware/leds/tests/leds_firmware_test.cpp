// SPDX-License-Identifier: MIT
// The LED firmware under the emulator: what a chain of 16 WS2812 LEDs on R30 bit 5 would show,
// frame by frame, for each animation and command, and the waveform that carries it.
#include "testing/memory_board.h"
#include "ws2812.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ws2812::Rgb;

constexpr unsigned kLeds = 16;
constexpr unsigned kPin = 5;
constexpr uint64_t kFrameCycles = 2000000;  // 10 ms
constexpr int64_t kStartJitter = 200;       // cycles: 1 us
constexpr uint32_t kShared = 0x10000;
constexpr uint32_t kBlock = kShared + 1840 * 4;

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + " (is the firmware built?)");
    return {std::istreambuf_iterator<char>(in), {}};
}

// The colour word's components at a perceived brightness 0..255, as the firmware's curve makes
// them: a factor of 256 * (b/255)^2.2 out of 256.
Rgb at_brightness(uint32_t colour, unsigned brightness)
{
    const long factor = std::lround(256.0 * std::pow(brightness / 255.0, 2.2));
    auto scale = [&](unsigned component) { return static_cast<uint8_t>(component * factor >> 8); };
    return {scale(colour >> 24 & 0xFF), scale(colour >> 16 & 0xFF), scale(colour >> 8 & 0xFF)};
}
Rgb full(uint32_t colour) { return at_brightness(colour, 255); }
std::vector<Rgb> all(Rgb colour) { return std::vector<Rgb>(kLeds, colour); }
std::vector<Rgb> dark() { return all(Rgb{}); }
std::vector<Rgb> only(unsigned led, Rgb colour)
{
    std::vector<Rgb> leds = dark();
    leds[led] = colour;
    return leds;
}

struct Frame {
    uint64_t start;  // cycle of its first rising edge
    ws2812::Decoded decoded;
};

class LedFirmware : public testing::Test {
protected:
    void SetUp() override { load(LEDS_FIRMWARE_DIR); }

    void load(const std::string& dir)
    {
        const std::vector<uint8_t> text = read_file(dir + "/text.bin");
        const std::vector<uint8_t> data = read_file(dir + "/data.bin");
        ASSERT_EQ(text.size() % 4, 0u);
        std::vector<uint32_t> words(text.size() / 4);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = text[4 * i] | text[4 * i + 1] << 8 | text[4 * i + 2] << 16 |
                       static_cast<uint32_t>(text[4 * i + 3]) << 24;
        board_.load_text(1, words);
        board_.load_data(1, data);
        board_.core(1).set_pin_observer([this](uint64_t cycle, uint32_t r30) { changes_.push_back({cycle, r30}); });
    }

    // The block as led-command writes it: the command word last.
    void post(uint32_t animation, uint32_t time, uint32_t colour)
    {
        board_.write_word(kBlock + 4, animation);
        board_.write_word(kBlock + 8, time);
        board_.write_word(kBlock + 12, colour);
        board_.write_word(kBlock, 4);
    }
    void start() { board_.start(1); }
    // From the start, frames 0..count-1 are sent and latched (frame k starts at (k + 1) * 10 ms).
    void run_to_frames(unsigned count)
    {
        const uint64_t until = count * kFrameCycles + 300000;
        if (board_.pruss().clock() < until)
            board_.run(until - board_.pruss().clock());
        ASSERT_FALSE(board_.core(1).error()) << board_.core(1).error()->message();
    }

    ws2812::PinTrace trace(uint64_t end) const
    {
        ws2812::PinTrace trace;
        trace.end = end;
        for (const auto& change : changes_) {
            if (change.first > end)
                break;
            trace.changes.push_back({change.first, (change.second >> pin_ & 1) != 0});
        }
        return trace;
    }

    // Every frame sent so far, decoded on its own.
    std::vector<Frame> frames()
    {
        std::vector<uint64_t> starts;
        uint64_t last_fall = 0;
        bool high = false;
        for (const auto& change : changes_) {
            const bool level = (change.second >> pin_ & 1) != 0;
            if (level && !high && change.first - last_fall >= 10000)
                starts.push_back(change.first);
            if (!level && high)
                last_fall = change.first;
            high = level;
        }
        std::vector<Frame> result;
        for (size_t i = 0; i < starts.size(); ++i) {
            const uint64_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : board_.pruss().clock();
            result.push_back({starts[i], ws2812::last_frame(trace(end))});
        }
        return result;
    }

    uint32_t shared_word(unsigned index) const { return board_.read_word(kShared + 4 * index); }

    pru_core::testing::MemoryBoard board_;
    std::vector<std::pair<uint64_t, uint32_t>> changes_;  // cycle, R30
    unsigned pin_ = kPin;
};

std::string describe(const std::vector<Rgb>& leds)
{
    std::string text;
    for (const Rgb& led : leds)
        text += ws2812::hex(led) + " ";
    return text;
}

struct AnimationCase {
    const char* name;
    uint32_t animation, time, colour;
    std::vector<std::pair<unsigned, std::vector<Rgb>>> frames;  // frame after the command, LEDs
};

std::ostream& operator<<(std::ostream& out, const AnimationCase& c) { return out << c.name; }

constexpr uint32_t kOrange = 0xFF804000, kGreen = 0x00FF0000, kBlue = 0x0000FF00, kWhite = 0xFFFFFF00;

// Frames come every 10 ms, so with a 40 ms time frame n after the command shows the animation
// n quarters of the way through its period.
const AnimationCase kAnimations[] = {
    {"raw", 1, 40, 0x12345600, {{0, all({0x12, 0x34, 0x56})}, {3, all({0x12, 0x34, 0x56})}}},
    {"raw_ignores_the_low_byte", 1, 40, 0xABCDEFFF, {{0, all({0xAB, 0xCD, 0xEF})}}},
    {"fade_from_dark_to_the_colour_then_steady",
     2,
     40,
     kOrange,
     {{0, dark()}, {2, all(at_brightness(kOrange, 128))}, {4, all(full(kOrange))}, {5, all(full(kOrange))}}},
    {"fade_shorter_than_a_frame", 2, 1, kOrange, {{0, dark()}, {1, all(full(kOrange))}, {3, all(full(kOrange))}}},
    {"spin_one_turn_per_time",
     3,
     40,
     kGreen,
     {{0, only(0, full(kGreen))}, {1, only(4, full(kGreen))}, {2, only(8, full(kGreen))}, {3, only(12, full(kGreen))},
      {4, only(0, full(kGreen))}}},
    {"pulse_trough_rise_peak_fall",
     4,
     40,
     kBlue,
     {{0, dark()},
      {1, all(at_brightness(kBlue, 128))},
      {2, all(full(kBlue))},
      {3, all(at_brightness(kBlue, 127))},
      {4, dark()}}},
    {"flash_on_then_off_half_a_period_each",
     5,
     40,
     kWhite,
     {{0, all(full(kWhite))}, {1, all(full(kWhite))}, {2, dark()}, {3, dark()}, {4, all(full(kWhite))}}},
    {"time_0_is_steady", 3, 0, kGreen, {{0, all(full(kGreen))}, {3, all(full(kGreen))}}},
    {"negative_time_is_steady", 4, 0xFFFFFFF6, kBlue, {{0, all(full(kBlue))}, {2, all(full(kBlue))}}},
    {"unknown_code_is_dark", 9, 40, kWhite, {{0, dark()}, {2, dark()}}},
    {"code_0_is_dark", 0, 40, kWhite, {{1, dark()}}},
    {"unknown_code_is_dark_whatever_the_time", 6, 0, kWhite, {{0, dark()}, {1, dark()}}},
    {"code_0_is_dark_whatever_the_time", 0, 0, kWhite, {{0, dark()}}},
};

class Animations : public LedFirmware, public testing::WithParamInterface<AnimationCase> {};

TEST_P(Animations, FramesShowTheAnimationAtTheirTime)
{
    const AnimationCase& c = GetParam();
    post(c.animation, c.time, c.colour);
    start();
    unsigned last = 0;
    for (const auto& expected : c.frames)
        last = std::max(last, expected.first);
    run_to_frames(last + 1);
    const std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), last + 1);
    for (const auto& expected : c.frames) {
        const ws2812::Decoded& decoded = sent[expected.first].decoded;
        ASSERT_EQ(decoded.problem, ws2812::Problem::none) << "frame " << expected.first << ": " << decoded.reason;
        EXPECT_EQ(decoded.leds, expected.second)
            << "frame " << expected.first << ": " << describe(decoded.leds) << "\nexpected " << describe(expected.second);
    }
    EXPECT_EQ(board_.read_word(kBlock), 0u) << "command word acknowledged";
}

INSTANTIATE_TEST_SUITE_P(LedFirmware, Animations, testing::ValuesIn(kAnimations),
                         [](const testing::TestParamInfo<AnimationCase>& info) { return info.param.name; });

TEST_F(LedFirmware, EveryBitIsCycleExactAndOnlyItsPinMoves)
{
    post(1, 0, 0xA5C33C00);  // 0s and 1s in every byte
    start();
    run_to_frames(2);
    const std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].decoded.problem, ws2812::Problem::none) << sent[0].decoded.reason;
    EXPECT_EQ(sent[0].decoded.leds, all({0xA5, 0xC3, 0x3C}));

    // Highs of exactly 0.35 or 0.7 us, rising edges exactly 1.25 us apart inside a frame, and
    // at least 300 us low between frames.
    std::vector<uint64_t> rises, highs;
    uint64_t last_fall = 0, longest_low_inside = 0;
    for (size_t i = 0; i < changes_.size(); ++i) {
        const bool level = (changes_[i].second >> kPin & 1) != 0;
        if (level) {
            if (!rises.empty() && changes_[i].first - rises.back() < 10000) {
                longest_low_inside = std::max(longest_low_inside, changes_[i].first - rises.back());
            } else if (!rises.empty()) {
                EXPECT_GE(changes_[i].first - last_fall, 60000u) << "latch before the frame at " << changes_[i].first;
            }
            rises.push_back(changes_[i].first);
        } else if (!rises.empty()) {
            highs.push_back(changes_[i].first - rises.back());
            last_fall = changes_[i].first;
        }
    }
    ASSERT_EQ(rises.size(), 2u * kLeds * 24);
    for (uint64_t high : highs)
        EXPECT_TRUE(high == 70 || high == 140) << high;
    EXPECT_EQ(longest_low_inside, 250u);  // the longest rise to rise inside a frame
    for (size_t i = 1; i < rises.size(); ++i) {
        if (rises[i] - rises[i - 1] < 10000) {
            EXPECT_EQ(rises[i] - rises[i - 1], 250u) << "bit " << i;
        }
    }
    for (const auto& change : changes_)
        EXPECT_EQ(change.second & ~(1u << kPin), changes_.front().second & ~(1u << kPin));
}

TEST_F(LedFirmware, AFrameEveryTenMillisecondsCountedInSharedRam)
{
    post(3, 40, kGreen);
    start();
    run_to_frames(12);
    const std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), 12u);
    // A frame's bits start when its colours are computed, a little after its slot begins
    // (a spin's position takes longer to work out for some LEDs than others).
    for (size_t i = 1; i < sent.size(); ++i) {
        const int64_t period = static_cast<int64_t>(sent[i].start - sent[i - 1].start);
        EXPECT_NEAR(period, static_cast<int64_t>(kFrameCycles), kStartJitter) << "frame " << i;
    }
    // Paced from the slots, not from the end of the work: no drift.
    EXPECT_NEAR(static_cast<int64_t>(sent.back().start - sent.front().start), 11 * static_cast<int64_t>(kFrameCycles),
                kStartJitter);
    EXPECT_EQ(shared_word(100), 0xBEBEBEBEu);
    EXPECT_EQ(shared_word(101), 12u);
}

// CYCLE stops for good at 2^32 (about 21 s in): the host moves it to 1 ms short of that, and
// the firmware restarts it and keeps its 10 ms frames.
TEST_F(LedFirmware, RestartsTheCycleCounterBeforeItStops)
{
    constexpr uint32_t kControl = 0x24000, kCycle = kControl + 0x0C, kCounterEnable = 1u << 3;
    post(3, 40, kGreen);
    start();
    run_to_frames(2);
    const uint32_t control = board_.control(1);
    ASSERT_TRUE(control & kCounterEnable) << "the firmware counts cycles";
    board_.write_control(1, control & ~kCounterEnable);
    board_.run(50000);
    board_.write_word(kCycle, 0xFFFFFFFFu - 200000);
    const uint64_t jumped = board_.pruss().clock();
    board_.run(50000);
    board_.write_control(1, control);
    board_.run(6 * kFrameCycles);
    ASSERT_FALSE(board_.core(1).error()) << board_.core(1).error()->message();

    EXPECT_TRUE(board_.control(1) & kCounterEnable) << "still counting";
    EXPECT_LE(board_.read_word(kCycle), board_.pruss().clock() - jumped) << "restarted since";
    std::vector<uint64_t> after;
    for (const Frame& frame : frames()) {
        if (frame.start > jumped) {
            after.push_back(frame.start);
            EXPECT_EQ(frame.decoded.problem, ws2812::Problem::none) << frame.decoded.reason;
        }
    }
    ASSERT_GE(after.size(), 5u);
    for (size_t i = 2; i < after.size(); ++i)
        EXPECT_NEAR(static_cast<int64_t>(after[i] - after[i - 1]), static_cast<int64_t>(kFrameCycles), kStartJitter) << i;
}

TEST_F(LedFirmware, MarkerComesBackWhenTheHostClearsIt)
{
    start();
    run_to_frames(1);
    board_.write_word(kShared + 400, 0);
    run_to_frames(2);
    EXPECT_EQ(shared_word(100), 0xBEBEBEBEu);
}

// Assembled with `.set PIN, 7` and `.set LEDS, 3`: nothing else changes.
TEST_F(LedFirmware, PinAndChainLengthAreAssemblyTimeConstants)
{
    load(LEDS_VARIANT_DIR);  // over the default images, before the core starts
    pin_ = 7;
    post(3, 30, kGreen);
    start();
    run_to_frames(2);
    const std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].decoded.problem, ws2812::Problem::none) << sent[1].decoded.reason;
    // A third of a turn after the command: LED 1 of 3.
    EXPECT_EQ(sent[1].decoded.leds, (std::vector<Rgb>{{}, full(kGreen), {}}));
    for (const auto& change : changes_)
        EXPECT_EQ(change.second & (1u << kPin), 0u) << "R30 bit 5 stays low";
}

TEST_F(LedFirmware, DarkUntilTheFirstCommand)
{
    start();
    run_to_frames(2);
    const std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    for (const Frame& frame : sent) {
        ASSERT_EQ(frame.decoded.problem, ws2812::Problem::none) << frame.decoded.reason;
        EXPECT_EQ(frame.decoded.leds, dark());
    }
}

TEST_F(LedFirmware, ACommandTakesOverWithinOneFrame)
{
    post(3, 40, kGreen);
    start();
    run_to_frames(3);
    // Posted while frame 3 is on the wire: frame 3 still spins, frame 4 shows the new one.
    board_.run(kFrameCycles * 4 + 20000 - board_.pruss().clock());
    post(1, 500, 0xFF000000);
    const uint64_t posted = board_.pruss().clock();
    run_to_frames(6);
    const std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), 6u);
    ASSERT_LT(sent[3].start, posted);
    ASSERT_GT(sent[4].start, posted);
    EXPECT_EQ(sent[3].decoded.leds, only(12, full(kGreen)));
    EXPECT_EQ(sent[4].decoded.leds, all({0xFF, 0, 0}));
    EXPECT_EQ(sent[5].decoded.leds, all({0xFF, 0, 0}));
    EXPECT_LE(sent[4].start - posted, kFrameCycles);
    EXPECT_EQ(board_.read_word(kBlock), 0u);
    // The rest of the block is the host's: left as it was.
    EXPECT_EQ(board_.read_word(kBlock + 4), 1u);
    EXPECT_EQ(board_.read_word(kBlock + 8), 500u);
    EXPECT_EQ(board_.read_word(kBlock + 12), 0xFF000000u);
}

TEST_F(LedFirmware, ANewCommandStartsTheAnimationOver)
{
    post(3, 40, kGreen);
    start();
    run_to_frames(3);  // frame 2 lit LED 8
    board_.run(kFrameCycles * 3 + 500000 - board_.pruss().clock());
    post(3, 40, kBlue);
    run_to_frames(4);
    const std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].decoded.leds, only(0, full(kBlue)));
}

}  // namespace
