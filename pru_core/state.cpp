// SPDX-License-Identifier: MIT
#include "state.h"

namespace pru_core {

ConstantTable::ConstantTable()
{
    static const uint32_t fixed[24] = {
        0x00020000, 0x48040000, 0x4802A000, 0x00030000, 0x00026000, 0x48060000,
        0x48030000, 0x00028000, 0x46000000, 0x4A100000, 0x48318000, 0x48022000,
        0x48024000, 0x48310000, 0x481CC000, 0x481D0000, 0x481A0000, 0x4819C000,
        0x48300000, 0x48302000, 0x48304000, 0x00032400, 0x480C8000, 0x480CA000,
    };
    for (unsigned n = 0; n < 24; ++n)
        entry[n] = fixed[n];
    // With all four registers zero, entries 24..31 get their bare bases, such as 0x2000 for entry
    // 25 and 0x80000000 for entry 31; without this call they would stay zero.
    program(0, 0, 0, 0);
}

void ConstantTable::program(uint32_t ctbir0, uint32_t ctbir1, uint32_t ctppr0, uint32_t ctppr1)
{
    // Only the low four bits of a block index reach the address.
    entry[24] = (ctbir0 & 0xF) << 8;
    // The upper half of a CTBIR feeds the odd entry: ctbir0 = 0x00030001 makes entry 24 0x100 and
    // entry 25 0x2300.
    entry[25] = 0x2000 | ((ctbir0 >> 16) & 0xF) << 8;
    entry[26] = 0x2E000 | (ctbir1 & 0xF) << 8;
    entry[27] = 0x32000 | ((ctbir1 >> 16) & 0xF) << 8;
    entry[28] = (ctppr0 & 0xFFFF) << 8;
    entry[29] = 0x49000000 | (ctppr0 >> 16) << 8;
    entry[30] = 0x40000000 | (ctppr1 & 0xFFFF) << 8;
    entry[31] = 0x80000000 | (ctppr1 >> 16) << 8;
}

}  // namespace pru_core
