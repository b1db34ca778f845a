// SPDX-License-Identifier: MIT
// CM_PER on its own: the GPIO clocks' CLKCTRL registers, everything else as storage, costs.
#include "cm_per.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using pru_core::AccessContext;
using pru_periph::CmPer;

// Checks CmPer through its register accesses, each test starting from a fresh object so that no
// register value carries over. The two helpers pass a default AccessContext, so no expectation
// depends on the cycle, and they check every access on the way: reads must succeed and writes must
// cost one cycle. The latency test calls read directly because it needs the cycle count that the
// helper drops.
uint32_t read(CmPer& cm, uint32_t offset, unsigned width = 4)
{
    // A non-zero start value exposes a read that reports success without storing anything, even
    // where 0 is expected.
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(cm.read(offset, width, value, AccessContext{}).ok());
    return value;
}

void write(CmPer& cm, uint32_t offset, uint32_t value, unsigned width = 4)
{
    EXPECT_EQ(cm.write(offset, width, value, AccessContext{}).cycles, 1u);
}

TEST(CmPer, GpioClocksResetDisabled)
{
    CmPer cm;
    for (uint32_t offset : {CmPer::kGpio1ClkCtrl, CmPer::kGpio2ClkCtrl, CmPer::kGpio3ClkCtrl})
        EXPECT_EQ(read(cm, offset), 0x00030000u) << "offset 0x" << std::hex << offset;
    for (unsigned m = 1; m <= 3; ++m)
        EXPECT_FALSE(cm.gpio_clock_enabled(m));
}

// MODULEMODE as written; IDLEST 0 only for the enabling mode 2; the optional debounce clock
// bit kept; IDLEST and reserved bits not writable.
TEST(CmPer, ClkctrlReadsBackModuleModeWithItsIdleState)
{
    struct Case {
        uint32_t written, read_back;
        bool enabled;
    };
    // In 0xFFFFFFFE the low two bits give mode 2, bit 18 is kept and IDLEST becomes 0, hence
    // 0x00040002. In 0xFFFFFFFC the mode is 0, so IDLEST reads 3 beside bit 18, hence 0x00070000.
    const Case cases[] = {
        {0x2, 0x00000002, true},
        {0x0, 0x00030000, false},
        {0x1, 0x00030001, false},  // reserved modes do not enable
        {0x3, 0x00030003, false},
        {0x40002, 0x00040002, true},
        {0xFFFFFFFE, 0x00040002, true},
        {0xFFFFFFFC, 0x00070000, false},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps module 1 at its reset value for the checks below.
        CmPer cm;
        write(cm, CmPer::kGpio2ClkCtrl, c.written);
        EXPECT_EQ(read(cm, CmPer::kGpio2ClkCtrl), c.read_back) << "wrote 0x" << std::hex << c.written;
        EXPECT_EQ(cm.gpio_clock_enabled(2), c.enabled);
        EXPECT_FALSE(cm.gpio_clock_enabled(1)) << "each module has its own register";
        EXPECT_EQ(read(cm, CmPer::kGpio1ClkCtrl), 0x00030000u);
    }
}

TEST(CmPer, TheFirmwareIdiomEnablesAClockAndThePollEnds)
{
    CmPer cm;
    write(cm, CmPer::kGpio1ClkCtrl, 2);
    EXPECT_EQ(read(cm, CmPer::kGpio1ClkCtrl) & 0x00030000u, 0u) << "IDLEST functional";
    EXPECT_TRUE(cm.gpio_clock_enabled(1));
    write(cm, CmPer::kGpio1ClkCtrl, 0);
    EXPECT_EQ(read(cm, CmPer::kGpio1ClkCtrl), 0x00030000u) << "disabled again";
}

TEST(CmPer, NarrowWritesToClkctrlReachOnlyTheirBytes)
{
    CmPer cm;
    write(cm, CmPer::kGpio3ClkCtrl, 0x2, 1);
    EXPECT_EQ(read(cm, CmPer::kGpio3ClkCtrl), 0x2u);
    // The upper halfword's 4 lands in bit 18, and the mode written by the byte store must survive
    // it.
    write(cm, CmPer::kGpio3ClkCtrl + 2, 0x0004, 2);
    EXPECT_EQ(read(cm, CmPer::kGpio3ClkCtrl), 0x40002u);
    EXPECT_EQ(read(cm, CmPer::kGpio3ClkCtrl + 2, 2), 0x4u);
}

TEST(CmPer, OtherRegistersAreStorageResetToZero)
{
    CmPer cm;
    for (uint32_t offset : {0x000u, 0x0A8u, 0x0B8u, 0x0E8u, 0x3FCu}) {
        EXPECT_EQ(read(cm, offset), 0u) << "offset 0x" << std::hex << offset;
        // The value is non-zero and differs per offset, so a register sharing storage with an
        // earlier one would fail its reset check.
        write(cm, offset, 0xFFFFFFFF - offset);
        EXPECT_EQ(read(cm, offset), 0xFFFFFFFF - offset) << "offset 0x" << std::hex << offset;
    }
    write(cm, 0x100 + 1, 0xAB, 1);
    EXPECT_EQ(read(cm, 0x100), 0xAB00u);
}

TEST(CmPer, LoadsCostThePrcmLatencyAndCanBeChanged)
{
    CmPer cm;
    uint32_t value = 0;
    EXPECT_EQ(cm.read(CmPer::kGpio1ClkCtrl, 4, value, AccessContext{}).cycles, 88u);
    // Reading offset 0 afterwards shows that the new cost applies to plain storage as well as to
    // CLKCTRL.
    cm.set_load_cycles(27);
    EXPECT_EQ(cm.read(0, 4, value, AccessContext{}).cycles, 27u);
}

}  // namespace
