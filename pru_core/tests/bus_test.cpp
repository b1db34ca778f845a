// SPDX-License-Identifier: MIT
// The bus as tables: what an address reaches, at what cost, what is refused and why; then the
// board's two maps as Pruss builds them, and the INTC's narrow accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bus.h"
#include "program.h"
#include "pruss_intc.h"
#include "soc_modules.h"
#include "named_case.h"
#include "testing/memory_board.h"

namespace pru_core {
namespace {

using testing::MemoryBoard;

// A register block that records each access. Reads return 0xA0 + offset in every byte lane
// and cost 5; offset 0x10 is refused.
class RecordingDevice : public Device {
public:
    // One access as the device saw it, after the bus has cut a burst into pieces. Equality covers
    // all four fields, so whole logs can be compared with an expected list in order.
    struct Access {
        uint32_t offset;
        unsigned width;
        bool store;
        uint32_t value;
        bool operator==(const Access& o) const
        {
            return offset == o.offset && width == o.width && store == o.store && value == o.value;
        }
    };

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override
    {
        // The refusal comes before the log entry, so a refused piece leaves no trace in the log,
        // the last cycle or the deadline. The test is on the start offset of the piece: a word at
        // 0x0C passes, the word after it does not.
        if (offset == 0x10)
            return AccessResult::refused("refused here");
        value = 0;
        // Lane i holds 0xA0 + offset + i, lowest byte first: offset 4, width 4 gives 0xA7A6A5A4.
        // The sum fits a byte up to 0xFF, so the pattern holds while offset + i is at most 0x5F.
        // Beyond that the lanes carry into each other, and a test should compare offset and width
        // rather than the value.
        for (unsigned i = 0; i < width; ++i)
            value |= (0xA0u + offset + i) << (8 * i);
        log.push_back({offset, width, false, value});
        last_cycle = at.cycle;
        return {5, {}};
    }
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override
    {
        if (offset == 0x10)
            return AccessResult::refused("refused here");
        log.push_back({offset, width, true, value});
        last_cycle = at.cycle;
        // The stored value is a distance in cycles from the access, so a test picks the next
        // deadline through the data it stores: 50 stored at cycle 77 gives 127.
        deadline = at.cycle + value;
        // The tables expect stores to this device to cost 1, so the 9 must not reach the caller: a
        // store is charged as posted, whatever the device reports.
        return {9, {}};
    }
    uint64_t next_deadline() const override { return deadline; }

    std::vector<Access> log;
    uint64_t last_cycle = 0;
    uint64_t deadline = kNever;
};

// Lets a failed comparison print readable accesses instead of raw bytes. std::hex stays set on the
// stream after the first entry, which does not matter for widths of 1, 2 and 4.
std::ostream& operator<<(std::ostream& out, const RecordingDevice::Access& a)
{
    return out << (a.store ? "write " : "read ") << a.width << "@0x" << std::hex << a.offset << "=0x" << a.value;
}

// A: [0x1000, 0x3000) private, loads 3; B: [0x3000, 0x4000), loads 14, right after A; C and D
// share the page at 0x5000; a device at 0x8000 and one behind the OCP port; a named module.
class BusTest : public ::testing::Test {
protected:
    // Each buffer is as large as the range mapped onto it below. The bus hands out pointers into
    // these vectors, so a test must not resize them once they are mapped.
    BusTest() : a(0x2000), b(0x1000), c(0x800), d(0x800)
    {
        // The area supplies the refusal text for addresses below kOcpBase that nothing is mapped
        // on, such as 0x7000; the default text on the next line serves the rest, such as
        // 0x60000000. The mappings that follow lie on top of the area.
        bus.name_area(0, kOcpBase, "no memory there in the local map");
        bus.set_default_refusal("outside everything");
        bus.map_memory(0x1000, 0x2000, a.data(), 3, "A", Visibility::private_to_core);
        // B differs from A in cost and visibility as well as in storage, so an access that slips
        // over 0x3000 shows up in the pointer, the cycles or the visibility.
        bus.map_memory(0x3000, 0x1000, b.data(), 14, "B", Visibility::observable);
        bus.map_memory(0x5000, 0x800, c.data(), 3, "C", Visibility::private_to_core);
        bus.map_memory(0x5800, 0x800, d.data(), 3, "D", Visibility::private_to_core);
        bus.map_device(0x8000, 0x100, device, "the device");
        // The last argument is the cost of the path. A word load here costs 34, not the 5 the
        // device reports, while the device at 0x8000 is mapped without a path cost and its 5
        // counts.
        bus.map_device(0x48000000, 0x1000, soc, "the SoC device", 34);
        // A name puts nothing behind the address: accesses are still refused, but the message
        // tells which module was meant and where it starts.
        bus.name_module(0x48030000, 0x1000, "McSPI0");
        // The bus gets the address of the word, not its value, so a test opens or closes the port
        // by assigning to syscfg, with no further call.
        bus.gate_ocp_port(&syscfg);
    }

    // The cycles count when the access succeeded and the error when it was refused; the tests read
    // no more than the one that applies.
    struct Outcome {
        bool ok;
        unsigned cycles;
        std::string error;
    };
    Outcome access(uint32_t address, unsigned length, bool store, uint8_t* data = nullptr)
    {
        // Stands in when the caller passes no data. It must be at least as long as any access made
        // that way; the longest in the tables is 124 bytes. It starts as zeros, which is why the
        // device store rows expect the value 0.
        uint8_t scratch[124] = {};
        Outcome outcome{};
        // The cycle 77 is what the devices see as the time of the access. The deadline tests count
        // from it, so changing it shifts their expected results.
        outcome.ok = bus.access(address, data ? data : scratch, length, store, AccessContext{77, 0}, outcome.cycles,
                                outcome.error);
        return outcome;
    }

    std::vector<uint8_t> a, b, c, d;
    RecordingDevice device, soc;
    uint32_t syscfg = 0x0A;  // STANDBY_INIT clear
    // Declared after the buffers, the devices and syscfg, and so destroyed before them: the bus
    // holds pointers and references to all of these.
    Bus bus;
};

struct PlainCase {
    const char* name;
    uint32_t address;
    unsigned length;
    int memory;       // 0: A, 1: B, -1: null
    uint32_t offset;  // into that memory
};

// The fast path yields a host pointer or null, and null covers devices, gaps and ranges crossed
// midway alike. Both entry points must agree on the pointer; the second also gives the cost of the
// load.
TEST_F(BusTest, FastPathReachesPlainMemoryOnlyWhollyInsideOneRange)
{
    const PlainCase cases[] = {
        {"first_bytes_of_a", 0x1000, 4, 0, 0},
        {"last_word_of_a", 0x2FFC, 4, 0, 0x1FFC},
        {"last_byte_of_a", 0x2FFF, 1, 0, 0x1FFF},
        {"burst_across_a_page_inside_a", 0x1FFE, 124, 0, 0xFFE},
        {"one_byte_past_a", 0x2FFD, 4, -1, 0},
        {"before_a", 0x0FFF, 1, -1, 0},
        {"first_word_of_b", 0x3000, 4, 1, 0},
        {"device", 0x8000, 4, -1, 0},
        {"nothing_mapped", 0x7000, 4, -1, 0},
        {"behind_the_ocp_port", 0x48000000, 4, -1, 0},
        {"last_local_byte", kOcpBase - 1, 1, -1, 0},
    };
    // The loop variable hides the fixture's buffer c. The rows refer to A and B alone, so the
    // buffer is not needed here.
    for (const PlainCase& c : cases) {
        uint8_t* expected = c.memory < 0 ? nullptr : (c.memory == 0 ? a.data() : b.data()) + c.offset;
        EXPECT_EQ(bus.plain(c.address, c.length), expected) << c.name;
        unsigned cycles = 0;
        EXPECT_EQ(bus.plain_load(c.address, c.length, cycles), expected) << c.name;
        if (expected) {
            // The range's own cost pays for the first word and each further word adds one cycle,
            // with a partial word rounded up. For 124 bytes in A that is 3 + 31 - 1 = 33; for one
            // byte it is 3 + 1 - 1 = 3.
            EXPECT_EQ(cycles, (c.memory == 0 ? 3u : 14u) + (c.length + 3) / 4 - 1) << c.name;
        }
    }
}

struct AccessCase {
    const char* name;
    uint32_t address;
    unsigned length;
    bool store;
    // Refused rows put 0 here as a filler, which the test does not compare.
    unsigned cycles;      // when it succeeds
    const char* refusal;  // null: succeeds
    // Left out, it means that neither device may see an access, and that is checked for refused
    // rows too.
    std::vector<RecordingDevice::Access> device_log = {};
};

// Each row runs as a test of its own on a fresh BusTest, so the device logs start empty and no row
// sees the stores of another.
class BusAccess : public BusTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(BusAccess, ReachesWhatIsMappedAtItsCostOrIsRefused)
{
    const AccessCase& c = GetParam();
    const Outcome outcome = access(c.address, c.length, c.store);
    if (c.refusal) {
        EXPECT_FALSE(outcome.ok);
        // The whole message is compared, including direction, length and the eight-digit address,
        // so a change in its wording breaks these rows.
        EXPECT_EQ(outcome.error, c.refusal);
    } else {
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.cycles, c.cycles);
    }
    // Both logs are joined, the local device's first, so a piece that reached the wrong device
    // shows as well. The check also runs after a refusal: in the device_refuses row the word at
    // 0xC has been read before the one at 0x10 is refused, so a refused burst may already have
    // touched the device.
    std::vector<RecordingDevice::Access> log = device.log;
    log.insert(log.end(), soc.log.begin(), soc.log.end());
    EXPECT_EQ(log, c.device_log);
}

using A = RecordingDevice::Access;

// Cost follows the length, not the number of pieces: 8 bytes at 0x8002 reach the device as 2 + 4 +
// 2 bytes, yet cost 5 + 1 = 6, as two words do. Pieces are split so that each is aligned to its
// own width. Stores cost 1 at any length. In plain memory a load of 5 bytes takes two words and
// costs 3 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(
    Table, BusAccess,
    ::testing::Values(
        AccessCase{"load_1", 0x1000, 1, false, 3, nullptr},
        AccessCase{"load_4", 0x1000, 4, false, 3, nullptr},
        AccessCase{"load_5", 0x1000, 5, false, 4, nullptr},
        AccessCase{"load_16", 0x1000, 16, false, 6, nullptr},
        AccessCase{"load_124", 0x1000, 124, false, 33, nullptr},
        AccessCase{"store_posted", 0x1000, 124, true, 1, nullptr},
        AccessCase{"slow_plain_memory", 0x3000, 8, false, 15, nullptr},
        AccessCase{"shared_page_first_range", 0x57FC, 4, false, 3, nullptr},
        AccessCase{"shared_page_second_range", 0x5800, 4, false, 3, nullptr},
        AccessCase{"across_two_ranges", 0x2FFE, 4, false, 0, "load of 4 bytes at 0x00002ffe: crosses the end of A"},
        AccessCase{"across_ranges_in_one_page", 0x57FE, 4, true, 0, "store of 4 bytes at 0x000057fe: crosses the end of C"},
        AccessCase{"nothing_mapped_locally", 0x7000, 4, false, 0,
                   "load of 4 bytes at 0x00007000: no memory there in the local map"},
        AccessCase{"last_local_byte", kOcpBase - 1, 1, false, 0,
                   "load of 1 bytes at 0x0007ffff: no memory there in the local map"},
        AccessCase{"nothing_anywhere", 0x60000000, 4, false, 0, "load of 4 bytes at 0x60000000: outside everything"},
        AccessCase{"named_module", 0x48030FFC, 4, true, 0,
                   "store of 4 bytes at 0x48030ffc: McSPI0 at 0x48030000 is not modelled"},
        AccessCase{"module_first_byte", 0x48030000, 1, false, 0,
                   "load of 1 bytes at 0x48030000: McSPI0 at 0x48030000 is not modelled"},
        AccessCase{"just_before_the_module", 0x4802FFFF, 1, false, 0,
                   "load of 1 bytes at 0x4802ffff: outside everything"},
        AccessCase{"just_past_the_module", 0x48031000, 4, true, 0,
                   "store of 4 bytes at 0x48031000: outside everything"},
        AccessCase{"past_the_address_space", 0xFFFFFFFE, 4, false, 0,
                   "load of 4 bytes at 0xfffffffe: runs past the end of the address space"},
        AccessCase{"device_word", 0x8004, 4, false, 5, nullptr, {A{4, 4, false, 0xA7A6A5A4}}},
        AccessCase{"device_word_store", 0x8004, 4, true, 1, nullptr, {A{4, 4, true, 0}}},
        AccessCase{"device_burst_split_naturally", 0x8002, 8, false, 6, nullptr,
                   {A{2, 2, false, 0xA3A2}, A{4, 4, false, 0xA7A6A5A4}, A{8, 2, false, 0xA9A8}}},
        AccessCase{"device_odd_start", 0x8003, 3, false, 5, nullptr, {A{3, 1, false, 0xA3}, A{4, 2, false, 0xA5A4}}},
        AccessCase{"device_refuses", 0x800C, 8, false, 0, "load of 8 bytes at 0x0000800c: refused here",
                   {A{0xC, 4, false, 0xAFAEADAC}}},
        AccessCase{"device_end", 0x80FE, 4, false, 0, "load of 4 bytes at 0x000080fe: crosses the end of the device"},
        AccessCase{"soc_device_costs_its_path", 0x48000000, 4, false, 34, nullptr, {A{0, 4, false, 0xA3A2A1A0}}},
        AccessCase{"soc_device_burst", 0x48000000, 8, false, 35, nullptr,
                   {A{0, 4, false, 0xA3A2A1A0}, A{4, 4, false, 0xA7A6A5A4}}},
        AccessCase{"soc_device_store", 0x48000000, 4, true, 1, nullptr, {A{0, 4, true, 0}}}));

TEST_F(BusTest, LoadsAndStoresMoveTheBytes)
{
    uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes from 0x2FFA end exactly at 0x3000, the end of A: an unaligned start and a full use
    // of the range, without crossing into B.
    ASSERT_TRUE(access(0x2FFA, 6, true, out).ok);
    EXPECT_EQ(std::vector<uint8_t>(a.end() - 6, a.end()), std::vector<uint8_t>(out, out + 6));
    uint8_t in[6] = {};
    ASSERT_TRUE(access(0x2FFA, 6, false, in).ok);
    EXPECT_EQ(std::memcmp(in, out, 6), 0);
    uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(access(0x8020, 4, true, word).ok);
    // The device receives the four bytes as one value with the first byte lowest: 78 56 34 12
    // becomes 0x12345678.
    EXPECT_EQ(device.log.back(), (A{0x20, 4, true, 0x12345678}));
    EXPECT_EQ(device.last_cycle, 77u);
}

TEST_F(BusTest, TheOcpPortGateClosesEverythingFromItsBaseUp)
{
    // Differs from the fixture's 0x0A in bit 4 alone, the bit that closes the port.
    syscfg = 0x1A;  // STANDBY_INIT set
    const char* closed = "OCP master port disabled: clear SYSCFG.STANDBY_INIT";
    // Nothing is mapped at kOcpBase, yet the message names the closed port and not the missing
    // memory. The gate is judged before the lookup, and the same goes for the mapped device and
    // the named module below.
    EXPECT_EQ(access(kOcpBase, 4, false).error, "load of 4 bytes at 0x00080000: " + std::string(closed));
    EXPECT_EQ(access(0x48000000, 4, true).error, "store of 4 bytes at 0x48000000: " + std::string(closed));
    EXPECT_EQ(access(0x48030000, 4, true).error, "store of 4 bytes at 0x48030000: " + std::string(closed));
    EXPECT_TRUE(soc.log.empty());
    EXPECT_TRUE(access(0x1000, 4, false).ok);  // the local map stays open
    EXPECT_TRUE(access(0x8000, 4, false).ok);
    // Takes effect on the next access, because the bus reads the word anew rather than keeping
    // what it saw earlier.
    syscfg = 0x0A;
    EXPECT_TRUE(access(0x48000000, 4, false).ok);
}

// Observable is the answer for whatever is not proven private: devices, unmapped addresses and
// accesses that straddle two ranges, even when they start in a private one.
TEST_F(BusTest, VisibilityIsPrivateOnlyWhollyInsideAPrivateRange)
{
    EXPECT_EQ(bus.visibility(0x1000, 4), Visibility::private_to_core);
    EXPECT_EQ(bus.visibility(0x2FFC, 4), Visibility::private_to_core);
    EXPECT_EQ(bus.visibility(0x57FC, 4), Visibility::private_to_core);  // a page of two ranges
    EXPECT_EQ(bus.visibility(0x2FFE, 4), Visibility::observable);        // into B
    EXPECT_EQ(bus.visibility(0x3000, 4), Visibility::observable);
    EXPECT_EQ(bus.visibility(0x8000, 4), Visibility::observable);
    EXPECT_EQ(bus.visibility(0x7000, 4), Visibility::observable);
}

TEST_F(BusTest, AMappingReplacesWhatItOverlaps)
{
    RecordingDevice middle;
    // Cuts a hole of 0x100 bytes into A and leaves two parts, [0x1000, 0x2000) and [0x2100,
    // 0x3000). The front part keeps its name but now ends at 0x2000, so a word at 0x1FFE, which
    // lay inside A before, is refused below.
    bus.map_device(0x2000, 0x100, middle, "middle");
    EXPECT_EQ(bus.plain(0x1FFC, 4), a.data() + 0xFFC);
    EXPECT_EQ(bus.plain(0x2000, 4), nullptr);
    EXPECT_EQ(access(0x1FFE, 4, false).error, "load of 4 bytes at 0x00001ffe: crosses the end of A");
    ASSERT_TRUE(access(0x2004, 4, false).ok);
    EXPECT_EQ(middle.log.at(0), (A{4, 4, false, 0xA7A6A5A4}));
    uint8_t bytes[4] = {9, 8, 7, 6};
    ASSERT_TRUE(access(0x2100, 4, true, bytes).ok);  // the rest of A keeps its bytes
    // The part behind the hole keeps its place in the buffer: 0x2100 - 0x1000 = 0x1100, as if
    // nothing had been cut out.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 0x1100, a.begin() + 0x1104), std::vector<uint8_t>(bytes, bytes + 4));
    // Names are stricter than mappings: McSPI0 already holds 0x48030000 to 0x48030FFF, and a
    // second name reaching into it throws instead of replacing it.
    EXPECT_THROW(bus.name_module(0x48030800, 0x1000, "overlapping names"), std::invalid_argument);
    // A range may end at the top of the address space, not one byte past it, and not be empty.
    EXPECT_NO_THROW(bus.map_memory(0xFFFFF000, 0x1000, b.data(), 3, "top", Visibility::observable));
    // 0xFFFFE000 + 0x2001 is 0x100000001, one past the 32-bit space. In 32-bit arithmetic the end
    // would wrap round to 1, so the check has to see the full sum.
    EXPECT_THROW(bus.map_memory(0xFFFFE000, 0x2001, b.data(), 3, "past the top", Visibility::observable),
                 std::invalid_argument);
    EXPECT_THROW(bus.name_module(0x60000000, 0, "empty"), std::invalid_argument);
}

TEST_F(BusTest, ADeviceAccessLeavingAnEarlierDeadlineIsFlagged)
{
    // The flag rises when an access leaves the device with a deadline before the watched cycle.
    // The first store gives 127, which is past 100, and raises nothing.
    bus.watch_deadlines(100);
    uint8_t in_time[4] = {50, 0, 0, 0};  // the device's deadline becomes 77 + 50
    ASSERT_TRUE(access(0x8000, 4, true, in_time).ok);
    EXPECT_FALSE(bus.deadline_moved());
    uint8_t early[4] = {10, 0, 0, 0};  // 87: before the watch
    ASSERT_TRUE(access(0x8000, 4, true, early).ok);
    EXPECT_TRUE(bus.deadline_moved());
    // A new watch clears the flag. The deadline of 87 is still pending but is not before 80, so
    // the flag stays down.
    bus.watch_deadlines(80);
    EXPECT_FALSE(bus.deadline_moved());
    ASSERT_TRUE(access(0x1000, 4, true).ok);  // plain memory has no deadline
    EXPECT_FALSE(bus.deadline_moved());
}

// --- the board's maps, as Pruss builds them -------------------------------------------

struct MapCase {
    const char* name;
    unsigned core;
    uint32_t address;
    unsigned length;
    // In rows with a refusal this is a 0 that fills the place and is not read.
    int64_t window;       // window offset reached (-1: the DDR pool at ddr_offset)
    uint32_t ddr_offset = 0;
    const char* refusal = nullptr;  // instead
    // When false, SYSCFG keeps its reset value, in which STANDBY_INIT is set and the port closed.
    bool ocp_open = true;
};

// The plain BoardMap tests further down share the suite name and not this class; they build their
// own board.
class BoardMap : public ::testing::TestWithParam<MapCase> {};

// A marker written where the access should land is what the load returns.
TEST_P(BoardMap, ReachesTheBlockOfItsAddress)
{
    const MapCase& c = GetParam();
    MemoryBoard board;
    if (c.ocp_open)
        board.open_ocp_port();
    std::vector<uint8_t> marker(c.length);
    // Each byte of the marker differs from its neighbours, so a load that is shifted or reversed
    // fails, not just one that lands elsewhere.
    for (unsigned i = 0; i < c.length; ++i)
        marker[i] = static_cast<uint8_t>(0x5A + i);
    if (!c.refusal) {
        // The marker goes in from the host side, past the bus under test. The load then has to
        // find the same storage through the address map of the chosen core.
        if (c.window >= 0)
            board.write_bytes(static_cast<uint32_t>(c.window), marker);
        else
            std::memcpy(board.ddr() + c.ddr_offset, marker.data(), c.length);
    }
    std::vector<uint8_t> data(c.length);
    unsigned cycles = 0;
    std::string error;
    const bool ok = board.bus(c.core).access(c.address, data.data(), c.length, false, AccessContext{0, c.core}, cycles,
                                             error);
    if (c.refusal) {
        EXPECT_FALSE(ok);
        // A search rather than an equality, so that a row can give just the part of the message
        // that matters to it.
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(data, marker);
}

// The first address after the pool: kDdrEnd - 4 is its last word, and a word at kDdrEnd - 2 runs
// two bytes out.
constexpr uint32_t kDdrEnd = MemoryBoard::kDdrPhys + MemoryBoard::kDdrSize;

// Locally each core sees its own data RAM at 0 and the other's at 0x2000, so for core 1 the
// address 0x3FFC lands at window offset 0x1FFC. The alias adds the window offset to 0x4A300000 and
// is the same for both cores. It also shows blocks that the local map leaves out, such as the
// instruction RAM and the debug registers.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardMap,
    ::testing::Values(
        MapCase{"pru0_own_data_ram", 0, 0x0010, 4, 0x0010},
        MapCase{"pru1_own_data_ram", 1, 0x0010, 4, 0x2010},
        MapCase{"pru0_other_data_ram", 0, 0x2010, 4, 0x2010},
        MapCase{"pru1_other_data_ram", 1, 0x3FFC, 4, 0x1FFC},
        MapCase{"shared_ram_last_word", 0, 0x12FFC, 4, 0x12FFC},
        MapCase{"past_shared_ram", 0, 0x12FFE, 4, 0, 0, "crosses the end of shared RAM"},
        MapCase{"reserved_local", 1, 0x4000, 4, 0, 0, "no memory there in the PRU's local map"},
        MapCase{"iram_is_not_local_data", 0, 0x34000, 4, 0, 0, "no memory there in the PRU's local map"},
        MapCase{"debug_block_not_local", 0, 0x22400, 4, 0, 0, "no memory there in the PRU's local map"},
        MapCase{"plain_cfg", 0, 0x26040, 4, 0x26040},
        MapCase{"plain_mii_rt", 1, 0x3200C, 4, 0x3200C},
        MapCase{"alias_is_not_swapped", 1, 0x4A300010, 4, 0x0010},
        MapCase{"alias_of_pru1_ram", 0, 0x4A302010, 8, 0x2010},
        MapCase{"alias_of_shared_ram", 0, 0x4A310000, 16, 0x10000},
        MapCase{"alias_shows_iram", 1, 0x4A338000, 4, 0x38000},
        MapCase{"alias_of_the_debug_block", 0, 0x4A322400, 4, 0x22400},
        MapCase{"alias_hole", 0, 0x4A304000, 4, 0, 0, "load of 4 bytes at 0x4a304000: no memory there in the PRU-ICSS"},
        MapCase{"alias_closed", 0, 0x4A310000, 4, 0, 0, "OCP master port disabled: clear SYSCFG.STANDBY_INIT", false},
        MapCase{"ddr_first_word", 0, MemoryBoard::kDdrPhys, 4, -1, 0},
        MapCase{"ddr_last_word", 1, kDdrEnd - 4, 4, -1, MemoryBoard::kDdrSize - 4},
        MapCase{"ddr_past_the_end", 0, kDdrEnd - 2, 4, 0, 0, "crosses the end of the DDR pool"},
        MapCase{"before_the_ddr", 0, MemoryBoard::kDdrPhys - 4, 4, 0, 0,
                "outside the PRU-ICSS and the DDR pool (0x9f6c0000, 262144 bytes)"},
        MapCase{"ddr_closed", 0, MemoryBoard::kDdrPhys, 4, 0, 0, "OCP master port disabled", false},
        MapCase{"uart1", 0, 0x48022014, 4, 0, 0, "load of 4 bytes at 0x48022014: UART1 at 0x48022000 is not modelled"},
        MapCase{"cm_dpll", 1, 0x44E00508, 4, 0, 0, "CM_DPLL at 0x44e00500 is not modelled"},
        MapCase{"mcspi0", 0, 0x48030000, 4, 0, 0, "McSPI0 at 0x48030000 is not modelled"},
        MapCase{"i2c0", 0, 0x44E0B000, 4, 0, 0, "I2C0 at 0x44e0b000 is not modelled"},
        MapCase{"ehrpwm1", 0, 0x48302200, 2, 0, 0, "EHRPWM1 at 0x48302200 is not modelled"},
        // The last byte of a module is still that module: each row checks one size in the table.
        MapCase{"uart1_last_byte", 0, 0x48022FFF, 1, 0, 0, "load of 1 bytes at 0x48022fff: UART1 at 0x48022000"},
        MapCase{"cm_dpll_last_byte", 1, 0x44E005FF, 1, 0, 0, "CM_DPLL at 0x44e00500 is not modelled"},
        MapCase{"mcspi0_last_byte", 0, 0x48030FFF, 1, 0, 0, "McSPI0 at 0x48030000 is not modelled"},
        MapCase{"i2c0_last_byte", 0, 0x44E0BFFF, 1, 0, 0, "I2C0 at 0x44e0b000 is not modelled"},
        MapCase{"ehrpwm1_last_byte", 0, 0x483022FF, 1, 0, 0, "EHRPWM1 at 0x48302200 is not modelled"},
        MapCase{"edma_tpcc_last_byte", 0, 0x490FFFFF, 1, 0, 0, "EDMA TPCC at 0x49000000 is not modelled"},
        MapCase{"gpmc_last_byte", 1, 0x50FFFFFF, 1, 0, 0, "GPMC registers at 0x50000000 is not modelled"},
        MapCase{"lcd_last_byte", 0, 0x4830EFFF, 1, 0, 0, "the LCD controller at 0x4830e000 is not modelled"},
        MapCase{"past_uart1", 0, 0x48023000, 1, 0, 0, "load of 1 bytes at 0x48023000: outside the PRU-ICSS and the DDR pool"},
        MapCase{"past_cm_dpll_is_cm_mpu", 0, 0x44E00600, 1, 0, 0, "CM_MPU at 0x44e00600 is not modelled"},
        MapCase{"module_behind_a_closed_port", 0, 0x48030000, 4, 0, 0, "OCP master port disabled", false}));

// A module sized past its neighbour's base would hide that neighbour's name.
TEST(SocModules, NoTwoOverlap)
{
    std::vector<SocModule> modules(kSocModules, kSocModules + kSocModuleCount);
    // Once the modules are in order of base, comparing each with its successor is enough: if no
    // neighbours overlap, no two modules do.
    std::sort(modules.begin(), modules.end(), [](const SocModule& a, const SocModule& b) { return a.base < b.base; });
    for (size_t i = 0; i + 1 < modules.size(); ++i) {
        EXPECT_NE(modules[i].size, 0u) << modules[i].name;
        // The sum is taken in 64 bits so that a module ending at the top of the address space does
        // not wrap. Touching is allowed: CM_DPLL ends at 0x44E00600, where CM_MPU begins.
        EXPECT_LE(uint64_t{modules[i].base} + modules[i].size, modules[i + 1].base)
            << modules[i].name << " runs into " << modules[i + 1].name;
    }
}

TEST(BoardMap, ControlBlocksTakeWholeWordsAndCostFour)
{
    MemoryBoard board;
    board.open_ocp_port();
    // One address is local and the other goes through the alias, to window offset 0x24004. Both
    // cost 4, so the alias adds no path cost for these registers.
    for (uint32_t address : {0x22004u, 0x4A324004u}) {
        uint32_t value = 0;
        unsigned cycles = 0;
        std::string error;
        ASSERT_TRUE(board.bus(0).access(address, reinterpret_cast<uint8_t*>(&value), 4, false, AccessContext{}, cycles,
                                        error))
            << error;
        EXPECT_EQ(cycles, 4u);
        uint8_t half[2] = {};
        // The address is aligned, so it is the width alone that gets this access refused.
        EXPECT_FALSE(board.bus(0).access(address, half, 2, false, AccessContext{}, cycles, error));
        EXPECT_NE(error.find("the control registers take whole, aligned words"), std::string::npos) << error;
    }
}

TEST(BoardMap, DevicesMappedByTheBoardReplaceStorageAndNames)
{
    MemoryBoard board;
    RecordingDevice mii_rt, gpio1;
    // The first call takes a window offset, and the device then answers both at the local address
    // and at its alias. The second takes a full address behind the port, along with the cost of
    // the path.
    board.pruss().map_device(0x32000, 0x100, mii_rt, "MII_RT");
    board.pruss().map_soc_device(0x4804C000, 0x1000, gpio1, "GPIO1", 34);
    auto load = [&](unsigned core, uint32_t address, unsigned& cycles, std::string& error) {
        uint8_t data[4];
        return board.bus(core).access(address, data, 4, false, AccessContext{0, core}, cycles, error);
    };
    unsigned cycles = 0;
    std::string error;
    // Mapping a device does not open the port: the load is refused although GPIO1 is already in
    // place.
    ASSERT_FALSE(load(0, 0x4804C194, cycles, error));
    EXPECT_NE(error.find("OCP master port disabled"), std::string::npos) << error;
    board.open_ocp_port();
    for (unsigned core : {0u, 1u}) {
        ASSERT_TRUE(load(core, 0x3200C, cycles, error)) << error;
        EXPECT_EQ(cycles, 5u);  // the device's own cost
        ASSERT_TRUE(load(core, 0x4A332014, cycles, error)) << error;
        ASSERT_TRUE(load(core, 0x4804C194, cycles, error)) << error;
        EXPECT_EQ(cycles, 34u);  // the path's
    }
    // Two cores with two loads each, one local and one through the alias, all in the log of the
    // same device. Entry 1 is core 0's alias load, at offset 0x14.
    EXPECT_EQ(mii_rt.log.size(), 4u);
    EXPECT_EQ(mii_rt.log.at(1), (A{0x14, 4, false, 0xB7B6B5B4}));
    // Offset and width are checked and the value is not, because at 0x194 the device's byte
    // pattern no longer fits its lanes.
    EXPECT_EQ(gpio1.log.at(0).offset, 0x194u);
    EXPECT_EQ(gpio1.log.at(0).width, 4u);
    // 0x7F000 lies below kOcpBase (0x80000), in the local map, where a SoC device may not go.
    EXPECT_THROW(board.pruss().map_soc_device(0x7F000, 0x1000, gpio1, "GPIO1"), std::invalid_argument);
    // The rest of MII_RT's storage stays plain memory.
    board.write_word(0x32100, 0x12345678);
    uint8_t data[4];
    ASSERT_TRUE(board.bus(0).access(0x32100, data, 4, false, AccessContext{}, cycles, error)) << error;
    // The low byte of the word sits at the lowest address. 0x32100 is the first byte after the
    // device's 0x100.
    EXPECT_EQ(data[0], 0x78);
}

TEST(BoardMap, AFreshBoardHasTheCfgResetValues)
{
    MemoryBoard board;
    EXPECT_EQ(board.read_word(kCfg + kRegRevid), 0x47000000u);
    // STANDBY_INIT is set after reset, which is why tests that go through the OCP port call
    // open_ocp_port first.
    EXPECT_EQ(board.read_word(kCfg + kRegSyscfg), 0x1Au);
    // Bits 2, 5, 8, 11, 14 and 17: the top bit in each of six groups of three. The request and
    // acknowledgement bits below them start clear.
    EXPECT_EQ(board.read_word(kCfg + kRegCgr), 0x24924u);
    EXPECT_EQ(board.read_word(kCfg + kRegMiiRt), 1u);
}

// The host may write any word of the window; a run puts back REVID and makes CGR's
// acknowledgements follow its requests.
TEST(BoardMap, AHostWriteToRevidOrTheCgrAcknowledgementsIsUndoneByARun)
{
    MemoryBoard board;
    board.write_word(kCfg + kRegRevid, 0x12345678);
    // In a group the request is the lowest bit and its acknowledgement the next one up. This
    // leaves bit 9 without its answer in bit 10, and bit 1 as an answer to a request in bit 0 that
    // was not made. After the run bit 10 is set and bit 1 is gone.
    board.write_word(kCfg + kRegCgr, 0x24924 | 1u << 9 | 1u << 1);  // UART's request, PRU0's acknowledgement
    board.write_word(kCfg + kRegSpp, 3);
    // One cycle with no core started is enough for the registers to be put right.
    board.run(1);
    EXPECT_EQ(board.read_word(kCfg + kRegRevid), 0x47000000u);
    EXPECT_EQ(board.read_word(kCfg + kRegCgr), 0x24924u | 1u << 9 | 1u << 10);
    EXPECT_EQ(board.read_word(kCfg + kRegSpp), 3u) << "the other registers are storage";
}

// --- the INTC's narrow accesses --------------------------------------------------------

struct IntcCase {
    const char* name;
    uint32_t offset;  // from the INTC base
    unsigned width;
    uint32_t value;
    // Written from the host side before the store, so setting up a register such as SRSR does not
    // trigger the set or clear behaviour of a PRU store.
    std::vector<std::pair<uint32_t, uint32_t>> before;  // register words, stored raw
    std::vector<std::pair<uint32_t, uint32_t>> after;   // register words expected
};

class IntcNarrowStore : public ::testing::TestWithParam<IntcCase> {};

TEST_P(IntcNarrowStore, ActsAsAWordStoreWithTheOtherBytesAsRead)
{
    const IntcCase& c = GetParam();
    MemoryBoard board;
    for (auto [reg, value] : c.before)
        board.write_word(kIntc + reg, value);
    uint8_t data[4];
    // Copies the value with its lowest byte first, on a little-endian host. The bus is given the
    // width and takes that many bytes from the front.
    std::memcpy(data, &c.value, 4);
    unsigned cycles = 0;
    std::string error;
    ASSERT_TRUE(board.bus(0).access(kIntc + c.offset, data, c.width, true, AccessContext{}, cycles, error)) << error;
    EXPECT_EQ(cycles, 1u);
    for (auto [reg, value] : c.after)
        EXPECT_EQ(board.read_word(kIntc + reg), value) << "INTC +0x" << std::hex << reg;
}

// Events are spread over two words of 32: event n sits in word n / 32 at bit n % 32, so event 40
// is bit 8 of the second word.
constexpr uint32_t kSrsr0 = PRUSS_INTC_SRSR0, kSrsr1 = PRUSS_INTC_SRSR0 + 4, kEsr0 = PRUSS_INTC_ESR0,
                   kEsr1 = PRUSS_INTC_ESR0 + 4, kSecr0 = PRUSS_INTC_SECR0, kEcr0 = PRUSS_INTC_ECR0;

// An index register acts on the number stored in its low part: storing 21 to SICR clears bit 21
// and turns 0x00300000 into 0x00100000. A store to the upper half of SISR must not set event 0
// either. A byte stored to a set or clear register counts at its own place: 0x81 at SRSR0 + 1
// means 0x8100. In a storage register the byte replaces its lane, so 0x03020100 becomes
// 0x03020700.
INSTANTIATE_TEST_SUITE_P(
    Table, IntcNarrowStore,
    ::testing::Values(
        IntcCase{"sisr_half_word", PRUSS_INTC_SISR, 2, 21, {}, {{kSrsr0, 1u << 21}}},
        IntcCase{"sisr_byte", PRUSS_INTC_SISR, 1, 40, {}, {{kSrsr0, 0}, {kSrsr1, 1u << 8}}},
        IntcCase{"sisr_upper_half_names_no_event", PRUSS_INTC_SISR + 2, 2, 21, {}, {{kSrsr0, 0}, {kSrsr1, 0}}},
        IntcCase{"sicr_half_word", PRUSS_INTC_SICR, 2, 21, {{kSrsr0, 0x00300000}}, {{kSrsr0, 0x00100000}}},
        IntcCase{"eisr_byte", PRUSS_INTC_EISR, 1, 63, {}, {{kEsr1, 1u << 31}, {PRUSS_INTC_ECR0 + 4, 1u << 31}}},
        IntcCase{"eicr_half_word", PRUSS_INTC_EICR, 2, 3, {{kEsr0, 0xF}}, {{kEsr0, 0x7}}},
        IntcCase{"hieisr_half_word", PRUSS_INTC_HIEISR, 2, 9, {}, {{PRUSS_INTC_HIER, 1u << 9}}},
        IntcCase{"hidisr_byte", PRUSS_INTC_HIDISR, 1, 1, {{PRUSS_INTC_HIER, 0x3}}, {{PRUSS_INTC_HIER, 0x1}}},
        // Where a 1 sets or clears, the bytes not stored change nothing.
        IntcCase{"srsr_byte_sets_its_bits", kSrsr0 + 1, 1, 0x81, {{kSrsr0, 0x00010001}}, {{kSrsr0, 0x00018101}}},
        IntcCase{"secr_byte_clears_only_its_bits", kSecr0 + 2, 1, 0x01,
                 {{kEsr0, 0xFFFFFFFF}, {kSrsr0, 0x01010101}}, {{kSrsr0, 0x01000101}, {kSecr0, 0x01000101}}},
        IntcCase{"ecr_half_word_clears_only_its_bits", kEcr0 + 2, 2, 0x8001, {{kEsr0, 0xFFFFFFFF}},
                 {{kEsr0, 0x7FFEFFFF}, {kEcr0, 0x7FFEFFFF}}},
        IntcCase{"esr_upper_half", kEsr1 + 2, 2, 0x4000, {{kEsr1, 0x1}}, {{kEsr1, 0x40000001}}},
        // Storage registers: the other bytes as they were.
        IntcCase{"cmr_byte", PRUSS_INTC_CMR0 + 0x10 + 1, 1, 0x07, {{PRUSS_INTC_CMR0 + 0x10, 0x03020100}},
                 {{PRUSS_INTC_CMR0 + 0x10, 0x03020700}}},
        IntcCase{"cmr_top_byte", PRUSS_INTC_CMR0 + 0x10 + 3, 1, 0x09, {{PRUSS_INTC_CMR0 + 0x10, 0x03020100}},
                 {{PRUSS_INTC_CMR0 + 0x10, 0x09020100}}},
        IntcCase{"hmr_half_word", PRUSS_INTC_HMR0 + 2, 2, 0x0908, {{PRUSS_INTC_HMR0, 0x03020100}},
                 {{PRUSS_INTC_HMR0, 0x09080100}}},
        IntcCase{"ger_byte", PRUSS_INTC_GER, 1, 1, {}, {{PRUSS_INTC_GER, 1}}},
        IntcCase{"hier_top_byte", PRUSS_INTC_HIER + 1, 1, 0x02, {{PRUSS_INTC_HIER, 0x0F}}, {{PRUSS_INTC_HIER, 0x020F}}},
        IntcCase{"revid_is_read_only", PRUSS_INTC_REVID + 1, 1, 0xFF, {{PRUSS_INTC_REVID, 0x4E82A900}},
                 {{PRUSS_INTC_REVID, 0x4E82A900}}}));

struct IntcRead {
    const char* name;
    uint32_t offset;
    unsigned width;
    uint32_t expected;
};

TEST(IntcNarrowLoad, ReadsTheRegisterBytesAndWriteOnlyRegistersAsZero)
{
    MemoryBoard board;
    board.write_word(kIntc + PRUSS_INTC_CMR0, 0x44332211);
    board.write_word(kIntc + PRUSS_INTC_SISR, 0xFFFFFFFF);  // a raw host write: still reads 0
    board.write_word(kIntc + PRUSS_INTC_HIDISR, 0xFFFFFFFF);
    const IntcRead reads[] = {
        {"cmr_byte_0", PRUSS_INTC_CMR0, 1, 0x11},      {"cmr_byte_3", PRUSS_INTC_CMR0 + 3, 1, 0x44},
        {"cmr_byte_1", PRUSS_INTC_CMR0 + 1, 1, 0x22},  {"cmr_byte_2", PRUSS_INTC_CMR0 + 2, 1, 0x33},
        {"cmr_upper_half", PRUSS_INTC_CMR0 + 2, 2, 0x4433}, {"cmr_word", PRUSS_INTC_CMR0, 4, 0x44332211},
        {"sisr_word", PRUSS_INTC_SISR, 4, 0},           {"hidisr_byte", PRUSS_INTC_HIDISR + 1, 1, 0},
    };
    for (const IntcRead& r : reads) {
        // Filled with a pattern first, so that a load which succeeds without delivering anything
        // cannot pass as the zero some rows expect.
        uint32_t value = 0xDEADBEEF;
        uint8_t data[4];
        std::memcpy(data, &value, 4);
        unsigned cycles = 0;
        std::string error;
        ASSERT_TRUE(board.bus(1).access(kIntc + r.offset, data, r.width, false, AccessContext{}, cycles, error)) << error;
        // Cleared again because the copy below brings in just the bytes of the access width; the
        // bytes above them must be zero for the comparison.
        value = 0;
        std::memcpy(&value, data, r.width);
        EXPECT_EQ(value, r.expected) << r.name;
        EXPECT_EQ(cycles, 3u) << r.name;
    }
}


// --- device deadlines in Pruss::run ------------------------------------------------------

// Acts every `period` cycles once started; a store of N restarts it N cycles after the store.
class Ticker : public Device {
public:
    AccessResult read(uint32_t, unsigned, uint32_t& value, const AccessContext&) override
    {
        value = 0;
        return {3, {}};
    }
    AccessResult write(uint32_t, unsigned, uint32_t value, const AccessContext& at) override
    {
        // The cycle of the store is kept so that a test can tell a store made at the wrong time
        // from a deadline handled wrongly.
        stored_at.push_back(at.cycle);
        deadline = at.cycle + value;
        return {1, {}};
    }
    uint64_t next_deadline() const override { return deadline; }
    void advance(uint64_t cycle) override
    {
        // Being advanced before the deadline does nothing, so the scheduler may call this at other
        // stops as well.
        if (cycle < deadline)
            return;
        // Records the cycle it was called with, not the deadline it was waiting for, so a run that
        // overshoots shows up as a later number.
        acted_at.push_back(cycle);
        // With a period of 0 the device acts once and then waits for the next store. Otherwise the
        // next deadline counts from the cycle it acted on, and a late call would shift the ones
        // that follow.
        deadline = period ? cycle + period : kNever;
    }

    uint64_t deadline = kNever;
    uint64_t period = 0;
    std::vector<uint64_t> stored_at, acted_at;
};

TEST(Deadlines, TheRunStopsAtEachDeadlineAndAdvancesTheDevice)
{
    MemoryBoard board;
    Ticker ticker;
    ticker.deadline = 1000;
    ticker.period = 1000;
    board.pruss().map_device(0x2E000, 0x100, ticker, "ticker");
    // No core is started, so the device's deadlines alone make the run stop. The one after 4000
    // falls at 5000, past the end at 4500, and must not be acted on.
    board.run(4500);
    EXPECT_EQ(ticker.acted_at, (std::vector<uint64_t>{1000, 2000, 3000, 4000}));
}

// A store that brings the deadline before the end of the run the scheduler started is seen:
// the device acts at its new deadline, with one core running and with both in turns.
TEST(Deadlines, AStoreBringingTheDeadlineForwardIsHonoured)
{
    using namespace program;
    for (bool both : {false, true}) {
        // A new board and ticker for each pass, so that the cycle count starts at 0 and the
        // records are empty.
        MemoryBoard board;
        Ticker ticker;
        board.pruss().map_device(0x2E000, 0x100, ticker, "ticker");
        std::vector<uint32_t> store_then_spin = mov32(1, 0x2E000);
        // The value to be stored, and so the distance in cycles from the store to the new
        // deadline.
        store_then_spin.push_back(ldi(r(2), 7));
        store_then_spin.push_back(burst(Op::sbbo, 2, 0, 1, imm(0), 4));
        // Branches to itself, so the core is still running when the deadline comes and the
        // scheduler has to break off its work in time.
        store_then_spin.push_back(qb(7, 0, r(0), imm(0)));
        board.load_text(0, store_then_spin);
        board.start(0);
        if (both) {
            board.load_text(1, {qb(7, 0, r(0), imm(0))});
            board.start(1);
        }
        board.run(10000);
        // The instructions that load the address and the value take cycles 0 to 2, so the store
        // goes out at cycle 3. Checked with ASSERT, since the expected deadline is built on it.
        ASSERT_EQ(ticker.stored_at, (std::vector<uint64_t>{3})) << (both ? "both cores" : "PRU0 alone");
        // 3 + 7 = 10. The period is 0, so there is one entry, although the run goes on to cycle
        // 10000.
        EXPECT_EQ(ticker.acted_at, (std::vector<uint64_t>{10})) << (both ? "both cores" : "PRU0 alone");
    }
}

}  // namespace
}  // namespace pru_core
