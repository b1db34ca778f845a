// SPDX-License-Identifier: MIT
// Map functions per memory id and variant, copies into PRU memory, address conversion.
#include <cstring>

#include "board.h"
#include "library_fixture.h"

namespace pruss_test {
namespace {

// Checks where PRU memories, peripherals and the external pool appear in the address space, how
// physical and virtual addresses convert, and which word copies are accepted. Tables drive the map
// and write tests, with one row per memory id, variant or boundary. Each test opens the library
// unless refusal before open is the point, then compares pointers with the window base or reads
// the board directly. The two constants below mark table rows whose call must fail, and say what
// then happens to the caller's pointer.
constexpr intptr_t kUntouched = -1;  // the pointer must keep its old value
constexpr intptr_t kNull = -2;       // the pointer must be set to NULL

struct MapCase {
    const char* name;
    Variant variant;
    int (*map)(unsigned int, void**);
    unsigned int id;
    int result;
    // Real offsets are zero or more, so the negative markers cannot be mistaken for one.
    intptr_t offset;  // window offset of the pointer, or kUntouched / kNull
};

// There are two kinds of refusal. An id that the function does not serve sets the pointer to NULL,
// while a block missing only on AM18XX, such as shared RAM or CFG, leaves it alone. Both functions
// share one numbering: id 5 is refused by prussdrv_map_prumem but names CFG for
// prussdrv_map_peripheral_io.
const MapCase kMapCases[] = {
    {"am33xx_pru0_dram", Variant::am33xx, prussdrv_map_prumem, 0, 0, 0x0},
    {"am33xx_pru1_dram", Variant::am33xx, prussdrv_map_prumem, 1, 0, 0x2000},
    {"am33xx_pru0_iram", Variant::am33xx, prussdrv_map_prumem, 2, -1, kNull},
    {"am33xx_pru1_iram", Variant::am33xx, prussdrv_map_prumem, 3, -1, kNull},
    {"am33xx_shared", Variant::am33xx, prussdrv_map_prumem, 4, 0, 0x10000},
    {"am33xx_id5", Variant::am33xx, prussdrv_map_prumem, 5, -1, kNull},
    {"am33xx_id99", Variant::am33xx, prussdrv_map_prumem, 99, -1, kNull},
    {"am18xx_pru0_dram", Variant::am18xx, prussdrv_map_prumem, 0, 0, 0x0},
    {"am18xx_pru1_dram", Variant::am18xx, prussdrv_map_prumem, 1, 0, 0x2000},
    {"am18xx_pru0_iram", Variant::am18xx, prussdrv_map_prumem, 2, -1, kNull},
    {"am18xx_shared", Variant::am18xx, prussdrv_map_prumem, 4, -1, kUntouched},
    {"am18xx_id5", Variant::am18xx, prussdrv_map_prumem, 5, -1, kNull},
    {"am33xx_cfg", Variant::am33xx, prussdrv_map_peripheral_io, 5, 0, 0x26000},
    {"am33xx_uart", Variant::am33xx, prussdrv_map_peripheral_io, 6, 0, 0x28000},
    {"am33xx_iep", Variant::am33xx, prussdrv_map_peripheral_io, 7, 0, 0x2E000},
    {"am33xx_ecap", Variant::am33xx, prussdrv_map_peripheral_io, 8, 0, 0x30000},
    {"am33xx_mii_rt", Variant::am33xx, prussdrv_map_peripheral_io, 9, 0, 0x32000},
    {"am33xx_mdio", Variant::am33xx, prussdrv_map_peripheral_io, 10, 0, 0x32400},
    {"am33xx_peripheral_4", Variant::am33xx, prussdrv_map_peripheral_io, 4, -1, kNull},
    {"am33xx_peripheral_11", Variant::am33xx, prussdrv_map_peripheral_io, 11, -1, kNull},
    {"am18xx_cfg", Variant::am18xx, prussdrv_map_peripheral_io, 5, -1, kUntouched},
};

class MapMemory : public LibraryTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapMemory, GivesTheBlockOfThisVariant)
{
    const MapCase& c = GetParam();
    use_board({c.variant, true, true, 0x80000});
    ASSERT_EQ(prussdrv_open(1), 0);
    // PRU0 data RAM sits at window offset 0, so its pointer doubles as the window base for the
    // offsets in the table.
    void* base = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_PRU0_DATARAM, &base), 0);
    // The variable's own address is a recognisable value that is neither NULL nor inside a
    // mapping, so an untouched pointer can be told from a cleared or mapped one.
    void* pointer = &pointer;
    EXPECT_EQ(c.map(c.id, &pointer), c.result);
    if (c.offset == kUntouched)
        EXPECT_EQ(pointer, &pointer);
    else if (c.offset == kNull)
        EXPECT_EQ(pointer, nullptr);
    else
        EXPECT_EQ(pointer, static_cast<char*>(base) + c.offset);
}

// Runs for each row too, and even those that expect NULL after open must leave the pointer alone
// here.
TEST_P(MapMemory, RefusedBeforeOpenLeavingThePointer)
{
    void* pointer = &pointer;
    EXPECT_EQ(GetParam().map(GetParam().id, &pointer), -1);
    EXPECT_EQ(pointer, &pointer);
}

INSTANTIATE_TEST_SUITE_P(Id, MapMemory, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Memory = LibraryTest;

TEST_F(Memory, MappedPointersReachTheBoard)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    void* shared = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &shared), 0);
    // Word index 0x40 is byte offset 0x100.
    static_cast<volatile uint32_t*>(shared)[0x40] = 0xCAFEF00D;
    EXPECT_EQ(board().read_word(kSharedRam + 0x100), 0xCAFEF00Du);
    // The opposite direction: a word stored through the board must be visible through the
    // library's mapping.
    board().write_word(kPru1DataRam + 8, 0x600DBEEF);
    void* dram1 = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_PRU1_DATARAM, &dram1), 0);
    EXPECT_EQ(static_cast<volatile uint32_t*>(dram1)[2], 0x600DBEEFu);
}

TEST_F(Memory, ExternalPoolIsMap1)
{
    // The size is reported as 0 until a device is open.
    EXPECT_EQ(prussdrv_extmem_size(), 0u);
    ASSERT_EQ(prussdrv_open(1), 0);
    void* ddr = nullptr;
    ASSERT_EQ(prussdrv_map_extmem(&ddr), 0);
    EXPECT_EQ(prussdrv_extmem_size(), pruss_sim::kDdrPoolSize);
    static_cast<volatile uint32_t*>(ddr)[1] = 0x0DDC0FFE;
    EXPECT_EQ(board().read_word(board().board().region("ddr")->offset + 4), 0x0DDC0FFEu);
}

TEST_F(Memory, NoL3MemoryIsExported)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    // Starts out non-NULL so that the NULL seen afterwards must have been stored by the failing
    // call.
    void* l3 = &l3;
    EXPECT_EQ(prussdrv_map_l3mem(&l3), -1);
    EXPECT_EQ(l3, nullptr);
}

TEST_F(Memory, AddressConversionRoundTripsOn64BitHosts)
{
    ASSERT_EQ(prussdrv_open(1), 0);
    void* shared = nullptr;
    void* ddr = nullptr;
    ASSERT_EQ(prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &shared), 0);
    ASSERT_EQ(prussdrv_map_extmem(&ddr), 0);
    struct {
        void* virt;
        // Physical addresses have 32 bits even where pointers have 64, so conversion has to go
        // through the mapped ranges and cannot be a cast. The shared RAM rows are the window's
        // 0x4a300000 plus 0x10000.
        unsigned int phys;
    } const cases[] = {
        {shared, 0x4a310000},
        {static_cast<char*>(shared) + 0x20, 0x4a310020},
        {ddr, pruss_sim::kDdrPoolPhys},
        {static_cast<char*>(ddr) + pruss_sim::kDdrPoolSize - 4,
         pruss_sim::kDdrPoolPhys + pruss_sim::kDdrPoolSize - 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prussdrv_get_phys_addr(c.virt), c.phys);
        EXPECT_EQ(prussdrv_get_virt_addr(c.phys), c.virt);
    }
    // A stack variable lies in no mapping, and 0 is the answer for an address that is not found.
    int outside = 0;
    EXPECT_EQ(prussdrv_get_phys_addr(&outside), 0u);
    // The addresses just outside the pool name nothing; the window's last byte is its own.
    EXPECT_EQ(prussdrv_get_virt_addr(pruss_sim::kDdrPoolPhys + pruss_sim::kDdrPoolSize), nullptr);
    EXPECT_EQ(prussdrv_get_virt_addr(pruss_sim::kDdrPoolPhys - 1), nullptr);
    // Subtracting 0x10000 from the shared RAM pointer gives the window base, and 0x7FFFF is the
    // last byte of a 0x80000-byte window. The next address, one past the end, must already be
    // refused.
    EXPECT_EQ(prussdrv_get_phys_addr(static_cast<char*>(shared) - 0x10000 + 0x7FFFF), 0x4a37FFFFu);
    EXPECT_EQ(prussdrv_get_virt_addr(0x4a300000 + 0x80000), nullptr);
    EXPECT_EQ(prussdrv_get_virt_addr(0x1000), nullptr);
}

struct WriteCase {
    const char* name;
    unsigned int id;
    // Counted in words, whereas the length passed to the call is in bytes.
    unsigned int word_offset;
    std::vector<uint8_t> bytes;
    int result;              // words written, or -1
    uint32_t window_offset;  // where the first word lands
    std::vector<uint32_t> expected;
};

// Boundary rows sit on either side of each limit: word 2047 is the last of an 8 KB RAM, and word
// 3071 (byte 12284) the last of the 12 KB shared RAM. A partial word counts as a whole one, so 5
// bytes at word 2047 are too many. The huge offset times 4 wraps to 0xFFFFFFFC in 32 bits, and 4
// more bytes wrap to 0, so the bound must not be computed that way.
const WriteCase kWrites[] = {
    {"pru0_dram", 0, 0, {1, 0, 0, 0, 2, 0, 0, 0}, 2, kPru0DataRam, {1, 2}},
    {"pru1_dram_offset", 1, 3, {0x44, 0x33, 0x22, 0x11}, 1, kPru1DataRam + 12, {0x11223344}},
    {"pru0_iram", 2, 0, {9, 0, 0, 0}, 1, kPru0Iram, {9}},
    {"pru1_iram_last_word", 3, 2047, {7, 0, 0, 0}, 1, kPru1Iram + 8188, {7}},
    {"shared", 4, 10, {5, 0, 0, 0}, 1, kSharedRam + 40, {5}},
    {"partial_word_zero_padded", 4, 0, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, 2, kSharedRam,
     {0xDDCCBBAA, 0x000000EE}},
    {"shared_last_word", 4, 3071, {6, 0, 0, 0}, 1, kSharedRam + 12284, {6}},
    {"past_dram_end", 0, 2047, {1, 0, 0, 0, 2, 0, 0, 0}, -1, 0, {}},
    {"partial_word_past_dram_end", 0, 2047, {1, 0, 0, 0, 2}, -1, 0, {}},
    {"past_shared_end", 4, 3072, {1, 0, 0, 0}, -1, 0, {}},
    {"huge_offset", 1, 0xFFFFFFFF, {1, 0, 0, 0}, -1, 0, {}},
    {"id_5", 5, 0, {1, 0, 0, 0}, -1, 0, {}},
};

class WriteMemory : public LibraryTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteMemory, CopiesWordsInsideTheMemoryOnly)
{
    const WriteCase& c = GetParam();
    ASSERT_EQ(prussdrv_open(1), 0);
    // Fills the target and one word beyond it with ones, so that missing padding and overruns both
    // show. Refused rows expect no words and just mark window word 0.
    for (uint32_t i = 0; i < c.expected.size() + 1; ++i)
        board().write_word(c.window_offset + 4 * i, 0xFFFFFFFF);
    const std::vector<uint32_t> before = board().window();
    // Rounds up to whole words and adds a spare one. For 5 bytes that is three words, in which
    // bytes 5 to 7 keep the 0x5A filler; reading back 0x000000EE then proves that the library
    // zeroed the padding and did not copy it from the source.
    std::vector<unsigned int> source((c.bytes.size() + 3) / 4 + 1, 0x5A5A5A5A);
    std::memcpy(source.data(), c.bytes.data(), c.bytes.size());

    EXPECT_EQ(prussdrv_pru_write_memory(c.id, c.word_offset, source.data(),
                                        static_cast<unsigned int>(c.bytes.size())),
              c.result);
    if (c.result < 0) {
        EXPECT_EQ(board().window(), before);
        return;
    }
    std::vector<uint32_t> expected = c.expected;
    // A target that ends at the window's edge has no following word to read.
    if (c.window_offset + 4 * expected.size() < 0x80000)
        expected.push_back(0xFFFFFFFF);  // the word after is left alone
    EXPECT_EQ(board().read_words(c.window_offset, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Id, WriteMemory, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Memory, WriteMemoryRefusesSharedRamOffAm33xx)
{
    use_board({Variant::am18xx, true, true, 0x80000});
    ASSERT_EQ(prussdrv_open(1), 0);
    const unsigned int word = 1;
    EXPECT_EQ(prussdrv_pru_write_memory(PRUSS0_SHARED_DATARAM, 0, &word, 4), -1);
    // The same word and length succeed for PRU0 data RAM, so the refusal above is due to the
    // memory id. The result 1 counts words, not bytes.
    EXPECT_EQ(prussdrv_pru_write_memory(PRUSS0_PRU0_DATARAM, 0, &word, 4), 1);
}

TEST_F(Memory, WriteMemoryRefusedBeforeOpen)
{
    const unsigned int word = 1;
    // The same arguments are accepted once a device is open, so the missing open is the sole
    // reason for -1.
    EXPECT_EQ(prussdrv_pru_write_memory(PRUSS0_PRU0_DATARAM, 0, &word, 4), -1);
}

}  // namespace
}  // namespace pruss_test
