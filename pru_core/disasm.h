/* SPDX-License-Identifier: MIT */
// Disassembly in the assembler's dialect (lowercase, `&` on register-file addresses,
// branch targets as labels), so that a listing assembles back to the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "isa.h"

namespace pru_core {

// The word address a branch, jump or loop at `pc` goes to, when it names one statically.
std::optional<uint32_t> static_target(const Decoded& insn, uint32_t pc);

// "L0012": the label the disassembler gives word address 0x12.
std::string label(uint32_t word_address);

// One instruction at word address `pc`, targets written as labels; an illegal word gives
// ".word 0x..." (use decode(word).why for the reason).
std::string disassemble(uint32_t word, uint32_t pc);

// A listing of a text image whose first word sits at word address `origin`: one line per
// word, labels where branches land, ".word" for words that are not instructions (or that
// an assembler would not write back the same, or that branch outside the image), and the
// address and word as a trailing comment. Valid assembler input.
std::string listing(const std::vector<uint32_t>& words, uint32_t origin = 0);

}  // namespace pru_core
