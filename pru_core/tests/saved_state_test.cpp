// SPDX-License-Identifier: MIT
// Reading a saved state back: a flag whose byte is neither 0 nor 1 (a damaged or hand-made
// file), alone or inside a structure, is refused, never loaded as a bool; what a board saved
// itself is taken back.
#include "saved_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "program.h"
#include "testing/memory_board.h"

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

// A LOOP in the last word of the instruction RAM starts a loop whose body begins past its end:
// the core faults at that fetch, and the state it leaves is a board's own, taken back whole.
TEST(SavedState, ALoopInTheLastIramWordIsTakenBack)
{
    using pru_core::testing::MemoryBoard;
    std::vector<uint32_t> text(pru_core::kIramWords, pru_core::program::kNop);
    text.back() = pru_core::program::loop(1, pru_core::program::imm(3));
    MemoryBoard saved;
    saved.load_text(0, text);
    saved.start(0);
    saved.run(3 * pru_core::kIramWords);
    ASSERT_FALSE(saved.core(0).enabled());
    pru_core::StateWriter out;
    saved.pruss().save(out);

    MemoryBoard restored;
    restored.load_text(0, text);
    pru_core::StateReader in(out.data().data(), out.data().size());
    EXPECT_NO_THROW(restored.pruss().restore(in));
    EXPECT_EQ(restored.core(0).pc(), saved.core(0).pc());
    EXPECT_EQ(restored.core(0).clock(), saved.core(0).clock());
}

}  // namespace
