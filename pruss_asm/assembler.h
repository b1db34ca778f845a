/* SPDX-License-Identifier: MIT */
// The PRU assembler: source text in, instruction RAM and data RAM images out.
//
// The dialect is the classic PRU assembler's (PASM): its built-in preprocessor (#define,
// #include, #ifdef, ...), its dot commands (.origin, .entrypoint, .setcallreg, .macro, .struct,
// .assign, .enter/.leave/.using) and operand forms, for core versions V0..V3; plus our own
// .set, .word, .byte, .data and .text. docs/firmware.md ("The assembler") and man/pruss-asm.1
// have the whole syntax.
#pragma once

#include "preprocessor.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pruss_asm {

constexpr uint32_t kIramWords = 2048;    // 8 KB of instruction RAM per core
constexpr uint32_t kDataRamBytes = 8192; // 8 KB of data RAM per core

struct Options {
    std::string file = "source";  // the name in messages and listings; quoted includes look beside it
    std::vector<std::string> include_dirs;                      // -I
    std::vector<std::pair<std::string, std::string>> defines;  // -D
    unsigned core_version = 3;                                  // -V0..-V3
    FileReader read = disk_reader();                            // for #include
};

// One record of the listing (docs/firmware.md, "The listing file"): a label when `label` is
// set, otherwise a word and the source line that made it.
struct ListingRecord {
    uint32_t address = 0;
    std::string label;
    uint32_t word = 0;
    Location where;
    std::string text;
};

struct Assembly {
    std::vector<uint32_t> text;  // instruction words from IRAM address 0
    std::vector<uint8_t> data;   // data RAM bytes from offset 0 (empty without .data)
    bool has_data = false;       // the source has a .data section
    uint32_t entry = 0;          // .entrypoint, or the first instruction
    std::vector<ListingRecord> listing;
    std::vector<std::string> included;  // the files #include read, as opened
    std::vector<Diagnostic> errors;    // when not empty, nothing else is to be used
    std::vector<Diagnostic> warnings;

    bool ok() const { return errors.empty(); }
};

// Assembles `source`, the contents of options.file. Every line with an error gives one
// diagnostic (the preprocessor stops at its first).
Assembly assemble(const std::string& source, const Options& options = {});

// The listing as text, the image as a C header holding `const unsigned int NAME[]`, and as
// the classic image text (one word a line in hexadecimal).
std::string listing_text(const Assembly& assembly);
std::string c_array_text(const std::vector<uint32_t>& words, const std::string& name);
std::string image_text(const std::vector<uint32_t>& words);

}  // namespace pruss_asm
