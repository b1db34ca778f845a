// SPDX-License-Identifier: MIT
// The control module on its own: storage across its whole range, narrow accesses, costs.
#include "control_module.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using pru_core::AccessContext;
using pru_periph::ControlModule;

TEST(ControlModule, PadRegistersReadBackWhatWasWrittenFromAResetOfZero)
{
    ControlModule control;
    const AccessContext at{};
    // The first word, a pad configuration (conf_gpmc_ad0 at 0x800) and the last word.
    for (uint32_t offset : {0x000u, 0x800u, 0x1FFCu}) {
        uint32_t value = 0xDEADBEEF;
        ASSERT_TRUE(control.read(offset, 4, value, at).ok());
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(control.write(offset, 4, 0x27 + offset, at).cycles, 1u);
        control.read(offset, 4, value, at);
        EXPECT_EQ(value, 0x27 + offset) << "offset 0x" << std::hex << offset;
    }
}

TEST(ControlModule, NarrowAccessesTouchOnlyTheirBytes)
{
    ControlModule control;
    const AccessContext at{};
    control.write(0x844, 4, 0x11223344, at);
    control.write(0x845, 1, 0xAA, at);
    control.write(0x846, 2, 0xBBCC, at);
    uint32_t value = 0;
    control.read(0x844, 4, value, at);
    EXPECT_EQ(value, 0xBBCCAA44u);
    control.read(0x846, 1, value, at);
    EXPECT_EQ(value, 0xCCu);
}

TEST(ControlModule, LoadsCostTheWakeupInterconnectsLatencyAndCanBeChanged)
{
    ControlModule control;
    uint32_t value = 0;
    EXPECT_EQ(control.read(0x800, 4, value, AccessContext{}).cycles, 38u);
    control.set_load_cycles(60);
    EXPECT_EQ(control.read(0x800, 4, value, AccessContext{}).cycles, 60u);
}

}  // namespace
