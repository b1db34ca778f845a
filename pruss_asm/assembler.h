/* SPDX-License-Identifier: MIT */
// The PRU assembler: source text in, instruction RAM and data RAM images out.
//
// The dialect is the reference manual's: `add r1, r2.w0, 5`, `lbbo &r2, r1, 0, 4`, `c24`,
// `b0`, `r5.t3`, immediates with an optional `#`, labels `name:`, comments `//` or `;`, and the
// directives .set, .origin, .word, .byte, .data and .text. docs/firmware.md ("The assembler") and
// man/pruss-asm.1 have the whole syntax.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pruss_asm {

constexpr uint32_t kIramWords = 2048;    // 8 KB of instruction RAM per core
constexpr uint32_t kDataRamBytes = 8192; // 8 KB of data RAM per core

struct Diagnostic {
    int line = 0;  // 1-based
    std::string reason;
};

struct Assembly {
    std::vector<uint32_t> text;  // instruction words from IRAM address 0
    std::vector<uint8_t> data;   // data RAM bytes from offset 0 (empty without .data)
    bool has_data = false;       // the source has a .data section
    std::vector<Diagnostic> errors;  // when not empty, text and data are not to be used

    bool ok() const { return errors.empty(); }
};

// Assembles a whole source. Every line with an error gives one diagnostic.
Assembly assemble(const std::string& source);

}  // namespace pruss_asm
