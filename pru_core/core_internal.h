/* SPDX-License-Identifier: MIT */
// What the executor's files share: the kinds and flags of predecoded instructions, and
// access to the register file's bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "isa.h"

namespace pru_core {

namespace {

enum Kind : uint8_t {
    // 0..15: the format-1 sub-ops, in order
    kLdi = 16, kLmbd, kJmp, kJmpReg, kJal, kJalReg, kHalt, kSlp, kXfr, kLoop,
    kQbgt, kQbge, kQblt, kQble, kQbeq, kQbne, kQba, kQbbs, kQbbc, kLoad, kStore, kMvi,
    kIllegal, kBadTarget, kBadBranch, kOutside,
};

// Work around the plain path: before (R31 status, multiplier operands) and after
// (pin observer, event output) the instruction.
// kLoopEnd marks the instruction at the active loop's end label, where arriving ends an
// iteration; it moves with the loop, so the executor checks nothing else per instruction.
enum Flag : uint8_t { kReadsR31 = 1, kWritesMacOperand = 2, kWritesR30 = 4, kWritesR31 = 8, kLoopEnd = 16 };
// An event strobe waits for the other core (run()'s sync_until), so R31 writes check before too.
constexpr uint8_t kBefore = kReadsR31 | kWritesMacOperand | kLoopEnd | kWritesR31, kAfter = kWritesR30 | kWritesR31;

constexpr unsigned kR28Byte = 112, kR30Byte = 120, kR31Byte = 124, kRegisterBytes = 128;

inline uint32_t load32(const uint8_t* r, unsigned offset)
{
    uint32_t value;
    std::memcpy(&value, r + offset, 4);
    return value;
}

inline void store32(uint8_t* r, unsigned offset, uint32_t value)
{
    std::memcpy(r + offset, &value, 4);
}

// Fields are read and written through their whole, aligned register, so that a store
// and the next instruction's load of the same register always forward.
inline void write_field(uint8_t* r, unsigned offset, unsigned shift, uint32_t mask, uint32_t value)
{
    store32(r, offset, (load32(r, offset) & ~mask) | ((value << shift) & mask));
}

inline uint32_t mask_of(uint8_t sel)
{
    const unsigned width = field_width(sel);
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}


inline uint8_t destination_flags(unsigned first, unsigned end)
{
    uint8_t flags = 0;
    if (first < kR30Byte + 4 && end > kR30Byte)
        flags |= kWritesR30;
    if (first <= kR31Byte && end > kR31Byte)  // a field without R31.b0 raises nothing
        flags |= kWritesR31;
    if (first < kR30Byte && end > kR28Byte)
        flags |= kWritesMacOperand;
    return flags;
}

inline bool overlaps(unsigned first, unsigned end, unsigned lo, unsigned hi)
{
    return first < hi && end > lo;
}

}  // namespace

}  // namespace pru_core
