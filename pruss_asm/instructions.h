/* SPDX-License-Identifier: MIT */
// The instruction set: each mnemonic's operands checked and encoded into words.
#pragma once

#include "operand.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pruss_asm {

bool is_mnemonic(const std::string& mnemonic);  // lower case

// Words the instruction takes, known before labels are: `mov` of a 32-bit value takes two,
// and `mov` of a value that is not known yet (a label further down) is counted as one.
unsigned instruction_size(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                          const SymbolLookup& known);

// Appends the instruction's words; throws LineError naming the operand at fault.
void encode_instruction(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                        const SymbolLookup& lookup, std::vector<uint32_t>& out);

}  // namespace pruss_asm
