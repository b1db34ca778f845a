// SPDX-License-Identifier: MIT
// `pruss-sim leds` as a process, on boards whose pin log the test writes.
#include "frame_writer.h"
#include "led_view.h"
#include "pin_log.h"
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace pruss_test {
namespace {

using ws2812::Rgb;

// The tests refer to these by index: 0 and 2 are pure red and pure blue, 3 is off, 4 is the dim
// grey #212121 and 7 is the very dim #010203. Reordering them changes what the picture tests
// check.
const std::vector<Rgb> kRing = {{0xFF, 0, 0},    {0, 0xFF, 0},       {0, 0, 0xFF}, {0, 0, 0},
                                {0x21, 0x21, 0x21}, {0x12, 0x34, 0x56}, {0xFF, 0xFF, 0xFF}, {1, 2, 3}};
// kRing as the command prints it, one word per LED in chain order; the two must change together.
const char* const kRingLine = "#ff0000 #00ff00 #0000ff #000000 #212121 #123456 #ffffff #010203\n";

// Runs the command to its end with `args` after the board directory. Without a --pin among them
// the command reads R30 bit 5, which is why most tests here write their frames on pin 5.
ProcessResult leds(const SimBoard& board, std::vector<std::string> args = {})
{
    args.insert(args.begin(), {pruss_sim_path(), "leds", board.root()});
    return run_process(args);
}

// A picture `pruss-sim leds --png` wrote, read back as RGB.
class Picture {
public:
    explicit Picture(const std::string& path)
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str()))
            throw std::runtime_error(path + ": " + image.message);
        image.format = PNG_FORMAT_RGB;
        pixels_.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels_.data(), 0, nullptr))
            throw std::runtime_error(path + ": " + image.message);
        width_ = image.width;
        height_ = image.height;
    }
    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    Rgb at(unsigned x, unsigned y) const
    {
        const png_byte* p = &pixels_.at((static_cast<size_t>(y) * width_ + x) * 3);
        return Rgb{p[0], p[1], p[2]};
    }
    // The pixel `outward` px beyond the centre of LED `led` of `count`, away from the ring's
    // centre: the ring is 140 px round the picture's centre, LED 0 at the top, clockwise.
    Rgb near_led(size_t led, size_t count, double outward = 0) const
    {
        const double angle = 2 * 3.14159265358979 * static_cast<double>(led) / static_cast<double>(count);
        const double radius = 140 + outward;
        return at(static_cast<unsigned>(std::lround(width_ / 2.0 + radius * std::sin(angle))),
                  static_cast<unsigned>(std::lround(height_ / 2.0 - radius * std::cos(angle))));
    }

private:
    std::vector<png_byte> pixels_;
    unsigned width_ = 0, height_ = 0;
};

class Leds : public testing::Test {
protected:
    std::unique_ptr<pruss_sim::PinLogWriter> log(uint64_t start = 0, uint32_t r30 = 0)
    {
        return std::make_unique<pruss_sim::PinLogWriter>(pruss_sim::pin_log_path(board_.root(), 1),
                                                         start, r30);
    }
    // kRing in the pin log, drawn by `leds --png`, which prints its colours too.
    Picture draw_ring()
    {
        auto pins = log();
        FrameWriter writer(*pins, 5);
        writer.frame(kRing);
        writer.idle(60000);
        const std::string png = board_.root() + "/ring.png";
        const ProcessResult result = leds(board_, {"--png", png});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, kRingLine);  // the exact values stay in the text
        EXPECT_FALSE(fs::exists(png + ".new"));
        return Picture(png);
    }
    SimBoard board_;
};

TEST_F(Leds, PrintsTheLastFrameAsHexWordsWhenNotATerminal)
{
    auto pins = log();
    FrameWriter writer(*pins, 5);
    // A different frame goes first, so that output from the older frame, or from both, would fail
    // the comparison.
    writer.frame(std::vector<Rgb>(8, Rgb{9, 9, 9}));
    writer.frame(kRing);
    // A frame counts only once the line has stayed low long enough to latch it. 60000 cycles of 5
    // ns are 300 us, and idle() also advances the log so that the reader knows the low lasted that
    // long.
    writer.idle(60000);
    const ProcessResult result = leds(board_);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, kRingLine);
    EXPECT_EQ(result.err, "");
}

TEST_F(Leds, PinOptionPicksTheBit)
{
    auto pins = log();
    FrameWriter writer(*pins, 12);
    writer.frame(kRing);
    writer.idle(60000);
    const ProcessResult on12 = leds(board_, {"--pin", "12"});
    EXPECT_EQ(on12.exit_status, 0) << on12.err;
    EXPECT_EQ(on12.out, kRingLine);
    // The same log read at the default bit: bit 5 never changed, so there is no frame there
    // although bit 12 carries one.
    const ProcessResult on5 = leds(board_);
    EXPECT_EQ(on5.exit_status, 1);
    EXPECT_EQ(on5.out, "");
    EXPECT_NE(on5.err.find("R30 bit 5: no frame yet"), std::string::npos) << on5.err;
}

TEST_F(Leds, ReasonAndStatusOneWithoutAGoodFrame)
{
    struct Case {
        const char* what;
        void (*write)(FrameWriter&);
        const char* message;
    };
    const Case cases[] = {
        {"not latched yet",
         [](FrameWriter& w) {
             w.frame(kRing);
             w.idle(1000);
         },
         "no complete frame yet"},
        {"bit too long",
         [](FrameWriter& w) {
             w.frame(kRing, 60000, BitTiming{70, 180, 180, 70});
             w.idle(60000);
         },
         "R30 bit 5: LED 0 bit 8: high for 0.900 us"},  // red's first bit
        {"cut while the core runs on",
         [](FrameWriter& w) {
             w.frame({{1, 2, 3}});
             w.pulse(70, 180);
             w.idle(60000);
         },
         "R30 bit 5: LED 1 bit 1: the frame ends there, after 25 bits"},
    };
    board_.write_word(kPru1Control, 2);  // PRU1 enabled: nothing halted it
    for (const Case& c : cases) {
        auto pins = log();
        FrameWriter writer(*pins, 5);
        c.write(writer);
        const ProcessResult result = leds(board_);
        EXPECT_EQ(result.exit_status, 1) << c.what;
        EXPECT_EQ(result.out, "") << c.what;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    }
}

// A halt inside a frame: the strip latches the LEDs that got their 24 bits; the others keep
// the frame before. That is no fault: status 0, and a note saying so.
TEST_F(Leds, AFrameCutByTheHaltLatchesWhatItSent)
{
    auto pins = log();
    FrameWriter writer(*pins, 5);
    writer.frame(kRing);
    writer.frame({{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}});
    for (int bit = 0; bit < 7; ++bit)
        writer.pulse(70, 180);  // LED 2 has 7 of its 24 bits when the core stops
    writer.idle(60000);
    const ProcessResult result = leds(board_);  // PRU1 halted, as a fresh board's
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "#112233 #445566 #0000ff #000000 #212121 #123456 #ffffff #010203\n");
    EXPECT_NE(result.err.find("R30 bit 5: the last frame was cut by PRU1's halt inside LED 2"), std::string::npos)
        << result.err;
}

TEST_F(Leds, TellsHowToGetAPinLog)
{
    const ProcessResult result = leds(board_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("pruss-sim run"), std::string::npos) << result.err;
}

TEST_F(Leds, UsageMistakes)
{
    // A command line that makes no sense gives status 2 and the usage text: a bit past 31, a
    // missing or non-numeric operand, --watch together with --png, an unknown option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--pin", "32"}, {"--pin"}, {"--pin", "x"}, {"--png"},
          {"--watch", "--png", "ring.png"}, {"--colour"}}) {
        const ProcessResult result = leds(board_, args);
        EXPECT_EQ(result.exit_status, 2) << args[0];
        EXPECT_NE(result.err.find("usage: pruss-sim leds DIR"), std::string::npos) << result.err;
    }
    // The command line is well formed and only the directory is missing, so the status is 1 and
    // not 2.
    const ProcessResult no_board = run_process({pruss_sim_path(), "leds", board_.root() + "/nothing"});
    EXPECT_EQ(no_board.exit_status, 1);
}

// What the picture must show at a point of the ring.
struct RingPoint {
    const char* what;
    size_t led;      // of kRing
    double outward;  // px beyond its centre, away from the ring's centre
    std::function<bool(Rgb)> looks_right;
};

// A lit LED's glow lies round the LED itself: drawn round its mirror image, it would light up
// the board beside LED 3, which is off, and miss LED 1.
const RingPoint kRingPoints[] = {
    {"LED 0 at the top", 0, 0, [](Rgb c) { return c == kRing[0]; }},
    {"LED 2 a quarter turn on", 2, 0, [](Rgb c) { return c == kRing[2]; }},
    {"green glow beside lit LED 1", 1, 21,
     [](Rgb c) { return c.green >= c.red + 0x40 && c.green >= c.blue + 0x40; }},
    {"bare board beside unlit LED 3", 3, 21, [](Rgb c) { return c == Rgb{0x10, 0x10, 0x12}; }},
};

TEST_F(Leds, PngDrawsTheRingClockwiseFromTheTop)
{
    const Picture picture = draw_ring();
    ASSERT_EQ(picture.width(), 360u);
    ASSERT_EQ(picture.height(), 360u);
    for (const RingPoint& point : kRingPoints) {
        const Rgb seen = picture.near_led(point.led, kRing.size(), point.outward);
        EXPECT_TRUE(point.looks_right(seen)) << point.what << ": " << ws2812::hex(seen);
    }
}

// Dim colours are drawn as an eye sees a dim LED: #212121, the firmware's default, must not
// look like an LED that is off, nor #010203 either.
TEST_F(Leds, PngDrawsAnUnlitLedDarkerThanAnyLitOneAndTheDefaultColourVisiblyLit)
{
    const Picture picture = draw_ring();
    auto led = [&](size_t i) { return picture.near_led(i, kRing.size()); };
    auto luma = [](Rgb c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; };
    auto brightest = [](Rgb c) { return std::max({c.red, c.green, c.blue}); };

    const Rgb unlit = led(3);
    const Rgb unlit_rim = picture.near_led(3, kRing.size(), 17.5);  // the housing round the lens
    EXPECT_GT(brightest(unlit_rim), brightest(unlit)) << "the unlit LED's outline is gone";
    for (size_t i : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) {
        EXPECT_LT(luma(unlit), luma(led(i))) << "LED " << i;
        EXPECT_LT(brightest(unlit), brightest(led(i))) << "LED " << i;
        EXPECT_LT(brightest(unlit_rim), brightest(led(i))) << "unlit rim against LED " << i;
    }
    const Rgb dim_default = led(4);
    EXPECT_EQ(dim_default.red, dim_default.green);  // still a grey
    EXPECT_EQ(dim_default.green, dim_default.blue);
    EXPECT_GE(dim_default.red, 0x80) << "#212121 does not look lit";
    EXPECT_GE(brightest(led(7)) - brightest(unlit), 0x40) << "#010203 does not look lit";
    // Brighter stays brighter: #ffffff over #212121.
    EXPECT_GT(luma(led(6)), luma(dim_default));
}

TEST_F(Leds, PngIsNotWrittenWithoutAFrame)
{
    // The new log holds its start value and no edge, so there is nothing to decode and the picture
    // file must not be created.
    auto pins = log();
    const std::string png = board_.root() + "/ring.png";
    const ProcessResult result = leds(board_, {"--png", png});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(fs::exists(png));
    const ProcessResult bad_dir = leds(board_, {"--png", board_.root() + "/no/such/ring.png"});
    EXPECT_EQ(bad_dir.exit_status, 1);
}

TEST_F(Leds, WatchPrintsEachNewFrameUntilSigint)
{
    auto pins = log();
    FrameWriter writer(*pins, 5);
    writer.frame({{1, 1, 1}, {2, 2, 2}});
    writer.idle(60000);
    Process watch({pruss_sim_path(), "leds", board_.root(), "--watch"});
    // The second frame may be written only after the first has been printed: the command shows the
    // last frame in the log, so with both there at its first poll the first would never appear.
    ASSERT_TRUE(watch.wait_for_output("#010101 #020202\n", std::chrono::seconds(10))) << watch.err();
    writer.frame({{3, 3, 3}, {4, 4, 4}});
    writer.idle(60000);
    ASSERT_TRUE(watch.wait_for_output("#030303 #040404\n", std::chrono::seconds(10))) << watch.err();
    watch.send_signal(SIGINT);
    const ProcessResult result = watch.wait();
    EXPECT_EQ(result.exit_status, 0);
    // One line per frame that differs, not one per poll.
    EXPECT_EQ(result.out, "#010101 #020202\n#030303 #040404\n");
}

TEST_F(Leds, WatchWaitsForTheLogToAppear)
{
    Process watch({pruss_sim_path(), "leds", board_.root(), "--watch"});
    // Asleep between polls: it has looked once and found no log.
    ASSERT_TRUE(wait_until([&] { return watch.in_timed_sleep(); }, std::chrono::seconds(10)));
    // The log appears while the command is already polling. Under --watch a missing log is
    // reported on stderr and waited for, where a single run would end with status 1.
    auto pins = log();
    FrameWriter writer(*pins, 5);
    writer.frame({{5, 6, 7}});
    writer.idle(60000);
    ASSERT_TRUE(watch.wait_for_output("#050607\n", std::chrono::seconds(10))) << watch.err();
    watch.send_signal(SIGTERM);
    const ProcessResult result = watch.wait();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.err.find("no pin log"), std::string::npos) << result.err;
}

TEST(TerminalRow, LitLedsInTheirColourAndOffLedsStillVisible)
{
    const std::string row = pruss_sim::terminal_row({{0xFF, 0x80, 0x01}, {0, 0, 0}, {1, 1, 1}});
    // Each LED is two block characters behind a 24-bit foreground colour and followed by a reset,
    // with one space between LEDs and none at the end. Only {0, 0, 0} counts as off and gets the
    // light shade in a fixed grey; {1, 1, 1} keeps its own colour, however dark.
    EXPECT_EQ(row, "\x1b[38;2;255;128;1m\u2588\u2588\x1b[0m "
                   "\x1b[38;2;64;64;64m\u2591\u2591\x1b[0m "
                   "\x1b[38;2;1;1;1m\u2588\u2588\x1b[0m");
    EXPECT_EQ(pruss_sim::terminal_row({}), "");
}

}  // namespace
}  // namespace pruss_test
