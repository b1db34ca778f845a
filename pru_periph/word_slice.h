/* SPDX-License-Identifier: MIT */
// Byte and half-word accesses to 32-bit registers, taken as slices of the word: the bytes an
// access covers, as a mask over the word, and its value moved into place.
#pragma once

#include <cstdint>

namespace pru_periph {

struct WordSlice {
    uint32_t word;   // offset of the register word
    unsigned shift;  // bit position of the access inside it
    uint32_t mask;   // the bits the access covers

    WordSlice(uint32_t offset, unsigned width)
        : word(offset & ~3u), shift(8 * (offset & 3u)),
          mask((width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift)
    {
    }
    uint32_t place(uint32_t value) const { return value << shift & mask; }
    uint32_t take(uint32_t word_value) const { return (word_value & mask) >> shift; }
    // A plain register after the write: the bytes written replaced, the others kept.
    uint32_t merge(uint32_t old_value, uint32_t value) const { return (old_value & ~mask) | place(value); }
};

}  // namespace pru_periph
