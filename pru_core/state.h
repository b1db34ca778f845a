/* SPDX-License-Identifier: MIT */
// Programmer-visible state of one PRU core.
#pragma once

#include <cstdint>
#include <cstring>

#include "isa.h"

namespace pru_core {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the register file is read as little-endian words in place");

// R0..R31 as the 128-byte little-endian array that bursts and transfers walk. Four spare
// bytes let a field at the top of R31 be read as one 32-bit load.
struct RegisterFile {
    alignas(4) uint8_t bytes[128 + 4] = {};

    uint32_t reg(unsigned n) const
    {
        uint32_t value;
        std::memcpy(&value, bytes + 4 * n, 4);
        return value;
    }
    void set_reg(unsigned n, uint32_t value) { std::memcpy(bytes + 4 * n, &value, 4); }

    // A field read is shifted down and zero-extended.
    uint32_t field(unsigned n, uint8_t sel) const
    {
        const unsigned width = field_width(sel);
        const uint32_t value = reg(n) >> (8 * field_byte(sel));
        return width == 32 ? value : value & ((1u << width) - 1);
    }
    // A field write is truncated to the field; the other bits stay.
    void set_field(unsigned n, uint8_t sel, uint32_t value)
    {
        const unsigned width = field_width(sel);
        const unsigned shift = 8 * field_byte(sel);
        const uint32_t mask = (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1) << shift;
        set_reg(n, (reg(n) & ~mask) | ((value << shift) & mask));
    }
};

// The hardware loop: one context; a new LOOP replaces it.
struct LoopContext {
    bool active = false;
    uint32_t top = 0;    // first body instruction
    uint32_t end = 0;    // first instruction after the body
    uint32_t count = 0;  // iterations left, including the current one
};

// Multiplier/accumulator, transfer device 0.
struct MacState {
    bool accumulate = false;   // MAC_CTRL_STATUS bit 0
    bool carry = false;        // bit 1: the accumulator overflowed
    uint64_t accumulator = 0;
};

// Constant table: 24 fixed entries, 8 from CTBIR0/1 and CTPPR0/1.
struct ConstantTable {
    uint32_t entry[32] = {};

    ConstantTable();
    // From the four registers at control-block offsets 0x20..0x2C.
    void program(uint32_t ctbir0, uint32_t ctbir1, uint32_t ctppr0, uint32_t ctppr1);
};

}  // namespace pru_core
