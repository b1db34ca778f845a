/* SPDX-License-Identifier: MIT */
// Narrow accesses to 32-bit registers: a 1- or 2-byte access touches only its byte lanes of
// the register, as the interconnect's byte enables do.
#pragma once

#include <cstdint>

namespace pru_periph {

// The register's offset, the lanes an access at `offset` of `width` bytes covers, and the
// access's value moved to (or from) those lanes.
inline uint32_t register_of(uint32_t offset) { return offset & ~3u; }
inline unsigned lane_shift(uint32_t offset) { return 8 * (offset & 3u); }
inline uint32_t lane_mask(uint32_t offset, unsigned width)
{
    const uint32_t bits = width >= 4 ? ~0u : (1u << (8 * width)) - 1;
    return bits << lane_shift(offset);
}
inline uint32_t to_lanes(uint32_t offset, unsigned width, uint32_t value)
{
    return (value << lane_shift(offset)) & lane_mask(offset, width);
}
inline uint32_t from_lanes(uint32_t offset, unsigned width, uint32_t word)
{
    return (word & lane_mask(offset, width)) >> lane_shift(offset);
}

}  // namespace pru_periph
