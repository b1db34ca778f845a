// SPDX-License-Identifier: MIT
// The IEP timer as firmware sees it: registers, counting at given cycles, compares, the CMP0
// reset and event 7.
#include "iep.h"

#include <gtest/gtest.h>

#include "device_access.h"

namespace {

using pru_periph::Iep;
using namespace pru_periph::testing;

// Drives the IEP timer model through register accesses stamped with a cycle number and compares
// the answers with counts worked out by hand. Time passes for a timer when an access carries a
// later cycle or when run_deadlines takes it forward, so while a counter runs the cycles given to
// it go up or stay equal. The fixture joins one timer to a fake INTC, whose pending flag shows
// that the event line rose. A test sets compares, configuration and count, often all at one cycle,
// then probes COUNT, CMP_STATUS or next_deadline just before and at the expected change.
constexpr uint32_t kCmp(unsigned n) { return Iep::kCmp0 + 4 * n; }

class IepTest : public testing::Test {
protected:
    FakeIntc intc;
    // The timer is built from intc's block, so intc has to be declared before it: members are
    // constructed in declaration order.
    Iep iep{intc.block()};

    uint32_t count(uint64_t cycle) { return read_at(iep, Iep::kCount, cycle); }
    // DEFAULT_INC 1, counting from `cycle` with COUNT 0.
    void start_by_one(uint64_t cycle)
    {
        // Both writes carry the same cycle, so no increment falls between them. COUNT clears the
        // bits written as 1, hence the all-ones value. Started at cycle 0, COUNT then equals the
        // cycle number until something resets it.
        write_at(iep, Iep::kGlobalCfg, 0x111, cycle);
        write_at(iep, Iep::kCount, 0xFFFFFFFF, cycle);
    }
};

TEST_F(IepTest, ResetValuesAndCosts)
{
    const struct {
        uint32_t offset;
        uint32_t value;
    } cases[] = {
        {Iep::kGlobalCfg, 0x550}, {Iep::kGlobalStatus, 0}, {Iep::kCompen, 0}, {Iep::kCount, 0},
        {0x10, 0x3FC00},          {0x14, 0},              {Iep::kCmpCfg, 0}, {Iep::kCmpStatus, 0},
        {kCmp(0), 0},             {kCmp(7), 0},           {0x80, 0xFFFF0000}, {0x84, 0xFFFF0000},
        {0x100, 0},               {0x318, 0},             {0x1000, 0},
    };
    for (const auto& c : cases) {
        // Starts at 1, which no case expects, so a read that left value untouched would fail even
        // where 0 is due.
        uint32_t value = 1;
        const pru_core::AccessResult result = iep.read(c.offset, 4, value, {1000, 0});
        EXPECT_EQ(value, c.value) << std::hex << c.offset;
        EXPECT_EQ(result.cycles, Iep::kReadCycles);
    }
    EXPECT_EQ(write_at(iep, kCmp(1), 5, 1000), 1u);
    EXPECT_EQ(count(5000), 0u) << "the counter is stopped out of reset";
}

TEST_F(IepTest, StorageKeepsWritesAndCaptureRegistersStayZero)
{
    const uint32_t kept[] = {0x10, 0x80, 0x104, 0x200, 0x214, 0x300, 0x318};
    for (uint32_t offset : kept) {
        write_at(iep, offset, 0x12345678, 10);
        EXPECT_EQ(read_at(iep, offset, 11), 0x12345678u) << std::hex << offset;
    }
    for (uint32_t offset : {0x14u, 0x18u, 0x3Cu, 0x400u}) {
        write_at(iep, offset, 0xFFFFFFFF, 10);
        EXPECT_EQ(read_at(iep, offset, 11), 0u) << std::hex << offset;
    }
}

TEST_F(IepTest, CountsTheIncrementPerCycleWhileEnabled)
{
    write_at(iep, Iep::kGlobalCfg, 0x551, 100);  // the reset increments: nanoseconds
    EXPECT_EQ(count(100), 0u);
    EXPECT_EQ(count(101), 5u);
    // 200 cycles at 5 make 1000, and the stop at cycle 400 freezes 300 * 5 = 1500.
    EXPECT_EQ(count(300), 1000u);
    write_at(iep, Iep::kGlobalCfg, 0x550, 400);  // stop
    EXPECT_EQ(count(400), 1500u);
    EXPECT_EQ(count(100000), 1500u);
    // The restart goes on from the held 1500. The stopped cycles add nothing, so ten cycles at 1
    // give 1510.
    write_at(iep, Iep::kGlobalCfg, 0x111, 200000);
    EXPECT_EQ(count(200010), 1510u);
}

TEST_F(IepTest, IncrementZeroMakesNoProgress)
{
    write_at(iep, Iep::kGlobalCfg, 0x001, 0);
    EXPECT_EQ(count(1000), 0u);
    EXPECT_EQ(iep.next_deadline(), pru_core::kNever);
}

TEST_F(IepTest, CompensationUsesCmpIncWhileItLasts)
{
    // Written while the counter is stopped, so all four compensation cycles are still there when
    // it starts at cycle 10.
    write_at(iep, Iep::kCompen, 4, 0);
    write_at(iep, Iep::kGlobalCfg, 0x311, 10);  // CMP_INC 3, DEFAULT_INC 1
    EXPECT_EQ(count(12), 6u);
    EXPECT_EQ(read_at(iep, Iep::kCompen, 12), 2u) << "COMPEN reads the live value";
    EXPECT_EQ(count(20), 4 * 3 + 6 * 1u);
    EXPECT_EQ(read_at(iep, Iep::kCompen, 20), 0u);
    // All twelve CMP_INC bits count.
    write_at(iep, Iep::kCompen, 1, 30);
    // CMP_INC is bits 19:8, here 0xFFF, and DEFAULT_INC is 0. COUNT is 28 at cycle 30, so the one
    // compensated cycle takes it to 28 + 4095 = 4123.
    write_at(iep, Iep::kGlobalCfg, 0xFFF01, 30);
    EXPECT_EQ(count(31), 18 + 10 * 1u + 0xFFF) << "cycles 21..30 at 1, then one of 0xFFF";
}

TEST_F(IepTest, WritingCountClearsTheBitsWrittenAsOne)
{
    write_at(iep, Iep::kGlobalCfg, 0x111, 0);
    // Stopped at 31 cycles so that the partial clear acts on a fixed value: 0x1F with the bits of
    // 0xF cleared is 0x10.
    write_at(iep, Iep::kGlobalCfg, 0x110, 0x1F);
    EXPECT_EQ(count(0x1F), 0x1Fu);
    write_at(iep, Iep::kCount, 0xF, 40);
    EXPECT_EQ(count(41), 0x10u);
    write_at(iep, Iep::kGlobalCfg, 0x111, 50);
    write_at(iep, Iep::kCount, 0, 60);
    EXPECT_EQ(count(60), 0x10u + 10) << "a 0 written to a running counter changes nothing";
    write_at(iep, Iep::kCount, 0xFFFFFFFF, 70);
    EXPECT_EQ(count(75), 5u);
}

TEST_F(IepTest, OverflowIsTheCarryOutAndSticky)
{
    // Fifteen below the largest value: three steps of 5 reach 0xFFFFFFFF without a carry, and the
    // fourth wraps to 4 and sets the status bit.
    iep.preset_count(0xFFFFFFF0, 0);
    write_at(iep, Iep::kGlobalCfg, 0x551, 0);
    EXPECT_EQ(count(3), 0xFFFFFFFFu);
    EXPECT_EQ(read_at(iep, Iep::kGlobalStatus, 3), 0u);
    EXPECT_EQ(count(4), 4u);
    EXPECT_EQ(read_at(iep, Iep::kGlobalStatus, 4), 1u);
    write_at(iep, Iep::kGlobalStatus, 0, 5);
    EXPECT_EQ(read_at(iep, Iep::kGlobalStatus, 6), 1u) << "a 0 leaves it";
    write_at(iep, Iep::kGlobalStatus, 1, 7);
    EXPECT_EQ(read_at(iep, Iep::kGlobalStatus, 8), 0u);
    EXPECT_FALSE(intc.pending(Iep::kEvent)) << "the overflow raises no event";
}

TEST_F(IepTest, CompareHitsAtOrPastTheValueOnlyWhenEnabled)
{
    write_at(iep, kCmp(1), 12, 0);
    write_at(iep, kCmp(2), 12, 0);
    // Bit 0 of CMP_CFG is the reset enable, so the enable of CMPn is bit n + 1, while its hit in
    // CMP_STATUS is bit n. CMP2 holds the same value but is left disabled, and its status bit must
    // stay 0.
    write_at(iep, Iep::kCmpCfg, 1u << 2, 0);  // CMP1 only
    write_at(iep, Iep::kGlobalCfg, 0x551, 0);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 2), 0u);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 3), 0x2u) << "COUNT 15 >= 12, though never equal";
    EXPECT_TRUE(intc.pending(Iep::kEvent));
    // A hit cleared while COUNT is still past the compare is set again on the next cycle.
    write_at(iep, Iep::kCmpStatus, 0x2, 10);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 10), 0u);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 11), 0x2u);
    // Moving the compare first keeps it clear.
    write_at(iep, kCmp(1), 1000, 20);
    write_at(iep, Iep::kCmpStatus, 0x2, 20);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 199), 0u);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 200), 0x2u);
}

TEST_F(IepTest, CmpZeroResetGivesThePeriodOfTheIncrement)
{
    // COUNT climbs to the first multiple of the increment at or past CMP0, and the next cycle puts
    // it back to 0. The period is therefore CMP0 / increment rounded up, plus 1: for 12 by 5 the
    // counts are 5, 10, 15, 0, which is 4 cycles.
    const struct {
        uint32_t cfg;
        uint32_t cmp0;
        uint64_t period;
    } cases[] = {
        {0x111, 99, 100}, {0x111, 1, 2}, {0x551, 12, 4}, {0x551, 10, 3}, {0x551, 4, 2}, {0xF1, 1000, 68},
    };
    for (const auto& c : cases) {
        FakeIntc fresh;
        Iep timer(fresh.block());
        write_at(timer, Iep::kCmp0, c.cmp0, 0);
        write_at(timer, Iep::kCmpCfg, 3, 0);
        write_at(timer, Iep::kGlobalCfg, c.cfg, 0);
        uint32_t highest = 0;
        // CMP_STATUS is not cleared in this loop, so the second and third periods also show that
        // the reset repeats while the hit stays set.
        for (uint64_t t = 1; t <= 3 * c.period; ++t) {
            const uint32_t value = read_at(timer, Iep::kCount, t);
            highest = std::max(highest, value);
            EXPECT_EQ(value == 0, t % c.period == 0) << "cfg " << std::hex << c.cfg << " cmp0 " << std::dec
                                                     << c.cmp0 << " cycle " << t;
        }
        // The overshoot is less than one increment: with CMP0 1000 and steps of 15 the highest
        // count is 1005.
        EXPECT_LT(highest, c.cmp0 + (c.cfg >> 4 & 0xF));
        // Far on, without an access between: whole periods skipped, the phase kept.
        const uint64_t far = 1000000007ull * c.period + 1;
        EXPECT_EQ(read_at(timer, Iep::kCount, far), c.cfg >> 4 & 0xF);
    }
}

// The INTC latches the rise of the line: a hit left set keeps it high, so clearing SICR
// first loses the next hit; clearing CMP_STS first lets it rise again.
TEST_F(IepTest, EventSevenRisesWithTheFirstUnclearedHit)
{
    write_at(iep, Iep::kCmp0, 99, 0);
    write_at(iep, Iep::kCmpCfg, 3, 0);
    start_by_one(0);
    EXPECT_EQ(iep.next_deadline(), 99u);
    run_deadlines(iep, 98);
    EXPECT_FALSE(intc.pending(Iep::kEvent));
    run_deadlines(iep, 99);
    EXPECT_TRUE(intc.pending(Iep::kEvent));

    intc.clear(Iep::kEvent);
    // The uncleared hit holds the line high. Later hits cannot make it rise, so there is no event
    // to schedule.
    EXPECT_EQ(iep.next_deadline(), pru_core::kNever);
    run_deadlines(iep, 250);
    EXPECT_FALSE(intc.pending(Iep::kEvent)) << "the line never fell";

    // COUNT was reset at cycle 200 and is 50 now, below CMP0, so the cleared hit does not come
    // straight back. The next one is 49 cycles on, at 299.
    write_at(iep, Iep::kCmpStatus, 1, 250);
    intc.clear(Iep::kEvent);
    EXPECT_EQ(iep.next_deadline(), 299u);
    run_deadlines(iep, 298);
    EXPECT_FALSE(intc.pending(Iep::kEvent));
    run_deadlines(iep, 299);
    EXPECT_TRUE(intc.pending(Iep::kEvent));
}

TEST_F(IepTest, EnablingACompareThatHasHitRaisesAtOnce)
{
    write_at(iep, kCmp(3), 5, 0);
    write_at(iep, Iep::kCmpCfg, 1u << 4, 0);
    start_by_one(0);
    run_deadlines(iep, 10);
    write_at(iep, Iep::kCmpCfg, 0, 10);  // disabled: the line falls, the hit stays
    intc.clear(Iep::kEvent);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 11), 1u << 3);
    // Enabling the compare joins the kept hit to the line again, so the event is pending from the
    // write itself, without a further count.
    write_at(iep, Iep::kCmpCfg, 1u << 4, 20);
    EXPECT_TRUE(intc.pending(Iep::kEvent));
}

TEST_F(IepTest, DeadlineFoundAcrossTheWrap)
{
    write_at(iep, kCmp(2), 7, 0);
    write_at(iep, Iep::kCmpCfg, 1u << 3, 0);
    iep.preset_count(0xFFFFFF00, 0);
    // Writing 0 clears no bits, so the preset value stays.
    write_at(iep, Iep::kCount, 0, 0);
    write_at(iep, Iep::kGlobalCfg, 0x111, 0);
    // COUNT >= 7 already: the first edge sets the hit.
    EXPECT_EQ(iep.next_deadline(), 1u);
    run_deadlines(iep, 1);
    write_at(iep, Iep::kCmpStatus, 1u << 2, 1);  // COUNT is still far past 7
    EXPECT_EQ(iep.next_deadline(), 2u);
    write_at(iep, kCmp(2), 0xFFFFFFFF, 1);
    write_at(iep, Iep::kCmpStatus, 1u << 2, 1);
    // COUNT is 0xFFFFFF01 at cycle 1 and needs 0xFE more steps to reach 0xFFFFFFFF.
    EXPECT_EQ(iep.next_deadline(), 1u + 0xFE);
    write_at(iep, kCmp(2), 7, 1);
    EXPECT_EQ(iep.next_deadline(), 2u) << "COUNT is past the compare";
    write_at(iep, kCmp(2), 0, 1);
    // COUNT restarts from 0 at cycle 1, so a compare at 0x10 is sixteen cycles away.
    write_at(iep, Iep::kCount, 0xFFFFFFFF, 1);
    write_at(iep, kCmp(2), 0x10, 1);
    EXPECT_EQ(iep.next_deadline(), 1u + 0x10);
}

TEST_F(IepTest, NarrowAccessesAreSlicesOfTheWord)
{
    EXPECT_EQ(read_at(iep, Iep::kGlobalCfg + 1, 0, 1), 0x05u);
    EXPECT_EQ(read_at(iep, Iep::kGlobalCfg, 0, 2), 0x550u);
    // The last argument is the access size in bytes. A narrow write replaces its own bytes and
    // leaves the rest of the word, so the two writes combine to 0xABCD0012.
    write_at(iep, kCmp(1) + 2, 0xABCD, 0, 2);
    write_at(iep, kCmp(1), 0x12, 0, 1);
    EXPECT_EQ(read_at(iep, kCmp(1), 0), 0xABCD0012u);
    write_at(iep, Iep::kGlobalCfg, 0x111, 0);
    write_at(iep, Iep::kGlobalCfg, 0x1, 10, 1);  // DEFAULT_INC 0 now, CMP_INC kept
    EXPECT_EQ(read_at(iep, Iep::kGlobalCfg, 10), 0x101u);
    // The ones land on bits 15:8, which are already 0, so the 10 counted so far survives in the
    // low byte.
    write_at(iep, Iep::kCount + 1, 0xFF, 10, 1);  // clears bits 15:8 only
    EXPECT_EQ(count(10), 10u);
}

// Reserved bits read 0 whatever is written; the compensation count runs down only with the
// counter.
TEST_F(IepTest, ReservedBitsReadZeroAndCompensationWaitsForTheCounter)
{
    // CMP_CFG keeps nine bits, the reset enable and eight compare enables, and COMPEN keeps 24.
    const struct {
        uint32_t offset, written, kept;
    } cases[] = {
        {Iep::kGlobalCfg, 0xFFFFFFFE, 0x000FFFF0},  // CNT_ENABLE left clear
        {Iep::kCmpCfg, 0xFFFFFFFF, 0x1FF},
        {Iep::kCompen, 0xFFFFFFFF, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        write_at(iep, c.offset, c.written, 0);
        EXPECT_EQ(read_at(iep, c.offset, 0), c.kept) << std::hex << c.offset;
    }
    EXPECT_EQ(read_at(iep, Iep::kCompen, 100), 0xFFFFFFu) << "the counter is stopped";
}

// CMP0_RST_CNT_EN alone does nothing: the reset follows a CMP0 hit, which needs CMP0 enabled.
TEST_F(IepTest, ResetOnCmp0NeedsCmp0Enabled)
{
    write_at(iep, Iep::kCmp0, 10, 0);
    // Bit 0 alone, without bit 1 for CMP0. COUNT runs past 10 with neither a hit nor a reset.
    write_at(iep, Iep::kCmpCfg, 1, 0);
    start_by_one(0);
    EXPECT_EQ(count(30), 30u);
    EXPECT_EQ(read_at(iep, Iep::kCmpStatus, 30), 0u);
}

}  // namespace
