// SPDX-License-Identifier: MIT
#include "ws2812.h"

#include <gtest/gtest.h>

namespace {

using ws2812::Decoded;
using ws2812::PinTrace;
using ws2812::Problem;
using ws2812::Rgb;

// Data sheet timings in 5 ns cycles: 0 = 0.35 us high, 0.9 us low; 1 = 0.7 us high, 0.55 us low.
constexpr uint64_t kZeroHigh = 70, kZeroLow = 180, kOneHigh = 140, kOneLow = 110;
constexpr uint64_t kReset = 60000;  // 300 us

// Builds a pin waveform from the start of a trace, low at first.
class Wave {
public:
    Wave& low(uint64_t cycles) { return level(false, cycles); }
    Wave& high(uint64_t cycles) { return level(true, cycles); }
    Wave& bit(bool one) { return one ? high(kOneHigh).low(kOneLow) : high(kZeroHigh).low(kZeroLow); }
    Wave& byte(uint8_t value)
    {
        for (int b = 7; b >= 0; --b)
            bit((value >> b) & 1);
        return *this;
    }
    Wave& led(Rgb colour) { return byte(colour.green).byte(colour.red).byte(colour.blue); }
    Wave& leds(const std::vector<Rgb>& colours)
    {
        for (const Rgb& colour : colours)
            led(colour);
        return *this;
    }
    Wave& bits(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            bit(i % 3 == 0);
        return *this;
    }
    Wave& reset(uint64_t cycles = kReset) { return low(cycles); }

    PinTrace trace() const
    {
        PinTrace result = trace_;
        result.end = now_;
        return result;
    }
    uint64_t now() const { return now_; }

private:
    Wave& level(bool value, uint64_t cycles)
    {
        if (value != current_)
            trace_.changes.push_back({now_, value});
        current_ = value;
        now_ += cycles;
        return *this;
    }

    PinTrace trace_;
    bool current_ = false;
    uint64_t now_ = 0;
};

const std::vector<Rgb> kThree = {{0xFF, 0x00, 0x00}, {0x12, 0x34, 0x56}, {0x00, 0x01, 0x80}};

TEST(Ws2812, DecodesExactTimingsGreenRedBlueMostSignificantBitFirst)
{
    Wave wave;
    wave.reset().leds(kThree).reset();
    const Decoded decoded = ws2812::last_frame(wave.trace());
    ASSERT_EQ(decoded.problem, Problem::none) << decoded.reason;
    EXPECT_EQ(decoded.leds, kThree);
    EXPECT_EQ(decoded.frame_start, kReset);
    EXPECT_EQ(decoded.frame_end, wave.now() - kReset - kZeroLow);  // the last bit of 0x80 is a 0
    EXPECT_EQ(ws2812::hex(decoded.leds[1]), "#123456");
}

TEST(Ws2812, TakesTheLastFrameThatIsLatched)
{
    Wave wave;
    wave.reset().leds({{1, 2, 3}}).reset().leds(kThree).reset().bits(30);  // the third still going
    const Decoded decoded = ws2812::last_frame(wave.trace());
    ASSERT_EQ(decoded.problem, Problem::none) << decoded.reason;
    EXPECT_EQ(decoded.leds, kThree);
}

TEST(Ws2812, ChangesThatKeepTheLevelAreNotEdges)
{
    // Other R30 bits changing show up as repeated levels of this pin.
    Wave wave;
    wave.reset().leds({{0xAA, 0x55, 0x0F}}).reset();
    PinTrace trace = wave.trace();
    std::vector<PinTrace::Change> doubled;
    for (const PinTrace::Change& change : trace.changes) {
        doubled.push_back(change);
        doubled.push_back({change.cycle + 10, change.level});
    }
    trace.changes = doubled;
    const Decoded decoded = ws2812::last_frame(trace);
    ASSERT_EQ(decoded.problem, Problem::none) << decoded.reason;
    EXPECT_EQ(decoded.leds, (std::vector<Rgb>{{0xAA, 0x55, 0x0F}}));
}

// One bit of the second LED (bit 5 of the frame's LED 1) gets a given high time; the low keeps
// the 1.25 us period.
struct HighCase {
    uint64_t high_cycles;
    int expected;  // 0 or 1, or -1 for out of tolerance
};

class HighTolerance : public testing::TestWithParam<HighCase> {};

TEST_P(HighTolerance, EdgesJustInsideAndJustOutside)
{
    const HighCase& c = GetParam();
    Wave wave;
    wave.reset().led({0, 0, 0});
    for (unsigned b = 0; b < 24; ++b) {
        if (b == 5)
            wave.high(c.high_cycles).low(c.high_cycles < 250 ? 250 - c.high_cycles : kOneLow);
        else
            wave.bit(false);
    }
    wave.reset();
    const Decoded decoded = ws2812::last_frame(wave.trace());
    if (c.expected < 0) {
        ASSERT_EQ(decoded.problem, Problem::out_of_tolerance);
        EXPECT_EQ(decoded.led, 1u);
        EXPECT_EQ(decoded.bit, 5u);
        EXPECT_NE(decoded.reason.find("LED 1 bit 5"), std::string::npos) << decoded.reason;
        EXPECT_TRUE(decoded.leds.empty());
    } else {
        ASSERT_EQ(decoded.problem, Problem::none) << decoded.reason;
        ASSERT_EQ(decoded.leds.size(), 2u);
        // bit 5 of the green byte: 0x04
        EXPECT_EQ(decoded.leds[1].green, c.expected ? 0x04 : 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(Ws2812, HighTolerance,
                         testing::Values(HighCase{39, -1},   // 0.195 us
                                         HighCase{40, 0},    // 0.200 us
                                         HighCase{70, 0},    // 0.350 us
                                         HighCase{100, 0},   // 0.500 us
                                         HighCase{101, -1},  // 0.505 us
                                         HighCase{109, -1},  // 0.545 us
                                         HighCase{110, 1},   // 0.550 us
                                         HighCase{140, 1},   // 0.700 us
                                         HighCase{170, 1},   // 0.850 us
                                         HighCase{171, -1},  // 0.855 us
                                         HighCase{0x7FFFFFFFull, -1}));

TEST(Ws2812, BitPeriodUpToFiveMicroseconds)
{
    for (uint64_t low : {930ull, 931ull}) {  // with 70 high: 5.000 us and 5.005 us
        Wave wave;
        wave.reset().led({0, 0, 0}).bits(9).high(kZeroHigh).low(low).bits(14).reset();
        const Decoded decoded = ws2812::last_frame(wave.trace());
        if (low == 930) {
            EXPECT_EQ(decoded.problem, Problem::none) << decoded.reason;
        } else {
            ASSERT_EQ(decoded.problem, Problem::out_of_tolerance);
            EXPECT_EQ(decoded.led, 1u);
            EXPECT_EQ(decoded.bit, 9u);
            EXPECT_NE(decoded.reason.find("5.005 us"), std::string::npos) << decoded.reason;
        }
    }
}

TEST(Ws2812, ResetIsAtLeastFiftyMicroseconds)
{
    // After the last falling edge: 49.995 us low is not yet a latch, 50 us is. The last bit
    // (of blue 9) is a 1, whose own low counts.
    for (uint64_t low : {9999ull, 10000ull}) {
        Wave wave;
        wave.reset().led({7, 8, 9}).low(low - kOneLow);
        EXPECT_EQ(ws2812::last_frame(wave.trace()).problem,
                  low == 10000 ? Problem::none : Problem::no_frame)
            << low;
    }
    // Before the bits, from the start of the trace.
    for (uint64_t low : {9999ull, 10000ull}) {
        Wave wave;
        wave.low(low).led({7, 8, 9}).reset();
        EXPECT_EQ(ws2812::last_frame(wave.trace()).problem,
                  low == 10000 ? Problem::none : Problem::no_frame)
            << low;
    }
}

TEST(Ws2812, MissingResetBetweenFramesJoinsThemOutOfTolerance)
{
    // 40 us between two frames: neither a bit's low nor a latch.
    Wave wave;
    wave.reset().led({1, 1, 1}).low(8000).led({2, 2, 2}).reset();
    const Decoded decoded = ws2812::last_frame(wave.trace());
    ASSERT_EQ(decoded.problem, Problem::out_of_tolerance);
    EXPECT_EQ(decoded.led, 0u);
    EXPECT_EQ(decoded.bit, 23u);
}

// A frame cut inside an LED latches as a strip does: the LEDs with their 24 bits show them,
// the one cut short and those after it keep the frame before (dark without one).
TEST(Ws2812, AFrameCutShortNamesTheFirstMissingBitAndWhatTheStripShows)
{
    const Rgb kDark{}, kNew{0x0A, 0x0B, 0x0C};
    struct Case {
        std::vector<Rgb> before;  // the frame sent first, if any
        unsigned whole, bits;     // LEDs of kNew, then bits of the next LED
        unsigned led, bit;
        std::vector<Rgb> shown;
    };
    const Case cases[] = {
        {{}, 0, 23, 0, 23, {kDark}},
        {{}, 1, 23, 1, 23, {kNew, kDark}},
        {{}, 1, 1, 1, 1, {kNew, kDark}},
        {{}, 0, 1, 0, 1, {kDark}},
        {kThree, 1, 5, 1, 5, {kNew, kThree[1], kThree[2]}},
        {kThree, 0, 12, 0, 12, kThree},
    };
    for (const Case& c : cases) {
        Wave wave;
        wave.reset();
        if (!c.before.empty())
            wave.leds(c.before).reset();
        wave.leds(std::vector<Rgb>(c.whole, kNew)).bits(c.bits).reset();
        const Decoded decoded = ws2812::last_frame(wave.trace());
        const std::string what = std::to_string(c.whole) + " LEDs and " + std::to_string(c.bits) + " bits";
        ASSERT_EQ(decoded.problem, Problem::cut_short) << what;
        EXPECT_EQ(decoded.led, c.led) << what;
        EXPECT_EQ(decoded.bit, c.bit) << what;
        EXPECT_EQ(decoded.leds, c.shown) << what;
    }
    // A pulse that is neither a 0 nor a 1 is a fault, cut or not.
    Wave bad;
    bad.reset().led(kNew).high(300).low(200).bits(3).reset();
    EXPECT_EQ(ws2812::last_frame(bad.trace()).problem, Problem::out_of_tolerance);
}

TEST(Ws2812, NoCompleteFrame)
{
    struct Case {
        const char* what;
        Wave wave;
    };
    Case cases[] = {
        {"nothing but low", Wave().reset()},
        {"frame not latched yet", Wave().reset().leds(kThree).low(2000)},
        {"pin still high", Wave().reset().leds(kThree).high(200)},
        {"log begins inside the frame", Wave().low(100).leds(kThree).reset()},
        {"empty trace", Wave()},
    };
    for (const Case& c : cases) {
        const Decoded decoded = ws2812::last_frame(c.wave.trace());
        EXPECT_EQ(decoded.problem, Problem::no_frame) << c.what;
        EXPECT_FALSE(decoded.reason.empty()) << c.what;
        EXPECT_TRUE(decoded.leds.empty()) << c.what;
    }
}

TEST(Ws2812, PinStuckHighIsNotAFrame)
{
    // A long high inside the frame is out of tolerance; one after the latch starts a new frame.
    Wave inside;
    inside.reset().led({1, 2, 3}).high(2000).low(300).reset();
    EXPECT_EQ(ws2812::last_frame(inside.trace()).problem, Problem::out_of_tolerance);

    Wave after;
    after.reset().led({1, 2, 3}).reset().high(1000000);
    const Decoded decoded = ws2812::last_frame(after.trace());
    ASSERT_EQ(decoded.problem, Problem::none) << decoded.reason;
    EXPECT_EQ(decoded.leds, (std::vector<Rgb>{{1, 2, 3}}));
}

}  // namespace
