/* SPDX-License-Identifier: MIT */
// Sources and the words they assemble to, shared by the encoding and round-trip tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace pruss_asm_test {

struct EncodingCase {
    std::string source;
    std::vector<uint32_t> words;
};

inline void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.source; }

const std::vector<EncodingCase>& reference_encodings();
const std::vector<EncodingCase>& instruction_forms();

}  // namespace pruss_asm_test
