/* SPDX-License-Identifier: MIT */
// The instruction set: each mnemonic's operands checked, then encoded through pru_core's one
// table of encodings (a Decoded built here, pru_core::encode makes the word).
#pragma once

#include "operand.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pruss_asm {

// What the words are for: the core version (-V0..-V3: what is refused, what ZERO and SLP
// become) and the field CALL writes and RET jumps through (.setcallreg).
struct Target {
    unsigned version = 3;
    Field call_register{30, 0, 16, "r30.w0"};
};

bool is_mnemonic(const std::string& mnemonic);  // lower case

// Words the instruction takes, known before labels are: `mov` of a 32-bit value takes two,
// and `mov` of a value that is not known yet (a label further down) is counted as one.
unsigned instruction_size(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                          const SymbolLookup& known, const Target& target);

// Appends the instruction's words; throws LineError naming the operand at fault. Warnings
// (the word is made, but the source may not mean it) go to `warnings`.
void encode_instruction(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                        const SymbolLookup& lookup, const Target& target, std::vector<uint32_t>& out,
                        std::vector<std::string>& warnings);

}  // namespace pruss_asm
