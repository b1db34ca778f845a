// SPDX-License-Identifier: MIT
// The interrupt controller model: register semantics, host assertion, taking an
// interrupt, and updates from two processes on one shared mapping.
#include "pruss_intc.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// 0x1504 / 4 is 1345 words. The last one, index 1344, is HIER at 0x1500, so a vector of this
// length covers the block exactly.
constexpr uint32_t kIntcWords = PRUSS_INTC_SIZE / 4;
constexpr uint32_t kSrsr1 = PRUSS_INTC_SRSR0 + 4, kSecr1 = PRUSS_INTC_SECR0 + 4,
                   kEsr1 = PRUSS_INTC_ESR0 + 4, kEcr1 = PRUSS_INTC_ECR0 + 4;

// `reg` is a byte offset as in the header, so it is divided by 4 before it indexes a block of
// words.
struct Word {
    uint32_t reg;
    uint32_t value;
};

// Words in `before` bypass the model, so nothing derives ECR or SECR from them until a write
// touches the same half. A case that starts with enables therefore lists ECR too if it wants a
// consistent block.
struct RegisterCase {
    const char* name;
    std::vector<Word> before;  // stored straight into the block
    std::vector<Word> writes;  // through the model
    std::vector<Word> after;   // every other word must still be 0
};

// A derived word that ends at 0 is simply left out of `after`. In the secr_clears_raw_status case,
// writing 0x10 to SECR turns raw 0x30 into 0x20, and 0x20 & 0x10 is 0, so no SECR entry appears.
// Indexed cases use event 40, which is bit 8 of the second half (40 / 32 = 1, 40 % 32 = 8). With
// raw and enables both 0x300, clearing raw 40 and disabling 41 leaves 0x200 and 0x100, which share
// no bit.
const RegisterCase kRegisterCases[] = {
    {"esr_adds_enables_seen_at_ecr", {},
     {{PRUSS_INTC_ESR0, 0x00F0}, {PRUSS_INTC_ESR0, 0x0F00}},
     {{PRUSS_INTC_ESR0, 0x0FF0}, {PRUSS_INTC_ECR0, 0x0FF0}}},
    {"ecr_clears_only_the_bits_written", {{PRUSS_INTC_ESR0, 0xFF}, {PRUSS_INTC_ECR0, 0xFF}},
     {{PRUSS_INTC_ECR0, 0x0F}},
     {{PRUSS_INTC_ESR0, 0xF0}, {PRUSS_INTC_ECR0, 0xF0}}},
    {"srsr_sets_raw_and_secr_shows_the_enabled_part", {{kEsr1, 0x3}, {kEcr1, 0x3}},
     {{kSrsr1, 0x6}},
     {{kEsr1, 0x3}, {kEcr1, 0x3}, {kSrsr1, 0x6}, {kSecr1, 0x2}}},
    {"secr_clears_raw_status", {{PRUSS_INTC_SRSR0, 0x30}, {PRUSS_INTC_ESR0, 0x10}, {PRUSS_INTC_ECR0, 0x10}},
     {{PRUSS_INTC_SECR0, 0x10}},
     {{PRUSS_INTC_SRSR0, 0x20}, {PRUSS_INTC_ESR0, 0x10}, {PRUSS_INTC_ECR0, 0x10}}},
    {"enable_after_raise_shows_the_event_at_secr", {},
     {{PRUSS_INTC_SRSR0, 1u << 20}, {PRUSS_INTC_ESR0, 1u << 20}},
     {{PRUSS_INTC_SRSR0, 1u << 20}, {PRUSS_INTC_ESR0, 1u << 20}, {PRUSS_INTC_ECR0, 1u << 20},
      {PRUSS_INTC_SECR0, 1u << 20}}},
    {"disable_hides_the_event_at_secr", {},
     {{PRUSS_INTC_SRSR0, 1u << 20}, {PRUSS_INTC_ESR0, 1u << 20}, {PRUSS_INTC_ECR0, 1u << 20}},
     {{PRUSS_INTC_SRSR0, 1u << 20}}},
    {"indexed_set_registers_name_one_event", {},
     {{PRUSS_INTC_SISR, 40}, {PRUSS_INTC_EISR, 40}, {PRUSS_INTC_EISR, 3}},
     {{kSrsr1, 1u << 8}, {kEsr1, 1u << 8}, {kEcr1, 1u << 8}, {kSecr1, 1u << 8},
      {PRUSS_INTC_ESR0, 1u << 3}, {PRUSS_INTC_ECR0, 1u << 3}}},
    {"indexed_clear_registers_name_one_event",
     {{kSrsr1, 0x300}, {kEsr1, 0x300}, {kEcr1, 0x300}, {kSecr1, 0x300}},
     {{PRUSS_INTC_SICR, 40}, {PRUSS_INTC_EICR, 41}},
     {{kSrsr1, 0x200}, {kEsr1, 0x100}, {kEcr1, 0x100}}},
    {"last_event_by_index", {},
     {{PRUSS_INTC_SISR, 63}, {PRUSS_INTC_EISR, 63}},
     {{kSrsr1, 1u << 31}, {kEsr1, 1u << 31}, {kEcr1, 1u << 31}, {kSecr1, 1u << 31}}},
    {"index_past_the_last_event_changes_nothing", {},
     {{PRUSS_INTC_SISR, 64}, {PRUSS_INTC_EISR, 0xFFFFFFFF}, {PRUSS_INTC_SICR, 96}},
     {}},
    {"host_enable_and_disable_by_index", {},
     {{PRUSS_INTC_HIEISR, 3}, {PRUSS_INTC_HIEISR, 9}, {PRUSS_INTC_HIDISR, 3}, {PRUSS_INTC_HIEISR, 10}},
     {{PRUSS_INTC_HIER, 1u << 9}}},
    {"revision_is_read_only", {{PRUSS_INTC_REVID, 0x4E82A900}},
     {{PRUSS_INTC_REVID, 0}},
     {{PRUSS_INTC_REVID, 0x4E82A900}}},
};

class RegisterWrite : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterWrite, LeavesWhatAReadReturns)
{
    const RegisterCase& c = GetParam();
    // Both vectors start as zeros, so `expected` needs just the words a case names.
    std::vector<uint32_t> intc(kIntcWords), expected(kIntcWords);
    for (const Word& w : c.before)
        intc[w.reg / 4] = w.value;
    for (const Word& w : c.writes)
        EXPECT_EQ(pruss_intc_write(intc.data(), w.reg, w.value), 1) << std::hex << w.reg;
    for (const Word& w : c.after)
        expected[w.reg / 4] = w.value;
    // The whole block is compared, not just the registers written. A stray store elsewhere fails
    // the case, and so does an index register such as SISR that keeps the value written to it.
    for (uint32_t i = 0; i < kIntcWords; ++i)
        EXPECT_EQ(intc[i], expected[i]) << "register 0x" << std::hex << 4 * i;
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Intc, RegisterWrite, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainRegister, IsLeftToTheCaller)
{
    // HIER is in this list although the model changes it: its bits move through HIEISR and HIDISR,
    // while a write to HIER itself falls to the default case and is left to the caller.
    for (uint32_t reg : {PRUSS_INTC_GER, PRUSS_INTC_CMR0 + 0x14, PRUSS_INTC_HMR0 + 8, 0xD00u, 0xD80u,
                         PRUSS_INTC_HIER}) {
        std::vector<uint32_t> intc(kIntcWords);
        EXPECT_EQ(pruss_intc_write(intc.data(), reg, 0x12345678), 0) << std::hex << reg;
        // Returning 0 is not enough: the block must be untouched too, because the caller does the
        // store itself.
        EXPECT_EQ(intc, std::vector<uint32_t>(kIntcWords)) << std::hex << reg;
    }
}

// The routing the host library's standard set-up programs: 17,22 -> ch 1 -> host 1,
// 18,21 -> ch 0 -> host 0, 19 -> ch 2 -> host 2, 20 -> ch 3 -> host 3.
std::vector<uint32_t> standard_intc()
{
    std::vector<uint32_t> intc(kIntcWords);
    // Events 16 to 19, lowest byte first: 16 on channel 0, 17 on 1, 18 on 0 and 19 on 2.
    intc[(PRUSS_INTC_CMR0 + 0x10) / 4] = 0x02000100;
    // Events 20 to 23 in the same way: 20 on channel 3, 21 on 0, 22 on 1 and 23 on 0.
    intc[(PRUSS_INTC_CMR0 + 0x14) / 4] = 0x00010003;
    intc[PRUSS_INTC_HMR0 / 4] = 0x03020100;
    intc[PRUSS_INTC_GER / 4] = 1;
    intc[PRUSS_INTC_HIER / 4] = 0xF;
    // 0x007E0000 has bits 17 to 22 set, the six routed events. These are direct stores, so the
    // copy at ECR has to be set by hand along with ESR.
    intc[PRUSS_INTC_ESR0 / 4] = intc[PRUSS_INTC_ECR0 / 4] = 0x007E0000;
    return intc;
}

// `arrange` is a plain function pointer, so the lambdas in the table cannot capture anything. It
// edits the standard set-up before the event is raised.
struct AssertCase {
    const char* name;
    unsigned int event;
    void (*arrange)(std::vector<uint32_t>&);
    uint32_t asserted_hosts;  // bit h: host h asserted
};

// Each case changes one link of the chain from event to channel to host, or the enables along it,
// and names the hosts that must result. For example, HMR 0x06020100 sends channel 3 to host 6, and
// HIER 0x4F enables hosts 0 to 3 and 6, so event 20 asserts bit 6 and no longer bit 3.
const AssertCase kAssertCases[] = {
    {"routed_event_asserts_its_host", 20, [](std::vector<uint32_t>&) {}, 1u << 3},
    {"r31_event_reaches_host_0", 18, [](std::vector<uint32_t>&) {}, 1u << 0},
    {"global_enable_off", 20, [](std::vector<uint32_t>& i) { i[PRUSS_INTC_GER / 4] = 0; }, 0},
    {"host_disabled", 20, [](std::vector<uint32_t>& i) { i[PRUSS_INTC_HIER / 4] = 0x7; }, 0},
    {"event_disabled", 20, [](std::vector<uint32_t>& i) { i[PRUSS_INTC_ESR0 / 4] = 0; }, 0},
    {"unenabled_event_40", 40, [](std::vector<uint32_t>&) {}, 0},
    {"channel_past_the_last", 20,
     [](std::vector<uint32_t>& i) { i[(PRUSS_INTC_CMR0 + 0x14) / 4] = 0x0001000B; }, 0},
    // Channel 10 does not exist, whatever the byte after HMR's last channel holds.
    {"first_channel_past_the_last", 20,
     [](std::vector<uint32_t>& i) {
         i[(PRUSS_INTC_CMR0 + 0x14) / 4] = 0x0001000A;
         // Index 10 would be looked up at HMR offset 4 * (10 / 4) = 8, byte 10 % 4 = 2, which is
         // where this puts a 3. Host 3 is enabled, so without the channel limit it would be
         // asserted.
         i[(PRUSS_INTC_HMR0 + 8) / 4] = 0x00030000;
     },
     0},
    // HMR can name host 10 and HIER has a bit for it, but there is no host 10.
    {"host_past_the_last", 20,
     [](std::vector<uint32_t>& i) { i[PRUSS_INTC_HMR0 / 4] = 0x0A020100; i[PRUSS_INTC_HIER / 4] = 0x7FF; }, 0},
    {"last_event_to_last_channel", 63,
     [](std::vector<uint32_t>& i) {
         // Event 63 sits at CMR offset 4 * (63 / 4) = 0x3C, byte 3, hence the 9 in the top byte.
         i[(PRUSS_INTC_CMR0 + 0x3C) / 4] = 0x09000000;  // event 63 -> channel 9
         i[(PRUSS_INTC_HMR0 + 8) / 4] = 0x0300;         // channel 9 -> host 3
         i[kEsr1 / 4] = 1u << 31;
     },
     1u << 3},
    {"channel_mapped_to_another_host", 20,
     [](std::vector<uint32_t>& i) { i[PRUSS_INTC_HMR0 / 4] = 0x06020100; i[PRUSS_INTC_HIER / 4] = 0x4F; },
     1u << 6},
    {"upper_half_event_to_host_9", 40,
     [](std::vector<uint32_t>& i) {
         // Event 40 sits at CMR offset 4 * (40 / 4) = 0x28, byte 0.
         i[(PRUSS_INTC_CMR0 + 0x28) / 4] = 0x09;  // event 40 -> channel 9
         i[(PRUSS_INTC_HMR0 + 8) / 4] = 0x0900;   // channel 9 -> host 9
         i[kEsr1 / 4] = 1u << 8;
         // The standard set-up enables hosts 0 to 3, so host 9 needs its bit here. 0x3FF enables
         // all ten.
         i[PRUSS_INTC_HIER / 4] = 0x3FF;
     },
     1u << 9},
};

class HostAssertion : public ::testing::TestWithParam<AssertCase> {};

TEST_P(HostAssertion, FollowsGerHierCmrHmr)
{
    const AssertCase& c = GetParam();
    std::vector<uint32_t> intc = standard_intc();
    // The order matters: `arrange` overwrites words of the standard set-up, and raising afterwards
    // lets the model derive ECR and SECR from the arranged enables.
    c.arrange(intc);
    pruss_intc_raise(intc.data(), c.event);
    uint32_t asserted = 0;
    // Every host is asked, so an extra host asserted by mistake shows up as well as an absent one.
    // Each answer is 0 or 1 and becomes bit `host` of the mask.
    for (unsigned int host = 0; host < PRUSS_INTC_HOSTS; ++host)
        asserted |= static_cast<uint32_t>(pruss_intc_host_asserted(intc.data(), host)) << host;
    EXPECT_EQ(asserted, c.asserted_hosts);
    // One past the last host must be refused in each case, including the one where HIER has bit 10
    // set.
    EXPECT_EQ(pruss_intc_host_asserted(intc.data(), PRUSS_INTC_HOSTS), 0);
}

INSTANTIATE_TEST_SUITE_P(Intc, HostAssertion, ::testing::ValuesIn(kAssertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program may store SRSR straight into the board file, bypassing the model.
TEST(HostAssertion, SeesRawStatusStoredDirectly)
{
    std::vector<uint32_t> intc = standard_intc();
    // Event 19 goes through channel 2 to host 2. SECR stays 0 after this direct store, so a check
    // based on SECR would not see the event.
    intc[PRUSS_INTC_SRSR0 / 4] = 1u << 19;
    EXPECT_EQ(pruss_intc_host_asserted(intc.data(), 2), 1);
}

TEST(Take, DisablesTheHostUntilReenabled)
{
    std::vector<uint32_t> intc = standard_intc();
    EXPECT_EQ(pruss_intc_take(intc.data(), 3), 0);
    EXPECT_EQ(intc[PRUSS_INTC_HIER / 4], 0xFu);  // nothing to take: host stays enabled

    // Event 20 is routed through channel 3 to host 3, so a successful take clears bit 3 of HIER
    // and turns 0xF into 0x7.
    pruss_intc_raise(intc.data(), 20);
    EXPECT_EQ(pruss_intc_take(intc.data(), 3), 1);
    EXPECT_EQ(intc[PRUSS_INTC_HIER / 4], 0x7u);
    EXPECT_EQ(pruss_intc_take(intc.data(), 3), 0);  // still pending, but the host is off

    // The event is cleared before the host is enabled again. In the other order event 20 would
    // still be pending when host 3 came back, and the same event would assert it a second time.
    pruss_intc_write(intc.data(), PRUSS_INTC_SICR, 20);
    pruss_intc_write(intc.data(), PRUSS_INTC_HIEISR, 3);
    EXPECT_EQ(pruss_intc_take(intc.data(), 3), 0);
    // A new raise after the clear and enable asserts the host again, which shows that a take does
    // not disable it for good.
    pruss_intc_raise(intc.data(), 20);
    EXPECT_EQ(pruss_intc_take(intc.data(), 3), 1);
}

// --- Two processes on one MAP_SHARED mapping, as the library and the emulator are. ---

// Each process owns half of every word's bits and checks after each update that its own
// bits hold what it last wrote: an update the other process overwrote shows as a mismatch.
constexpr int kRounds = 1000000;
// The slot is larger than needed: hammer() fills the first five words.
constexpr uint32_t kResultWords = 8;  // per process, after the INTC block

// The two owners' masks must not overlap. Each process predicts its own bits from its own writes
// alone, which holds only if the other one leaves them alone.
struct Owned {
    uint32_t events[2];  // mask of owned event bits per half
    uint32_t hosts;
};

// Process 0 has the lower 16 events of each half and hosts 0 to 4, process 1 the upper 16 and
// hosts 5 to 9. Both therefore update the same words with different bits, which is where a plain
// load and store would lose updates.
const Owned kOwners[2] = {{{0x0000FFFF, 0x0000FFFF}, 0x01F}, {{0xFFFF0000, 0xFFFF0000}, 0x3E0}};

uint32_t next_random(uint32_t& state)
{
    // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The low bits
    // of such a generator repeat quickly, so the lowest 8 are dropped and callers get 24 bits. A
    // fixed seed gives the same sequence of operations on each run, though not the same
    // interleaving.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

unsigned int pick_bit(uint32_t mask, uint32_t random)
{
    // `mask` must have at least one bit set, or the remainder below divides by zero.
    unsigned int count = static_cast<unsigned int>(__builtin_popcount(mask));
    unsigned int skip = random % count;
    for (unsigned int bit = 0;; ++bit) {
        // `skip` counts down on set bits alone, because && stops at clear ones. With mask 0x3E0
        // and random 7, count is 5 and skip is 2, so bits 5 and 6 are passed over and 7 is
        // returned.
        if ((mask >> bit & 1u) && skip-- == 0)
            return bit;
    }
}

// Returns the number of mismatches seen; leaves its final raw, enable and host bits in `result`.
int hammer(volatile uint32_t* intc, const Owned& own, uint32_t seed, volatile uint32_t* result)
{
    // These are this process's predictions. They start at 0 because the mapping is fresh and
    // zero-filled.
    uint32_t raw[2] = {0, 0}, enabled[2] = {0, 0}, hosts = 0;
    int mismatches = 0;
    for (int round = 0; round < kRounds; ++round) {
        const uint32_t random = next_random(seed);
        const unsigned int half = random & 1u;
        const unsigned int bit = pick_bit(own.events[half], random >> 4);
        const unsigned int event = 32 * half + bit;
        const uint32_t mask = 1u << bit;
        // The seven cases reach the raw and enable bits both through the mask registers and
        // through the raise call or an index register. A write to SECR clears raw status, so case
        // 1 changes `raw` and not `enabled`.
        switch ((random >> 1) % 7) {
        case 0: pruss_intc_write(intc, PRUSS_INTC_SRSR0 + 4 * half, mask); raw[half] |= mask; break;
        case 1: pruss_intc_write(intc, PRUSS_INTC_SECR0 + 4 * half, mask); raw[half] &= ~mask; break;
        case 2: pruss_intc_write(intc, PRUSS_INTC_ESR0 + 4 * half, mask); enabled[half] |= mask; break;
        case 3: pruss_intc_write(intc, PRUSS_INTC_ECR0 + 4 * half, mask); enabled[half] &= ~mask; break;
        case 4: pruss_intc_raise(intc, event); raw[half] |= mask; break;
        case 5: pruss_intc_write(intc, PRUSS_INTC_SICR, event); raw[half] &= ~mask; break;
        case 6: {
            const unsigned int host = pick_bit(own.hosts, random >> 12);
            const bool enable = (random >> 20) & 1u;
            pruss_intc_write(intc, enable ? PRUSS_INTC_HIEISR : PRUSS_INTC_HIDISR, host);
            hosts = enable ? hosts | 1u << host : hosts & ~(1u << host);
            break;
        }
        }
        // The other side's bits are masked off since they may change at any moment. SECR and ECR
        // are not compared here: the other process may have just stored a value derived from older
        // sources and not yet rechecked it, so a difference in the middle of a run proves nothing.
        for (unsigned int h = 0; h < 2; ++h) {
            mismatches += (intc[(PRUSS_INTC_SRSR0 + 4 * h) / 4] & own.events[h]) != raw[h];
            mismatches += (intc[(PRUSS_INTC_ESR0 + 4 * h) / 4] & own.events[h]) != enabled[h];
        }
        mismatches += (intc[PRUSS_INTC_HIER / 4] & own.hosts) != hosts;
    }
    // The predictions are published once, after the last round. The parent reads them after
    // waiting for both children, so it needs no further synchronisation.
    result[0] = raw[0];
    result[1] = raw[1];
    result[2] = enabled[0];
    result[3] = enabled[1];
    result[4] = hosts;
    return mismatches;
}

class SharedMapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp writes the chosen name into the array, so this cannot be a pointer to a literal.
        char path[] = "/tmp/pruss_intc_test.XXXXXX";
        fd_ = mkstemp(path);
        ASSERT_GE(fd_, 0);
        // The name goes at once. The file lives on through the descriptor, which forked children
        // inherit, and disappears with the last user even if a child crashes.
        unlink(path);
        // The new file is empty, and touching a mapped page beyond its end would raise SIGBUS.
        // Extending it also supplies the zeros that the predictions and barrier counters start
        // from.
        ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(bytes_)), 0);
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        ASSERT_NE(p, MAP_FAILED);
        words_ = static_cast<volatile uint32_t*>(p);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion stops SetUp part way, so the mapping and the
        // descriptor are each released only if they were obtained.
        if (words_)
            munmap(const_cast<uint32_t*>(words_), bytes_);
        if (fd_ >= 0)
            close(fd_);
    }

    // Each process maps the file itself, like two programs on one board.
    volatile uint32_t* map_again() const
    {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        return p == MAP_FAILED ? nullptr : static_cast<volatile uint32_t*>(p);
    }

    // After the 1345 INTC words come process 0's slot at word 1345, process 1's at 1353 and the
    // start counter at 1361. Children reach these through the mapping inherited from the parent,
    // which remains shared after fork.
    volatile uint32_t* result(int process) const { return words_ + kIntcWords + kResultWords * process; }
    volatile uint32_t* start_line() const { return words_ + kIntcWords + 2 * kResultWords; }

    // Runs `work(process, intc)` in two child processes; returns their exit statuses.
    template <typename Work>
    std::vector<int> in_two_processes(Work work)
    {
        pid_t children[2];
        for (int n = 0; n < 2; ++n) {
            children[n] = fork();
            if (children[n] < 0)
                return {};
            // The child has to leave through _exit. Returning would carry on with the rest of the
            // test program in a second process, and a normal exit would flush output buffers
            // copied from the parent.
            if (children[n] == 0) {
                volatile uint32_t* intc = map_again();
                if (!intc)
                    _exit(255);
                // Both start together, or the first could be done before the second runs.
                __atomic_fetch_add(start_line(), 1, __ATOMIC_SEQ_CST);
                // The counter is not reset afterwards, so the start line works for one call per
                // fixture. Each test gets a new zeroed file from SetUp.
                while (__atomic_load_n(start_line(), __ATOMIC_SEQ_CST) < 2)
                    sched_yield();
                _exit(work(n, intc));
            }
        }
        std::vector<int> statuses;
        for (pid_t child : children) {
            int status = 0;
            // A child that was killed by a signal counts as -1, so a crash cannot pass for zero
            // mismatches. Waiting in creation order keeps index n for process n.
            statuses.push_back(waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                       : -1);
        }
        return statuses;
    }

    // 0x1504 + 17 * 4 is 5448 bytes: the block, two result slots of eight words and the start
    // counter.
    const size_t bytes_ = PRUSS_INTC_SIZE + (2 * kResultWords + 1) * 4;
    int fd_ = -1;
    volatile uint32_t* words_ = nullptr;
};

TEST_F(SharedMapping, NoUpdateOfEitherProcessIsLost)
{
    const std::vector<int> statuses = in_two_processes([this](int n, volatile uint32_t* intc) {
        const int mismatches = hammer(intc, kOwners[n], 12345u + 777u * n, result(n));
        // An exit status keeps 8 bits, so 256 mismatches would otherwise come out as 0. The cap is
        // 254 because 255 reports a failed mapping.
        return mismatches > 254 ? 254 : mismatches;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << "updates lost (mismatches per process)";

    // Both sides' final states, and the derived words consistent with them.
    for (unsigned int h = 0; h < 2; ++h) {
        // The ownership masks do not overlap, so a plain OR joins the two predictions into the
        // full expected word.
        const uint32_t raw = result(0)[h] | result(1)[h];
        const uint32_t enabled = result(0)[2 + h] | result(1)[2 + h];
        EXPECT_EQ(words_[(PRUSS_INTC_SRSR0 + 4 * h) / 4], raw) << "half " << h;
        EXPECT_EQ(words_[(PRUSS_INTC_ESR0 + 4 * h) / 4], enabled) << "half " << h;
        EXPECT_EQ(words_[(PRUSS_INTC_ECR0 + 4 * h) / 4], enabled) << "half " << h;
        // The derived words can be checked now that both processes have finished: each one's last
        // update ended with a check that the stored values matched their sources.
        EXPECT_EQ(words_[(PRUSS_INTC_SECR0 + 4 * h) / 4], raw & enabled) << "half " << h;
    }
    EXPECT_EQ(words_[PRUSS_INTC_HIER / 4], result(0)[4] | result(1)[4]);
}

// Both sides keep changing the sources of SECR and ECR, one the raw status and one the
// enables of the same events, in lockstep; after each step the derived words must agree
// with the sources, whichever process stored its derived value last.
constexpr int kSteps = 100000;

// Barrier number `index` (from 1) of two processes.
void meet(volatile uint32_t* line, uint32_t index)
{
    // Each process adds 1, so barrier `index` opens when the count reaches 2 * index, for example
    // 6 for the third. The count is not reset: it must start at 0, and both processes must pass
    // the same barriers in the same order. The test is "less than" because the other process may
    // already have moved on and added its arrival at the next barrier.
    __atomic_fetch_add(line, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(line, __ATOMIC_SEQ_CST) < 2 * index)
        sched_yield();  // on a single core the other process must get to run
}

TEST_F(SharedMapping, DerivedWordsAgreeWithBothSidesSources)
{
    // No predictions are stored in this test, so the first result slot is free to serve as the
    // barrier counter. The start counter is a separate word.
    volatile uint32_t* line = result(0);
    const std::vector<int> statuses = in_two_processes([line](int n, volatile uint32_t* intc) {
        uint32_t seed = 99u + 31u * n;
        int mismatches = 0;
        for (uint32_t step = 0; step < kSteps; ++step) {
            const uint32_t random = next_random(seed);
            // Just four events are used, which makes it frequent that both processes change the
            // sources of the same SECR bit in one step.
            const uint32_t mask = 1u << (random % 4);
            const bool set = (random >> 4) & 1u;
            // Three barriers per step, numbered 1 to 3, then 4 to 6 and so on. This one releases
            // both writes together so that they overlap.
            meet(line, 3 * step + 1);
            if (n == 0)
                pruss_intc_write(intc, set ? PRUSS_INTC_SRSR0 : PRUSS_INTC_SECR0, mask);
            else
                pruss_intc_write(intc, set ? PRUSS_INTC_ESR0 : PRUSS_INTC_ECR0, mask);
            meet(line, 3 * step + 2);
            if (n == 0) {
                // The second barrier has let both writes finish and the third holds back the next
                // ones, so the four words are at rest and plain reads give a consistent picture.
                const uint32_t raw = intc[PRUSS_INTC_SRSR0 / 4], enabled = intc[PRUSS_INTC_ESR0 / 4];
                mismatches += intc[PRUSS_INTC_SECR0 / 4] != (raw & enabled);
                mismatches += intc[PRUSS_INTC_ECR0 / 4] != enabled;
            }
            meet(line, 3 * step + 3);
        }
        return mismatches > 254 ? 254 : mismatches;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << "stale derived words (mismatches per process)";
}

// Two waiters on one host interrupt, in two processes: each time it is asserted, exactly one
// of them takes it.
constexpr int kTakeRounds = 20000;

TEST_F(SharedMapping, OneOfTwoRacingTakersGetsTheInterrupt)
{
    volatile uint32_t* line = result(0);
    volatile uint32_t* taken = result(1);
    const std::vector<int> statuses = in_two_processes([line, taken](int n, volatile uint32_t* intc) {
        int wrong = 0;
        for (uint32_t round = 0; round < kTakeRounds; ++round) {
            if (n == 0) {
                // Process 1 is waiting at the round's first barrier while this set-up runs, so the
                // order of these stores does not matter to it. HIER has to be enabled again each
                // round because the previous take cleared the bit.
                intc[PRUSS_INTC_GER / 4] = 1;
                intc[PRUSS_INTC_HMR0 / 4] = 0x03020100;
                intc[(PRUSS_INTC_CMR0 + 0x14) / 4] = 0x3;  // event 20 -> channel 3 -> host 3
                pruss_intc_write(intc, PRUSS_INTC_EISR, 20);
                pruss_intc_raise(intc, 20);
                pruss_intc_write(intc, PRUSS_INTC_HIEISR, 3);
                taken[0] = taken[1] = 0;
            }
            meet(line, 2 * round + 1);
            // Event 20 stays pending throughout, so clearing the HIER bit is all that stops the
            // second taker. Each process writes its own slot, so the answers cannot overwrite each
            // other.
            taken[n] = static_cast<uint32_t>(pruss_intc_take(intc, 3));
            meet(line, 2 * round + 2);
            // The sum is 0 if neither process got the interrupt and 2 if both did. No third
            // barrier is needed: process 1 next waits at the following round's first barrier,
            // which process 0 reaches after this check and the new set-up.
            if (n == 0)
                wrong += taken[0] + taken[1] != 1;
        }
        return wrong > 254 ? 254 : wrong;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << "rounds without exactly one taker";
}

}  // namespace
