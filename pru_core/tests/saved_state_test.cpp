// SPDX-License-Identifier: MIT
// Reading a saved state back: a flag whose byte is neither 0 nor 1 (a damaged or hand-made
// file), alone or inside a structure, is refused, never loaded as a bool.
#include "saved_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SavedState, FlagsReadBackAndABadFlagByteIsRefused)
{
    for (const uint8_t byte : {0, 1, 2, 0x60, 0xFF}) {
        pru_core::StateWriter out;
        out.put(byte);
        pru_core::StateReader in(out.data().data(), out.data().size());
        if (byte <= 1) {
            EXPECT_EQ(in.get<bool>(), byte == 1);
            EXPECT_TRUE(in.at_end());
        } else {
            EXPECT_THROW(in.get<bool>(), pru_core::StateError) << int(byte);
        }
    }
    pru_core::StateReader empty(nullptr, 0);
    EXPECT_THROW(empty.get<bool>(), pru_core::StateError);
}

// A structure read as its bytes: its flags are looked at as bytes before any is loaded.
TEST(SavedState, FlagsInsideAStructureAreChecked)
{
    struct Flags {
        bool first = false;
        bool second = false;
    } flags;
    EXPECT_NO_THROW(pru_core::StateReader::check_flags({&flags.first, &flags.second}));
    const uint8_t two = 2;
    std::memcpy(&flags.second, &two, 1);
    EXPECT_THROW(pru_core::StateReader::check_flags({&flags.first, &flags.second}), pru_core::StateError);
}

}  // namespace
