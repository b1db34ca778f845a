// SPDX-License-Identifier: MIT
// eCAP0 as firmware sees it: the counter, APWM edges at exact cycles, the shadows, the flags
// and event 15.
#include "ecap.h"

#include <gtest/gtest.h>

#include <vector>

#include "device_access.h"

namespace {

using pru_periph::Ecap;
using namespace pru_periph::testing;

// The CAP registers sit 4 bytes apart and n counts from 1, so kCap(3) is kCap1 + 8.
constexpr uint32_t kCap(unsigned n) { return Ecap::kCap1 + 4 * (n - 1); }
constexpr uint32_t kApwm = 0x0200;
constexpr uint32_t kRun = 0x0010;
constexpr uint32_t kPolarity = 0x0400;

struct Edge {
    uint64_t cycle;
    bool level;
    bool operator==(const Edge& other) const { return cycle == other.cycle && level == other.level; }
};
std::ostream& operator<<(std::ostream& out, const Edge& edge) { return out << edge.cycle << (edge.level ? "+" : "-"); }

class EcapTest : public testing::Test {
protected:
    FakeIntc intc;
    std::vector<Edge> edges;
    // Members initialise in declaration order, so intc and edges must stay above ecap: its
    // constructor takes the block, and its sink appends to edges.
    Ecap ecap{intc.block(), [this](uint64_t cycle, unsigned pin, bool level) {
                  EXPECT_EQ(pin, Ecap::kApwmPin);
                  edges.push_back({cycle, level});
              }};

    // ECFLG is read as 16 bits. The access carries its cycle, so the device catches up to that
    // cycle before the flags are returned.
    uint32_t flags(uint64_t cycle) { return read_at(ecap, Ecap::kEcflg, cycle, 2); }
    // The firmware's order: APWM mode first, so that the shadows take the values too; the
    // counter starts at `cycle`.
    void start_pwm(uint32_t period, uint32_t compare, uint64_t cycle, uint32_t ecctl2 = kApwm)
    {
        write_at(ecap, Ecap::kEcctl2, ecctl2, cycle, 2);
        // TSCTR counts from 0 to CAP1 inclusive, so a period of 10 cycles needs CAP1 = 9.
        write_at(ecap, kCap(1), period - 1, cycle);
        write_at(ecap, kCap(2), compare, cycle);
        write_at(ecap, Ecap::kTsctr, 0, cycle);
        write_at(ecap, Ecap::kEcctl2, ecctl2 | kRun, cycle, 2);
    }
    // Edges seen from `from` on, run from deadline to deadline.
    std::vector<Edge> edges_until(uint64_t until, uint64_t from = 0)
    {
        run_deadlines(ecap, until);
        // edges keeps growing over a test; `from` drops those of an earlier phase.
        std::vector<Edge> seen;
        for (const Edge& edge : edges)
            if (edge.cycle >= from)
                seen.push_back(edge);
        return seen;
    }
};

TEST_F(EcapTest, ResetValuesAndAStoppedCounter)
{
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 100), 0u);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 100000), 0u);
    EXPECT_EQ(read_at(ecap, Ecap::kEcctl2, 0, 2), 0x0006u);
    EXPECT_EQ(read_at(ecap, Ecap::kEcctl1, 0), 0x00060000u) << "ECCTL1 low half, ECCTL2 high half";
    EXPECT_EQ(read_at(ecap, Ecap::kRevid, 0), Ecap::kRevision);
    uint32_t value;
    EXPECT_EQ(ecap.read(Ecap::kTsctr, 4, value, {0, 0}).cycles, Ecap::kReadCycles);
    // With the counter stopped nothing lies ahead to wait for, so there is no deadline.
    EXPECT_EQ(ecap.next_deadline(), pru_core::kNever);
    EXPECT_TRUE(edges.empty());
}

TEST_F(EcapTest, CounterRunsWhileTsctrstopIsSetAndWraps)
{
    write_at(ecap, Ecap::kEcctl2, kRun, 50, 2);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 150), 100u);
    write_at(ecap, Ecap::kEcctl2, 0, 200, 2);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 1000), 150u);
    // Two counts from the wrap: 0xFFFFFFFF at cycle 1001 with no flag yet, then 0 and CNTOVF at
    // 1002.
    write_at(ecap, Ecap::kTsctr, 0xFFFFFFFE, 1000);
    write_at(ecap, Ecap::kEcctl2, kRun, 1000, 2);
    EXPECT_EQ(flags(1001), 0u);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 1002), 0u);
    EXPECT_EQ(flags(1002), Ecap::kCntovf);
}

TEST_F(EcapTest, CaptureModeRegistersAreStorage)
{
    write_at(ecap, kCap(1), 111, 0);
    write_at(ecap, kCap(2), 222, 0);
    write_at(ecap, Ecap::kEcctl1, 0xC1FF, 0, 2);
    EXPECT_EQ(read_at(ecap, kCap(1), 1), 111u);
    EXPECT_EQ(read_at(ecap, kCap(3), 1), 0u) << "no immediate-mode copy outside APWM";
    EXPECT_EQ(read_at(ecap, Ecap::kEcctl1, 1, 2), 0xC1FFu);
    write_at(ecap, Ecap::kEcctl2, 0x0108, 2, 2);  // SWSYNC and RE-ARM read 0
    EXPECT_EQ(read_at(ecap, Ecap::kEcctl2, 3, 2), 0u);
}

TEST_F(EcapTest, SoftwareSyncLoadsThePhaseWhenEnabled)
{
    write_at(ecap, Ecap::kCtrphs, 1234, 0);
    write_at(ecap, Ecap::kEcctl2, 0x0100, 0, 2);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 1), 0u) << "SYNCI_EN clear";
    // 0x0120 is the sync bit 0x0100 with the enable 0x0020 beside it. The counter is stopped, so
    // the loaded 1234 still stands at cycle 2.
    write_at(ecap, Ecap::kEcctl2, 0x0120, 1, 2);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 2), 1234u);
}

TEST_F(EcapTest, ApwmPeriodAndDutyAtExactCycles)
{
    start_pwm(10, 3, 100);
    // High from the set-up on (TSCTR 0 < 3), then low at TSCTR 3 and high again at each reset.
    const std::vector<Edge> expected = {{100, true}, {103, false}, {110, true}, {113, false}, {120, true}, {123, false}};
    EXPECT_EQ(edges_until(125), expected);
    EXPECT_EQ(flags(125) & (Ecap::kPrdeq | Ecap::kCmpeq), Ecap::kPrdeq | Ecap::kCmpeq);
    // 129 - 100 = 29 counts, and 29 mod 10 = 9, the last count before the reset at 130.
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 129), 9u);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 130), 0u);
}

// The output is high while TSCTR < CAP2, so the cycles high are the smaller of compare and period:
// none for 0, all ten for 10 and beyond. Reversed polarity gives the rest of the period, 10 - 3 =
// 7.
TEST_F(EcapTest, CompareValuesAtTheEndsOfThePeriod)
{
    const struct {
        uint32_t compare;
        uint32_t ecctl2;
        uint64_t high;  // cycles high per period of 10
    } cases[] = {
        {0, kApwm, 0}, {1, kApwm, 1}, {9, kApwm, 9}, {10, kApwm, 10}, {0xFFFFFFFF, kApwm, 10},
        {3, kApwm | kPolarity, 7}, {0, kApwm | kPolarity, 10},
    };
    for (const auto& c : cases) {
        FakeIntc fresh;
        bool level = false;
        uint64_t high = 0;
        uint64_t changes = 0;
        Ecap pwm(fresh.block(), [&](uint64_t, unsigned, bool now) {
            level = now;
            ++changes;
        });
        write_at(pwm, Ecap::kEcctl2, c.ecctl2, 0, 2);
        write_at(pwm, kCap(1), 9, 0);
        write_at(pwm, kCap(2), c.compare, 0);
        write_at(pwm, Ecap::kEcctl2, c.ecctl2 | kRun, 0, 2);
        const uint64_t from = 1000;
        // Cycle 1000 is 100 whole periods after the start, so the ten samples below cover one
        // period from TSCTR 0.
        pwm.advance(from);
        for (uint64_t t = from; t < from + 10; ++t) {
            // Each step delivers the changes due at t before level is counted, so a sample is the
            // output during cycle t.
            pwm.advance(t);
            high += level;
        }
        EXPECT_EQ(high, c.high) << "compare " << c.compare << " ecctl2 " << std::hex << c.ecctl2;
        EXPECT_EQ(level, pwm.output());
        // One change is allowed because a constantly high output still rises once from its initial
        // low.
        if (c.high == 0 || c.high == 10) {
            EXPECT_LE(changes, 1u) << "a constant output has no edges";
        }
    }
}

TEST_F(EcapTest, ShadowLoadsAtThePeriodBoundary)
{
    start_pwm(10, 3, 0);
    run_deadlines(ecap, 15);
    write_at(ecap, kCap(4), 5, 15);  // mid-period: this one keeps its compare
    write_at(ecap, kCap(3), 19, 15); // and its period
    EXPECT_EQ(read_at(ecap, kCap(2), 16), 3u);
    // The period match at 20 loads both shadows: CAP1 = 19 makes the new period 20 cycles, so the
    // edges come at 20, 20 + 5 = 25, 40 and 45.
    const std::vector<Edge> expected = {{20, true}, {25, false}, {40, true}, {45, false}};
    EXPECT_EQ(edges_until(46, 16), expected);
    EXPECT_EQ(read_at(ecap, kCap(1), 46), 19u);
    EXPECT_EQ(read_at(ecap, kCap(2), 46), 5u);
}

// Every period match loads the shadows, written or not: CAP1/CAP2 set while still in capture
// mode leave CAP3/CAP4 at their old values, which the first match then loads.
TEST_F(EcapTest, StaleShadowsLoadAtTheFirstPeriodMatch)
{
    write_at(ecap, kCap(1), 9, 0);
    write_at(ecap, kCap(2), 3, 0);
    write_at(ecap, kCap(3), 4, 0);
    write_at(ecap, kCap(4), 2, 0);
    write_at(ecap, Ecap::kEcctl2, kApwm | kRun, 0, 2);
    // CAP1 = 9 and CAP2 = 3 hold for the first period only. The match at 10 loads 4 and 2, a
    // period of 5 with 2 high: edges at 10, 12, 15 and 17.
    const std::vector<Edge> expected = {{0, true}, {3, false}, {10, true}, {12, false}, {15, true}, {17, false}};
    EXPECT_EQ(edges_until(18), expected);
}

TEST_F(EcapTest, ImmediateWritesReachTheShadowsToo)
{
    start_pwm(10, 3, 0);
    // Were CAP4 still 3, the match at 10 would load it back and the output would fall at 13
    // instead of 16.
    write_at(ecap, kCap(2), 6, 5);
    EXPECT_EQ(read_at(ecap, kCap(4), 5), 6u);
    const std::vector<Edge> expected = {{10, true}, {16, false}, {20, true}, {26, false}};
    EXPECT_EQ(edges_until(27, 7), expected);
}

TEST_F(EcapTest, CounterPastThePeriodWrapsBeforeMatching)
{
    write_at(ecap, Ecap::kEcctl2, kApwm, 0, 2);
    write_at(ecap, kCap(1), 9, 0);
    write_at(ecap, kCap(2), 3, 0);
    // This is 16 counts below the wrap and already past CAP1 = 9, so the counter cannot equal the
    // period until it has passed through 0.
    write_at(ecap, Ecap::kTsctr, 0xFFFFFFF0, 0);
    write_at(ecap, Ecap::kEcctl2, kApwm | kRun, 0, 2);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 16), 0u);
    EXPECT_EQ(flags(16), Ecap::kCntovf);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 26), 0u) << "the period match after the wrap";
}

TEST_F(EcapTest, EventFifteenOncePerInterruptFlag)
{
    write_at(ecap, Ecap::kEceint, Ecap::kPrdeq, 0, 2);
    start_pwm(10, 3, 0);
    EXPECT_EQ(ecap.next_deadline(), 3u) << "the first edge";
    run_deadlines(ecap, 9);
    EXPECT_FALSE(intc.pending(Ecap::kEvent));
    run_deadlines(ecap, 10);
    EXPECT_TRUE(intc.pending(Ecap::kEvent));
    EXPECT_EQ(flags(10), Ecap::kPrdeq | Ecap::kInt | Ecap::kCmpeq);
    intc.clear(Ecap::kEvent);
    // The period matches at 20 and 30 pass here while INT is still set from 10.
    run_deadlines(ecap, 35);
    EXPECT_FALSE(intc.pending(Ecap::kEvent)) << "INT still set: no pulse";

    // Clearing INT alone while PRDEQ is still up pulses again at once.
    write_at(ecap, Ecap::kEcclr, Ecap::kInt, 35, 2);
    EXPECT_TRUE(intc.pending(Ecap::kEvent));
    intc.clear(Ecap::kEvent);
    // Clearing both waits for the next period match.
    write_at(ecap, Ecap::kEcclr, Ecap::kInt | Ecap::kPrdeq, 36, 2);
    EXPECT_FALSE(intc.pending(Ecap::kEvent));
    run_deadlines(ecap, 39);
    EXPECT_FALSE(intc.pending(Ecap::kEvent));
    run_deadlines(ecap, 40);
    EXPECT_TRUE(intc.pending(Ecap::kEvent));
}

TEST_F(EcapTest, ForcedFlagsAndTheWordStoreAtClearAndForce)
{
    write_at(ecap, Ecap::kEcfrc, 0xFF, 0, 2);
    EXPECT_EQ(flags(0), 0xFEu) << "INT cannot be forced";
    EXPECT_FALSE(intc.pending(Ecap::kEvent)) << "nothing enabled";
    // CNTOVF is already latched, so enabling it sets INT and pulses at once, without a new
    // overflow.
    write_at(ecap, Ecap::kEceint, Ecap::kCntovf, 1, 2);
    EXPECT_TRUE(intc.pending(Ecap::kEvent));
    EXPECT_EQ(flags(1), 0xFFu);
    // Four bytes at ECCLR span both registers, ECCLR in the low half and ECFRC in the high. The
    // clear takes effect before the force; the other order would leave the flags 0.
    write_at(ecap, Ecap::kEcclr, 0xFFFFFFFF, 2);  // ECCLR and ECFRC in one store
    EXPECT_EQ(flags(2), 0xFFu) << "cleared, forced again, and INT set by the enabled CNTOVF";
    write_at(ecap, Ecap::kEcclr, 0xFF, 3, 2);
    EXPECT_EQ(flags(3), 0u);
    EXPECT_EQ(read_at(ecap, Ecap::kEcclr, 3), 0u) << "ECCLR and ECFRC read 0";
}

// Flags latch whether enabled or not, but only enabled ones reach event 15. REVID and ECFLG
// take no writes; ECCLR and ECFRC read 0.
TEST_F(EcapTest, FlagsLatchUnenabledAndReadOnlyRegistersKeepTheirValues)
{
    start_pwm(10, 3, 0);
    run_deadlines(ecap, 25);
    EXPECT_EQ(flags(25), Ecap::kPrdeq | Ecap::kCmpeq);
    EXPECT_FALSE(intc.pending(Ecap::kEvent));
    write_at(ecap, Ecap::kEcflg, 0, 26, 2);
    EXPECT_EQ(flags(26), Ecap::kPrdeq | Ecap::kCmpeq);
    write_at(ecap, Ecap::kRevid, 0, 26);
    EXPECT_EQ(read_at(ecap, Ecap::kRevid, 26), Ecap::kRevision);
    // TSCTR is 7 at cycle 27 and the next compare match is due at 33, so CMPEQ stays down for the
    // read.
    write_at(ecap, Ecap::kEcclr, Ecap::kCmpeq, 27, 2);
    EXPECT_EQ(flags(27), Ecap::kPrdeq);
    EXPECT_EQ(read_at(ecap, Ecap::kEcclr, 27), 0u) << "ECCLR and ECFRC";
}

TEST_F(EcapTest, LongRunsCostNoWorkPerCycle)
{
    start_pwm(10, 0, 0);  // always low: no edges
    // One call crosses 200 billion periods, which is only practical if the counter is worked out
    // from the elapsed cycles: 2000000000005 mod 10 = 5.
    ecap.advance(2000000000005ull);
    EXPECT_EQ(read_at(ecap, Ecap::kTsctr, 2000000000005ull), 5u);
    // No edge and no enabled flag lies ahead, and the matches alone ask for no deadline.
    EXPECT_EQ(ecap.next_deadline(), pru_core::kNever);
}

}  // namespace
