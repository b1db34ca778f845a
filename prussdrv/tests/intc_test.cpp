// SPDX-License-Identifier: MIT
// prussdrv_pruintc_init and the map look-ups against the simulated interrupt controller.
#include "board.h"
#include "library_fixture.h"
#include "pruss_intc_mapping.h"

namespace pruss_test {
namespace {

// Loads event, channel and host records into the simulated interrupt controller and checks the
// registers, the access log and the library's own look-ups. The fixture supplies an open device
// and a fresh copy of the standard record for each test. Good records are judged by the register
// values they leave, and one also by the exact order of accesses. Bad records must fail before
// they change either the registers or the recorded maps, since the look-ups answer from what a
// successful init recorded.
constexpr uint32_t kCmr = kIntc + 0x400, kHmr = kIntc + 0x800, kEsr = kIntc + 0x300,
                   kEcr = kIntc + 0x380, kSrsr = kIntc + 0x200, kSecr = kIntc + 0x280,
                   kSipr = kIntc + 0xD00, kSitr = kIntc + 0xD80, kHier = kIntc + 0x1500,
                   kGer = kIntc + 0x010;

class IntcTest : public OpenLibraryTest {
protected:
    tpruss_intc_initdata standard_ = PRUSS_INTC_INITDATA;
};

// The access sequence TI's library performs for PRUSS_INTC_INITDATA, register by register.
const std::vector<std::string> kStandardSequence = {
    "W 0x020d00 0xffffffff", "W 0x020d04 0xffffffff",
    "W 0x020400 0x00000000", "W 0x020404 0x00000000", "W 0x020408 0x00000000",
    "W 0x02040c 0x00000000", "W 0x020410 0x00000000", "W 0x020414 0x00000000",
    "W 0x020418 0x00000000", "W 0x02041c 0x00000000", "W 0x020420 0x00000000",
    "W 0x020424 0x00000000", "W 0x020428 0x00000000", "W 0x02042c 0x00000000",
    "W 0x020430 0x00000000", "W 0x020434 0x00000000", "W 0x020438 0x00000000",
    "W 0x02043c 0x00000000",
    "R 0x020410 0x00000000", "W 0x020410 0x00000100",  // event 17 -> channel 1
    "R 0x020410 0x00000100", "W 0x020410 0x00000100",  // 18 -> 0
    "R 0x020410 0x00000100", "W 0x020410 0x02000100",  // 19 -> 2
    "R 0x020414 0x00000000", "W 0x020414 0x00000003",  // 20 -> 3
    "R 0x020414 0x00000003", "W 0x020414 0x00000003",  // 21 -> 0
    "R 0x020414 0x00000003", "W 0x020414 0x00010003",  // 22 -> 1
    "W 0x020800 0x00000000", "W 0x020804 0x00000000", "W 0x020808 0x00000000",
    "R 0x020800 0x00000000", "W 0x020800 0x00000000",  // channel 0 -> host 0
    "R 0x020800 0x00000000", "W 0x020800 0x00000100",
    "R 0x020800 0x00000100", "W 0x020800 0x00020100",
    "R 0x020800 0x00020100", "W 0x020800 0x03020100",
    "W 0x020d80 0x00000000", "W 0x020d84 0x00000000",
    "W 0x020300 0x007e0000", "W 0x020280 0x007e0000",
    "W 0x020304 0x00000000", "W 0x020284 0x00000000",
    "W 0x020034 0x00000000", "W 0x020034 0x00000001", "W 0x020034 0x00000002",
    "W 0x020034 0x00000003",
    "W 0x020010 0x00000001",
};

TEST_F(IntcTest, StandardRecordMakesTheExactAccessSequence)
{
    ASSERT_EQ(prussdrv_pruintc_init(&standard_), 0);
    std::vector<std::string> accesses = accesses_of("pruintc_init");
    EXPECT_EQ(accesses.size(), 52u);
    // Order counts as well as content: the maps are cleared and filled before events and hosts are
    // enabled, and the global enable comes last. Each CMR word holds four events, one byte each,
    // so event 19 is byte 3 of CMR4 and channel 2 turns 0x00000100 into 0x02000100.
    EXPECT_EQ(accesses, kStandardSequence);
}

struct RegisterValue {
    const char* name;
    uint32_t offset;
    uint32_t value;
};

TEST_F(IntcTest, StandardRecordLeavesTheDocumentedState)
{
    ASSERT_EQ(prussdrv_pruintc_init(&standard_), 0);
    // Events 17 to 22 give the mask 0x007E0000, and hosts 0 to 3 give HIER 0xF.
    const RegisterValue expected[] = {
        {"SIPR0", kSipr, 0xFFFFFFFF}, {"SIPR1", kSipr + 4, 0xFFFFFFFF}, {"SITR0", kSitr, 0},
        {"SITR1", kSitr + 4, 0},      {"CMR4", kCmr + 0x10, 0x02000100}, {"CMR5", kCmr + 0x14, 0x00010003},
        {"HMR0", kHmr, 0x03020100},   {"HMR1", kHmr + 4, 0},           {"HMR2", kHmr + 8, 0},
        {"ESR0", kEsr, 0x007E0000},   {"ECR0", kEcr, 0x007E0000},      {"ESR1", kEsr + 4, 0},
        {"HIER", kHier, 0xF},         {"GER", kGer, 1},
    };
    for (const RegisterValue& r : expected)
        EXPECT_EQ(board().read_word(r.offset), r.value) << r.name;
    // Events 17 to 22 divided by four fall in CMR4 and CMR5, so the other words must stay zero.
    for (uint32_t cmr = 0; cmr < 16; ++cmr) {
        if (cmr != 4 && cmr != 5) {
            EXPECT_EQ(board().read_word(kCmr + 4 * cmr), 0u) << "CMR" << cmr;
        }
    }
}

TEST_F(IntcTest, ClearsPendingStatusOfItsEventsOnly)
{
    // Raw status is set for the record's six events and for event 5, which is outside it and must
    // survive.
    board().write_word(kSrsr, 0x007E0000 | 1u << 5);
    ASSERT_EQ(prussdrv_pruintc_init(&standard_), 0);
    EXPECT_EQ(board().read_word(kSrsr), 1u << 5);
    EXPECT_EQ(board().read_word(kSecr), 0u);  // event 5 pends but is not enabled
}

TEST_F(IntcTest, RerunResetsTheMapsToTheSameValues)
{
    ASSERT_EQ(prussdrv_pruintc_init(&standard_), 0);
    const std::vector<uint32_t> first = board().window();
    ASSERT_EQ(prussdrv_pruintc_init(&standard_), 0);
    EXPECT_EQ(board().window(), first);
}

TEST_F(IntcTest, DuplicateEventsAreOredNotAdded)
{
    tpruss_intc_initdata record = {};
    // Adding would carry into other bits: 19 twice gives bit 20, and event 20 then makes that bit
    // 21. The closing 0xFF is the list's -1 terminator.
    const char events[] = {19, 19, 20, 40, 40, (char)0xFF};
    std::copy(std::begin(events), std::end(events), record.sysevts_enabled);
    // The record starts zeroed, and a {0, 0} pair is a valid mapping, so each unused map needs an
    // explicit terminator.
    record.sysevt_to_channel_map[0] = {-1, -1};
    record.channel_to_host_map[0] = {-1, -1};
    ASSERT_EQ(prussdrv_pruintc_init(&record), 0);
    EXPECT_EQ(board().read_word(kEsr), (1u << 19) | (1u << 20));
    EXPECT_EQ(board().read_word(kEsr + 4), 1u << 8);
}

TEST_F(IntcTest, ListsWithoutTerminatorStopAtTheirLength)
{
    tpruss_intc_initdata record = {};
    for (int e = 0; e < NUM_PRU_SYS_EVTS; ++e) {
        // All 64 entries are used, which leaves no room for a terminator. The array's length must
        // end the scan, or it would run on into the channel map that follows.
        record.sysevts_enabled[e] = static_cast<char>(e);
        record.sysevt_to_channel_map[e] = {static_cast<short>(e), static_cast<short>(e % 10)};
    }
    for (short c = 0; c < NUM_PRU_CHANNELS; ++c)
        record.channel_to_host_map[c] = {c, c};
    record.host_enable_bitmask = 0x3FF;
    ASSERT_EQ(prussdrv_pruintc_init(&record), 0);
    EXPECT_EQ(board().read_word(kEsr), 0xFFFFFFFFu);
    EXPECT_EQ(board().read_word(kEsr + 4), 0xFFFFFFFFu);
    EXPECT_EQ(board().read_word(kCmr + 0x3C), 0x03020100u);  // events 60..63 -> channels 0..3
    EXPECT_EQ(board().read_word(kHmr + 8), 0x00000908u);
    EXPECT_EQ(board().read_word(kHier), 0x3FFu);
}

struct BadRecordCase {
    const char* name;
    void (*spoil)(tpruss_intc_initdata&);
};

// Events run from 0 to 63, channels and hosts from 0 to 9. Negative numbers other than -1 are
// errors, not terminators; 200 stored in a signed char is -56, so it tests that too.
const BadRecordCase kBadRecords[] = {
    {"enabled_event_64", [](tpruss_intc_initdata& r) { r.sysevts_enabled[2] = 64; }},
    {"enabled_event_200", [](tpruss_intc_initdata& r) { r.sysevts_enabled[6] = (char)200; }},
    {"mapped_event_64", [](tpruss_intc_initdata& r) { r.sysevt_to_channel_map[1] = {64, 0}; }},
    {"mapped_event_negative", [](tpruss_intc_initdata& r) { r.sysevt_to_channel_map[0] = {-5, 0}; }},
    {"channel_10", [](tpruss_intc_initdata& r) { r.sysevt_to_channel_map[3] = {20, 10}; }},
    {"host_map_channel_10", [](tpruss_intc_initdata& r) { r.channel_to_host_map[2] = {10, 2}; }},
    {"host_10", [](tpruss_intc_initdata& r) { r.channel_to_host_map[0] = {0, 10}; }},
    {"host_negative", [](tpruss_intc_initdata& r) { r.channel_to_host_map[1] = {1, -2}; }},
};

class BadRecord : public IntcTest, public ::testing::WithParamInterface<BadRecordCase> {};

TEST_P(BadRecord, IsRefusedBeforeAnyRegisterIsWritten)
{
    tpruss_intc_initdata record = PRUSS_INTC_INITDATA;
    GetParam().spoil(record);
    const std::vector<uint32_t> before = board().window();
    EXPECT_EQ(prussdrv_pruintc_init(&record), -1);
    EXPECT_EQ(board().window(), before);
    // Equal windows alone would miss a write that stored the value already there.
    EXPECT_EQ(write_count(), 0u);
    // Several cases spoil an entry after event 19's, so recording entries while still checking
    // them would answer 2 here.
    EXPECT_EQ(prussdrv_get_event_to_channel_map(19), -1);  // nothing recorded
}

INSTANTIATE_TEST_SUITE_P(Record, BadRecord, ::testing::ValuesIn(kBadRecords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntcTest, NullRecordIsRefused)
{
    EXPECT_EQ(prussdrv_pruintc_init(nullptr), -1);
    EXPECT_EQ(write_count(), 0u);
}

TEST(IntcWithoutDevice, IsRefused)
{
    // Init drops whatever an earlier test in the same process left open.
    prussdrv_init();
    tpruss_intc_initdata record = PRUSS_INTC_INITDATA;
    EXPECT_EQ(prussdrv_pruintc_init(&record), -1);
}

struct LookupCase {
    const char* name;
    short (*lookup)(unsigned int);
    unsigned int argument;
    short expected;
};

const LookupCase kLookups[] = {
    {"event_19_channel", prussdrv_get_event_to_channel_map, 19, 2},
    {"event_17_channel", prussdrv_get_event_to_channel_map, 17, 1},
    {"unmapped_event_channel", prussdrv_get_event_to_channel_map, 5, -1},
    {"event_out_of_range_channel", prussdrv_get_event_to_channel_map, 99, -1},
    {"channel_2_line", prussdrv_get_channel_to_host_map, 2, 0},
    {"channel_3_line", prussdrv_get_channel_to_host_map, 3, 1},
    // Hosts 0 and 1 are the PRUs' R31 bits, not event-out lines.
    {"channel_0_line", prussdrv_get_channel_to_host_map, 0, -1},
    {"channel_1_line", prussdrv_get_channel_to_host_map, 1, -1},
    {"unmapped_channel_line", prussdrv_get_channel_to_host_map, 7, -1},
    {"event_19_line", prussdrv_get_event_to_host_map, 19, 0},
    {"event_20_line", prussdrv_get_event_to_host_map, 20, 1},
    {"event_18_line", prussdrv_get_event_to_host_map, 18, -1},
    {"unmapped_event_line", prussdrv_get_event_to_host_map, 40, -1},
};

class Lookup : public IntcTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, AnswersFromTheLastRecord)
{
    // Even mapped arguments must give -1 here, because an empty map that read as zeros would claim
    // channel 0.
    EXPECT_EQ(GetParam().lookup(GetParam().argument), -1);  // before any init
    ASSERT_EQ(prussdrv_pruintc_init(&standard_), 0);
    EXPECT_EQ(GetParam().lookup(GetParam().argument), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(StandardRecord, Lookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pruss_test
