// SPDX-License-Identifier: MIT
// Control and debug registers by offset, and reading PRU memories back (IRAM included).
#include <unistd.h>
#include <cerrno>

#include "library_fixture.h"

namespace pruss_test {
namespace {

constexpr uint32_t kRunState = 1u << 15;

struct RegisterCase {
    const char* name;
    Variant variant;
    unsigned int pru;
    unsigned int offset;
    uint32_t window_offset;  // where it must land
};

// A register lands at its core's control base plus the offset, and the base depends on core and
// variant. PRU1 starts at 0x24000 on AM33xx, so 0x2C lands at 0x2402C; on AM18xx it starts at
// 0x7800, so 0x414 lands at 0x7C14.
const RegisterCase kRegisters[] = {
    {"pru0_control", Variant::am33xx, 0, 0x0, 0x22000},
    {"pru1_ctppr1", Variant::am33xx, 1, 0x2C, 0x2402C},
    {"pru0_gpreg0", Variant::am33xx, 0, 0x400, 0x22400},
    {"pru1_gpreg31", Variant::am33xx, 1, 0x47C, 0x2447C},
    {"pru1_ct_reg31", Variant::am33xx, 1, 0x4FC, 0x244FC},
    {"am18xx_pru1_gpreg5", Variant::am18xx, 1, 0x414, 0x7C14},
};

class Registers : public LibraryTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Registers, ReadAtTheirPlaceInTheControlBlock)
{
    const RegisterCase& c = GetParam();
    // The board must be in place before the open, which reads the INTC revision from the mapped
    // window to pick the layout.
    use_board(BoardOptions{c.variant});
    ASSERT_EQ(prussdrv_open(0), 0);
    // The offset is part of the planted value, 0x5EED002C for 0x2C, so a read from a neighbouring
    // word would not match.
    board().write_word(c.window_offset, 0x5EED0000u | c.offset);
    unsigned int value = 0;
    ASSERT_EQ(prussdrv_pru_read_reg(c.pru, c.offset, &value), 0);
    EXPECT_EQ(value, 0x5EED0000u | c.offset);
}

INSTANTIATE_TEST_SUITE_P(Offset, Registers, ::testing::ValuesIn(kRegisters),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedRegister {
    const char* name;
    unsigned int pru;
    unsigned int offset;
};

// Past CTPPR1, inside the gap before the debug block, past CT_REG31, unaligned, no such PRU.
const RefusedRegister kRefusedRegisters[] = {
    {"after_ctppr1", 0, 0x30}, {"before_debug", 0, 0x3FC}, {"after_ct_reg31", 1, 0x500},
    {"unaligned", 0, 0x402},   {"pru2", 2, 0x0},
};

class RefusedRegisters : public LibraryTest, public ::testing::WithParamInterface<RefusedRegister> {};

TEST_P(RefusedRegisters, FailWithEinvalTouchingNothing)
{
    ASSERT_EQ(prussdrv_open(0), 0);
    const size_t writes = write_count();
    unsigned int value = 7;
    errno = 0;
    EXPECT_EQ(prussdrv_pru_read_reg(GetParam().pru, GetParam().offset, &value), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(value, 7u);
    // Cleared again, or the EINVAL left by the read would satisfy the check on the write.
    errno = 0;
    EXPECT_EQ(prussdrv_pru_write_reg(GetParam().pru, GetParam().offset, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(write_count(), writes);
}

INSTANTIATE_TEST_SUITE_P(Offset, RefusedRegisters, ::testing::ValuesIn(kRefusedRegisters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, RegisterCallsNeedAnOpenDeviceAndAPlaceForTheValue)
{
    unsigned int value = 0;
    EXPECT_EQ(prussdrv_pru_read_reg(0, 0, &value), -1);
    // GPREG0 is writable, so the missing device is the sole reason for this refusal.
    EXPECT_EQ(prussdrv_pru_write_reg(0, 0x400, 1), -1);
    ASSERT_EQ(prussdrv_open(0), 0);
    EXPECT_EQ(prussdrv_pru_read_reg(0, 0, nullptr), -1);
}

TEST_F(LibraryTest, StatusAndTheConstantTableAreReadOnly)
{
    ASSERT_EQ(prussdrv_open(0), 0);
    // The status word, then the first and last words of the constant table, which starts right
    // after the last GPREG at 0x47C.
    for (unsigned int offset : {0x4u, 0x480u, 0x4FCu}) {
        errno = 0;
        EXPECT_EQ(prussdrv_pru_write_reg(1, offset, 1), -1) << offset;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(board().read_word(kPru1Control + 0x480), 0u);
    EXPECT_EQ(prussdrv_pru_write_reg(1, 0x47C, 0xCAFE), 0);  // the last GPREG is writable
    EXPECT_EQ(board().read_word(kPru1Control + 0x47C), 0xCAFEu);
}

// While RUNSTATE is set the host is locked out of the debug block; CONTROL stays reachable
// (that is how a debugger halts the core), and RUNSTATE stays the core's to change.
TEST_F(LibraryTest, DebugBlockOfARunningCoreIsRefusedWithEbusy)
{
    board().write_run_status(getpid());  // this process plays the run that executes the core
    ASSERT_EQ(prussdrv_open(0), 0);
    board().write_word(kPru0Control, kRunState | 0x2);
    // This 11 shows later that the refused write of 12 changed nothing, and that the block reads
    // again once the core stops.
    board().write_word(kPru0Control + 0x404, 11);
    unsigned int value = 0;
    errno = 0;
    EXPECT_EQ(prussdrv_pru_read_reg(0, 0x404, &value), -1);
    EXPECT_EQ(errno, EBUSY);
    errno = 0;
    EXPECT_EQ(prussdrv_pru_write_reg(0, 0x404, 12), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(board().read_word(kPru0Control + 0x404), 11u);
    errno = 0;
    EXPECT_EQ(prussdrv_pru_read_reg(0, 0x400, &value), -1);  // the first word of the block
    EXPECT_EQ(errno, EBUSY);
    // The other core is halted: its block is open.
    EXPECT_EQ(prussdrv_pru_write_reg(1, 0x404, 13), 0);
    EXPECT_EQ(board().read_word(kPru1Control + 0x404), 13u);

    ASSERT_EQ(prussdrv_pru_read_reg(0, 0x0, &value), 0);
    EXPECT_EQ(value, kRunState | 0x2);
    EXPECT_EQ(prussdrv_pru_read_reg(0, 0x2C, &value), 0);  // the last control register
    // The write replaces the other control bits but keeps bit 15: 0x8002 becomes 0x8001.
    ASSERT_EQ(prussdrv_pru_write_reg(0, 0x0, 0x1), 0);
    EXPECT_EQ(board().read_word(kPru0Control), kRunState | 0x1);
    board().write_word(kPru0Control, 0x1);  // the core stopped
    // The opposite case: with bit 15 clear, writing 0x8001 stores 0x1.
    ASSERT_EQ(prussdrv_pru_write_reg(0, 0x0, kRunState | 0x1), 0);
    EXPECT_EQ(board().read_word(kPru0Control), 0x1u);
    ASSERT_EQ(prussdrv_pru_read_reg(0, 0x404, &value), 0);
    EXPECT_EQ(value, 11u);
}

TEST_F(LibraryTest, ReadMemoryGivesBackWhatWriteMemoryWrote)
{
    ASSERT_EQ(prussdrv_open(0), 0);
    const unsigned int words[3] = {0x11111111, 0x22222222, 0x33333333};
    // Words 2045 to 2047 are the last three of the 2048-word IRAM, so the range ends exactly at
    // the limit. Offset and result count words, the length counts bytes.
    ASSERT_EQ(prussdrv_pru_write_memory(PRUSS0_PRU1_IRAM, 2045, words, sizeof words), 3);
    unsigned int back[3] = {};
    EXPECT_EQ(prussdrv_pru_read_memory(PRUSS0_PRU1_IRAM, 2045, back, sizeof back), 3);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[2], words[2]);
    EXPECT_EQ(board().read_word(kPru1Iram + 4 * 2047), words[2]);

    // A length that is not whole words fills only its bytes.
    unsigned int partial[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    // Six bytes touch two words, so the result is 2. The second word gets just its low half,
    // 0x2222, and its upper half keeps 0xFFFF.
    EXPECT_EQ(prussdrv_pru_read_memory(PRUSS0_PRU1_IRAM, 2045, partial, 6), 2);
    EXPECT_EQ(partial[0], words[0]);
    EXPECT_EQ(partial[1], 0xFFFF2222u);

    board().write_word(kSharedRam + 4 * 3071, 0xABCD);
    unsigned int last = 0;
    EXPECT_EQ(prussdrv_pru_read_memory(PRUSS0_SHARED_DATARAM, 3071, &last, 4), 1);
    EXPECT_EQ(last, 0xABCDu);
}

struct RefusedRead {
    const char* name;
    unsigned int id;
    unsigned int wordoffset;
    unsigned int bytelength;
};

// A part word counts as a whole one: 5 bytes at word 3071 also need word 3072, one past the end.
// Word offset 0x40000000 times 4 is 2^32, which is 0 in 32 bits, so a check on the wrapped byte
// offset would let it through.
const RefusedRead kRefusedReads[] = {
    {"iram_past_its_end", PRUSS0_PRU0_IRAM, 2047, 8},
    {"dram_past_its_end", PRUSS0_PRU1_DATARAM, 2048, 4},
    {"shared_past_its_end", PRUSS0_SHARED_DATARAM, 3071, 5},
    {"no_such_memory", 5, 0, 4},
    {"offset_that_wraps_32_bits", PRUSS0_PRU0_DATARAM, 0x40000000, 4},
};

class RefusedReads : public LibraryTest, public ::testing::WithParamInterface<RefusedRead> {};

TEST_P(RefusedReads, FailWithEinvalAndLeaveTheBuffer)
{
    ASSERT_EQ(prussdrv_open(0), 0);
    unsigned int buffer[2] = {5, 5};
    errno = 0;
    EXPECT_EQ(prussdrv_pru_read_memory(GetParam().id, GetParam().wordoffset, buffer, GetParam().bytelength), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(buffer[0], 5u);
}

INSTANTIATE_TEST_SUITE_P(Range, RefusedReads, ::testing::ValuesIn(kRefusedReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, IramOfARunningCoreCannotBeRead)
{
    board().write_run_status(getpid());  // this process plays the run that executes the core
    ASSERT_EQ(prussdrv_open(0), 0);
    board().write_word(kPru1Control, kRunState | 0x2);
    unsigned int word = 9;
    errno = 0;
    EXPECT_EQ(prussdrv_pru_read_memory(PRUSS0_PRU1_IRAM, 0, &word, 4), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(word, 9u);
    EXPECT_EQ(prussdrv_pru_read_memory(PRUSS0_PRU0_IRAM, 0, &word, 4), 1);  // PRU0 is halted
    // A running core locks its IRAM but not its data RAM.
    EXPECT_EQ(prussdrv_pru_read_memory(PRUSS0_PRU1_DATARAM, 0, &word, 4), 1);
}

}  // namespace
}  // namespace pruss_test
