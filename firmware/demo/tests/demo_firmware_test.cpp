// SPDX-License-Identifier: MIT
// The demo firmware as built (text.bin and data.bin of the build) on the PRU core emulator:
// its markers, the LED command block, the events to the host and the data RAM it keeps.
#include "testing/memory_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pru_core::testing::MemoryBoard;

constexpr unsigned kPru1 = 1;
constexpr uint32_t kMarker = 0xBEBEBEBE;
// An index in 32-bit words, not bytes: shared_word turns 1840 into byte offset 7360. The three
// words after it hold the animation, time and colour.
constexpr uint32_t kLedCommandWord = 1840;
constexpr uint32_t kPru1ToHostEvent = 20;
// data RAM words (demo.asm)
constexpr uint32_t kServedWord = 4, kLastCommandWord = 5, kBeatsWord = 8;
// A pass of the main loop is about 200 000 cycles; give each step a few passes.
constexpr uint64_t kFewPasses = 1000000;

// A file that cannot be opened reads as an empty vector rather than throwing; SetUp turns that
// into a failure for text.bin.
std::vector<uint8_t> read_image(const std::string& name)
{
    std::ifstream file(std::string(DEMO_FIRMWARE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Assembles little-endian words, so bytes 01 02 03 04 become 0x04030201. The top byte is widened
// to uint32_t first because a value of 0x80 or more shifted by 24 does not fit in an int.
std::vector<uint32_t> words_of(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> words;
    // Writing the bound as i + 3 < size keeps the unsigned arithmetic from wrapping on an empty
    // image.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        words.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t{bytes[i + 3]} << 24);
    return words;
}

uint32_t shared_word(uint32_t index) { return pru_core::kSharedRam + 4 * index; }
uint32_t data_word(uint32_t index) { return pru_core::kDataRam[kPru1] + 4 * index; }

// Each test gets a fresh board with the built images loaded and PRU1 started. Tests then alternate
// run, which advances the core, with reads and writes of its memory.
class DemoFirmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<uint8_t> text = read_image("text.bin"), data = read_image("data.bin");
        ASSERT_FALSE(text.empty()) << "no text.bin in " << DEMO_FIRMWARE_DIR;
        ASSERT_LE(text.size(), 8192u);
        // words_of drops one to three trailing bytes, so a partial instruction has to fail here,
        // before the conversion.
        ASSERT_EQ(text.size() % 4, 0u);
        ASSERT_LE(data.size(), 8192u);
        board_.standard_intc();
        board_.load_text(kPru1, words_of(text));
        board_.load_data(kPru1, data);
        board_.start(kPru1);
    }

    // Checks for a core error before the enabled state, so that a fault is reported with its own
    // message and not just as a stop.
    void run(uint64_t cycles)
    {
        board_.run(cycles);
        ASSERT_FALSE(board_.core(kPru1).error()) << board_.core(kPru1).error()->message();
        ASSERT_TRUE(board_.core(kPru1).enabled()) << "the firmware stopped at PC " << board_.core(kPru1).pc();
    }

    void post(uint32_t animation, uint32_t time, uint32_t colour)
    {
        board_.write_word(shared_word(kLedCommandWord + 1), animation);
        board_.write_word(shared_word(kLedCommandWord + 2), time);
        board_.write_word(shared_word(kLedCommandWord + 3), colour);
        board_.write_word(shared_word(kLedCommandWord), 4);  // last, as led-command writes it
    }

    std::vector<uint32_t> data_words(uint32_t first, size_t count) const
    {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < count; ++i) words.push_back(board_.read_word(data_word(first + static_cast<uint32_t>(i))));
        return words;
    }

    MemoryBoard board_;
};

TEST_F(DemoFirmware, KeepsTheTraceMarkersInSharedRam)
{
    run(kFewPasses);
    EXPECT_EQ(board_.read_word(shared_word(100)), kMarker);
    EXPECT_EQ(board_.read_word(shared_word(3071)), kMarker);
    // Cleared by a host (pru-runner clears its window), they come back.
    board_.write_word(shared_word(100), 0);
    board_.write_word(shared_word(3071), 0);
    // The second run shows that the main loop rewrites the markers, rather than setting them once
    // at startup.
    run(kFewPasses);
    EXPECT_EQ(board_.read_word(shared_word(100)), kMarker);
    EXPECT_EQ(board_.read_word(shared_word(3071)), kMarker);
    // Words 99, 101 and 3070 border the two markers, so a store that is off by one word shows up
    // here.
    for (uint32_t word : {0u, 99u, 101u, kLedCommandWord, 3070u}) EXPECT_EQ(board_.read_word(shared_word(word)), 0u) << word;
}

TEST_F(DemoFirmware, LeavesItsDataImageInPlaceWithCountersAtZero)
{
    run(kFewPasses);
    // Words 0 to 3 are the image's own pattern, 4 the served count, 5 to 7 the last command and 8
    // the beats. Five passes are far short of the roughly 1000 a beat takes.
    EXPECT_EQ(data_words(0, 9), (std::vector<uint32_t>{0xda7a0001, 0xda7a0002, 0xda7a0003, 0xda7a0004, 0, 0, 0, 0, 0}));
}

struct LedCase {
    const char* name;
    uint32_t animation, time, colour;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const LedCase& c, std::ostream* out) { *out << c.name; }

class DemoFirmwareLed : public DemoFirmware, public ::testing::WithParamInterface<LedCase> {};

TEST_P(DemoFirmwareLed, KeepsCountsAndAcknowledgesTheCommand)
{
    const LedCase& c = GetParam();
    run(kFewPasses);
    // The heartbeat raises the same event, so it must be clear before the post; only then does a
    // pending event afterwards point to the command.
    ASSERT_FALSE(board_.event_pending(kPru1ToHostEvent));
    post(c.animation, c.time, c.colour);
    run(kFewPasses);
    EXPECT_EQ(board_.read_word(shared_word(kLedCommandWord)), 0u) << "not acknowledged";
    // One command served, followed by the firmware's copy of its three arguments, unchanged even
    // for an unknown animation or a time of 0xFFFFFFFF.
    EXPECT_EQ(data_words(kServedWord, 4), (std::vector<uint32_t>{1, c.animation, c.time, c.colour}));
    EXPECT_TRUE(board_.event_pending(kPru1ToHostEvent));
    // The host's words stay as posted.
    EXPECT_EQ(board_.read_word(shared_word(kLedCommandWord + 3)), c.colour);
}

INSTANTIATE_TEST_SUITE_P(Commands, DemoFirmwareLed,
                         ::testing::Values(LedCase{"RedPulse", 4, 10000, 0xFF000000},
                                           LedCase{"Defaults", 3, 10000, 0x21212100},
                                           LedCase{"UnknownAnimationNegativeTime", 9, 0xFFFFFFFF, 0x00FF8000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoFirmware, ServesEachCommandOnceAndIgnoresOtherCommandWords)
{
    for (uint32_t n = 1; n <= 3; ++n) {
        post(1, n, 0);
        run(kFewPasses);
        EXPECT_EQ(board_.read_word(data_word(kServedWord)), n);
    }
    // Only 4 is a command: anything else is left for whoever wrote it.
    board_.write_word(shared_word(kLedCommandWord + 2), 77);
    board_.write_word(shared_word(kLedCommandWord), 5);
    run(kFewPasses);
    EXPECT_EQ(board_.read_word(shared_word(kLedCommandWord)), 5u);
    EXPECT_EQ(board_.read_word(data_word(kServedWord)), 3u);
    // Still the time of the third command: had the word 5 been served, the 77 posted with it would
    // be here.
    EXPECT_EQ(board_.read_word(data_word(kLastCommandWord + 1)), 3u);
}

TEST_F(DemoFirmware, HeartbeatOnceASecond)
{
    // 1000 passes of about 200 000 cycles: one beat, and its event, in each second.
    run(190000000);
    // 190 million cycles are about 950 passes, just short of the beat; the next 20 million bring
    // the total to about 1050, past the first beat and well before a second.
    EXPECT_EQ(board_.read_word(data_word(kBeatsWord)), 0u);
    EXPECT_FALSE(board_.event_pending(kPru1ToHostEvent));
    run(20000000);
    EXPECT_EQ(board_.read_word(data_word(kBeatsWord)), 1u);
    EXPECT_TRUE(board_.event_pending(kPru1ToHostEvent));
}

TEST_F(DemoFirmware, LeavesTheOutputPinsAlone)
{
    run(kFewPasses);
    // R30 is the register that drives the PRU's output pins.
    EXPECT_EQ(board_.core(kPru1).registers().reg(30), 0u);
}

}  // namespace
