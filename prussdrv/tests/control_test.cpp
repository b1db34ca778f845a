// SPDX-License-Identifier: MIT
// CONTROL register writes: reset, halt, start, and the refusals.
#include "library_fixture.h"

namespace pruss_test {
namespace {

// Runs the CONTROL calls against a board whose memory the test can read directly, driven by two
// tables. The first lists accepted calls with the exact word each must store; the second lists
// calls that must return -1 and leave the window as it was. Each call sits in a lambda without
// captures, so one test body can run functions with different arguments.
struct ControlCase {
    const char* name;
    int (*call)();
    uint32_t register_offset;
    uint32_t other_offset;  // the other PRU's CONTROL, which must not change
    uint32_t value;
};

// Start values hold the word address in the upper half: byte 8188 is word 2047, or 0x7FF, which
// with the run bit gives 0x07FF0002.
const ControlCase kControlCases[] = {
    {"reset_pru0", [] { return prussdrv_pru_reset(0); }, kPru0Control, kPru1Control, 0x0},
    {"disable_pru1", [] { return prussdrv_pru_disable(1); }, kPru1Control, kPru0Control, 0x1},
    {"enable_pru0", [] { return prussdrv_pru_enable(0); }, kPru0Control, kPru1Control, 0x2},
    {"enable_pru1_at_0x100", [] { return prussdrv_pru_enable_at(1, 0x100); }, kPru1Control,
     kPru0Control, 0x00400002},
    {"enable_pru0_at_last_word", [] { return prussdrv_pru_enable_at(0, 8188); }, kPru0Control,
     kPru1Control, 0x07FF0002},
    // The start address is a word address: byte addresses round down.
    {"enable_pru1_at_unaligned", [] { return prussdrv_pru_enable_at(1, 0x103); }, kPru1Control,
     kPru0Control, 0x00400002},
};

class Control : public LibraryTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(Control, WritesTheWholeRegisterOnce)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    // The old upper bits must vanish, which shows that the call replaces the register instead of
    // merging into it.
    board().write_word(GetParam().register_offset, 0xDEAD0000);
    const uint32_t other = board().read_word(GetParam().other_offset);
    EXPECT_EQ(GetParam().call(), 0);
    EXPECT_EQ(board().read_word(GetParam().register_offset), GetParam().value);
    EXPECT_EQ(board().read_word(GetParam().other_offset), other);
    // Opening the line and the board's own write_word do not add to this count, so the one write
    // is the call's.
    EXPECT_EQ(write_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Call, Control, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    bool open;
    int (*call)();
};

// The bad values sit right on the limits: 2 is the first core number that does not exist, and 8192
// is the first byte past IRAM.
const RefusedCase kRefused[] = {
    {"reset_pru2", true, [] { return prussdrv_pru_reset(2); }},
    {"disable_pru2", true, [] { return prussdrv_pru_disable(2); }},
    {"enable_huge_pru", true, [] { return prussdrv_pru_enable(0xFFFFFFFFu); }},
    {"enable_at_pru2", true, [] { return prussdrv_pru_enable_at(2, 0); }},
    {"enable_at_past_iram", true, [] { return prussdrv_pru_enable_at(1, 8192); }},
    {"reset_before_open", false, [] { return prussdrv_pru_reset(0); }},
    {"disable_before_open", false, [] { return prussdrv_pru_disable(1); }},
    {"enable_before_open", false, [] { return prussdrv_pru_enable(1); }},
    {"enable_at_before_open", false, [] { return prussdrv_pru_enable_at(1, 0); }},
};

class ControlRefused : public LibraryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ControlRefused, TouchesNothing)
{
    if (GetParam().open) {
        ASSERT_EQ(prussdrv_open(1), 0);
    }
    const std::vector<uint32_t> before = board().window();
    EXPECT_EQ(GetParam().call(), -1);
    EXPECT_EQ(board().window(), before);
    // Comparing the window would miss a store of the value already there; the count catches it.
    EXPECT_EQ(write_count(), 0u);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Call, ControlRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pruss_test
