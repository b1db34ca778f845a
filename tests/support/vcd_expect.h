/* SPDX-License-Identifier: MIT */
// Expectations on a read-back dump that several pin tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vcd_reader.h"

namespace pruss_test {

// The wire pulsed once, following a pulse from `rise` to `fall` within `lag` cycles (firmware
// copying an input to an output).
inline void expect_pulse_following(const VcdDump& vcd, const std::string& wire, uint64_t rise, uint64_t fall,
                                   uint64_t lag)
{
    SCOPED_TRACE(wire);
    const std::vector<uint64_t> rises = vcd.edges(wire, true), falls = vcd.edges(wire, false);
    ASSERT_EQ(rises.size(), 1u);
    ASSERT_EQ(falls.size(), 1u);
    EXPECT_GE(rises[0], rise);
    EXPECT_LE(rises[0], rise + lag);
    EXPECT_GE(falls[0], fall);
    EXPECT_LE(falls[0], fall + lag);
}

}  // namespace pruss_test
