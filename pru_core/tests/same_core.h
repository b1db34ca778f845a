/* SPDX-License-Identifier: MIT */
// The check that two runs of one program left a core in the same state: clock, PC, retired
// count, carry, state, error and registers.
#pragma once

#include <gtest/gtest.h>

#include "core.h"

namespace pru_core {

inline void expect_same_core(const Core& a, const Core& b)
{
    EXPECT_EQ(a.clock(), b.clock());
    EXPECT_EQ(a.pc(), b.pc());
    EXPECT_EQ(a.retired(), b.retired());
    EXPECT_EQ(a.carry(), b.carry());
    EXPECT_EQ(static_cast<int>(a.state()), static_cast<int>(b.state()));
    EXPECT_EQ(a.error() ? a.error()->message() : "", b.error() ? b.error()->message() : "");
    for (unsigned n = 0; n < 32; ++n)
        EXPECT_EQ(a.registers().reg(n), b.registers().reg(n)) << "r" << n;
}

}  // namespace pru_core
