// SPDX-License-Identifier: MIT
// Raising and clearing system events, and the event-out line file descriptors.
#include <chrono>
#include <future>

#include "library_fixture.h"
#include "pruss_intc_mapping.h"

namespace pruss_test {
namespace {

constexpr uint32_t kSrsr0 = kIntc + 0x200, kSecr0 = kIntc + 0x280, kHier = kIntc + 0x1500;

class EventTest : public OpenLibraryTest {
protected:
    EventTest() : OpenLibraryTest(true) {}
};

TEST_F(EventTest, SendSetsOneRawStatusBit)
{
    ASSERT_EQ(prussdrv_pru_send_event(ARM_PRU1_INTERRUPT), 0);
    EXPECT_EQ(accesses_of("pru_send_event 22"), (std::vector<std::string>{"W 0x020200 0x00400000"}));
    ASSERT_EQ(prussdrv_pru_send_event(40), 0);
    ASSERT_EQ(prussdrv_pru_send_event(63), 0);  // the last event
    EXPECT_EQ(board().read_word(kSrsr0), 1u << 22);
    EXPECT_EQ(board().read_word(kSrsr0 + 4), 1u << 8 | 1u << 31);
    EXPECT_EQ(board().read_word(kSecr0), 1u << 22);  // enabled status
    EXPECT_EQ(board().read_word(kSecr0 + 4), 0u);   // event 40 is not enabled
}

// The kernel's handler disables the host (HIDISR); clear_event must clear, then re-enable.
TEST_F(EventTest, ClearClearsTheEventThenReenablesTheHost)
{
    ASSERT_EQ(prussdrv_pru_send_event(PRU1_ARM_INTERRUPT), 0);
    board().write_word(kHier, 0x7);
    ASSERT_EQ(prussdrv_pru_clear_event(PRU_EVTOUT_1, PRU1_ARM_INTERRUPT), 0);
    EXPECT_EQ(accesses_of("pru_clear_event 1 20"),
              (std::vector<std::string>{"W 0x020280 0x00100000", "W 0x020034 0x00000003"}));
    EXPECT_EQ(board().read_word(kSrsr0), 0u);
    EXPECT_EQ(board().read_word(kHier), 0xFu);
    // The last line and the last event: host 9, SECR1 bit 31.
    ASSERT_EQ(prussdrv_pru_send_event(63), 0);
    ASSERT_EQ(prussdrv_pru_clear_event(PRU_EVTOUT_7, 63), 0);
    EXPECT_EQ(board().read_word(kSrsr0 + 4), 0u);
    EXPECT_EQ(board().read_word(kHier), 0xFu | 1u << 9);
}

// PRU1_ARM_INTERRUPT (20) reaches line 1 through channel 3 and host 3 in the standard record.
TEST_F(EventTest, WaitTakesTheInterruptLikeTheKernel)
{
    ASSERT_EQ(prussdrv_pru_send_event(PRU1_ARM_INTERRUPT), 0);
    EXPECT_EQ(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_1, 10000000), 1u);
    EXPECT_EQ(board().read_word(kHier), 0x7u);  // host 3 disabled until the event is cleared
    EXPECT_EQ(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_1, 1000), 0u);
    EXPECT_EQ(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_1, 0), 0u);  // a zero timeout only looks

    ASSERT_EQ(prussdrv_pru_clear_event(PRU_EVTOUT_1, PRU1_ARM_INTERRUPT), 0);
    EXPECT_EQ(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_1, 1000), 0u);
    ASSERT_EQ(prussdrv_pru_send_event(PRU1_ARM_INTERRUPT), 0);
    EXPECT_EQ(prussdrv_pru_wait_event(PRU_EVTOUT_1), 2u);  // the count is cumulative
}

struct QuietCase {
    const char* name;
    void (*arrange)(SimBoard&);
};

// Each leaves line 1 without an interrupt: the wait must time out, not report one.
const QuietCase kQuietCases[] = {
    {"nothing_pending", [](SimBoard&) {}},
    {"event_routed_to_line_0", [](SimBoard&) { prussdrv_pru_send_event(PRU0_ARM_INTERRUPT); }},
    {"event_disabled", [](SimBoard& b) {
         b.write_word(kIntc + 0x300, 0);
         prussdrv_pru_send_event(PRU1_ARM_INTERRUPT);
     }},
    {"host_disabled", [](SimBoard& b) {
         b.write_word(kHier, 0x7);
         prussdrv_pru_send_event(PRU1_ARM_INTERRUPT);
     }},
    {"global_enable_off", [](SimBoard& b) {
         b.write_word(kIntc + 0x010, 0);
         prussdrv_pru_send_event(PRU1_ARM_INTERRUPT);
     }},
};

class QuietLine : public EventTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietLine, WaitTimesOut)
{
    board().write_word(kPru0DataRam, 0x12345678);  // the device file's first word is no event count
    GetParam().arrange(board());
    EXPECT_EQ(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_1, 2000), 0u);
}

INSTANTIATE_TEST_SUITE_P(Intc, QuietLine, ::testing::ValuesIn(kQuietCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The timeout is in microseconds: 1.5 s waits 1.5 s, whole seconds and the part below one
// alike. A wait that overruns is ended by prussdrv_exit, so the test cannot hang.
TEST_F(EventTest, TimeoutOfOneAndAHalfSecondsWaitsThatLong)
{
    const auto start = std::chrono::steady_clock::now();
    std::future<unsigned int> wait =
        std::async(std::launch::async, [] { return prussdrv_pru_wait_event_timeout(PRU_EVTOUT_1, 1500000); });
    const bool ended = wait.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!ended)
        prussdrv_exit();
    ASSERT_TRUE(ended) << "the wait ran past 30 s";
    EXPECT_EQ(wait.get(), 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::milliseconds(1500 + 10000));
}

TEST_F(EventTest, SendWaitClearAcknowledgesTheFirmwaresEvent)
{
    board().write_word(kSrsr0, 1u << PRU1_ARM_INTERRUPT);  // as firmware raising it through R31
    ASSERT_EQ(prussdrv_pru_send_wait_clear_event(ARM_PRU1_INTERRUPT, PRU_EVTOUT_1, PRU1_ARM_INTERRUPT), 0);
    EXPECT_EQ(board().read_word(kSrsr0), 1u << ARM_PRU1_INTERRUPT);
    EXPECT_EQ(board().read_word(kHier), 0xFu);
}

TEST_F(EventTest, OutOfRangeArgumentsAreRefused)
{
    const std::vector<uint32_t> before = board().window();
    const size_t writes = write_count();
    EXPECT_EQ(prussdrv_pru_send_event(64), -1);
    EXPECT_EQ(prussdrv_pru_clear_event(8, 20), -1);
    EXPECT_EQ(prussdrv_pru_clear_event(1, 64), -1);
    EXPECT_EQ(prussdrv_pru_send_wait_clear_event(64, 1, 20), -1);
    EXPECT_EQ(prussdrv_pru_send_wait_clear_event(21, 3, 20), -1);  // line 3 is not open
    EXPECT_EQ(prussdrv_pru_send_wait_clear_event(21, 1, 64), -1);
    EXPECT_EQ(board().window(), before);
    EXPECT_EQ(write_count(), writes);
}

TEST_F(EventTest, EventFdIsThatOfAnOpenLine)
{
    EXPECT_GE(prussdrv_pru_event_fd(PRU_EVTOUT_1), 0);
    EXPECT_EQ(prussdrv_pru_event_fd(PRU_EVTOUT_0), -1);
    EXPECT_EQ(prussdrv_pru_event_fd(8), -1);
}

TEST_F(EventTest, WaitOnALineNotOpenFails)
{
    EXPECT_EQ(prussdrv_pru_wait_event(PRU_EVTOUT_0), static_cast<unsigned int>(-1));
    EXPECT_EQ(prussdrv_pru_wait_event(99), static_cast<unsigned int>(-1));
    EXPECT_EQ(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_0, 1000), static_cast<unsigned int>(-1));
    EXPECT_EQ(prussdrv_pru_wait_event_timeout(PRU_EVTOUT_1, -1), static_cast<unsigned int>(-1));
}

TEST(EventsWithoutDevice, AreRefused)
{
    prussdrv_init();
    EXPECT_EQ(prussdrv_pru_send_event(20), -1);
    EXPECT_EQ(prussdrv_pru_clear_event(1, 20), -1);
    EXPECT_EQ(prussdrv_pru_send_wait_clear_event(21, 1, 20), -1);
}

}  // namespace
}  // namespace pruss_test
