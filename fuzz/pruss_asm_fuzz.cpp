// SPDX-License-Identifier: MIT
// The assembler on arbitrary source text: it must diagnose or assemble every input without a
// crash, and what it assembles must fit the memories it is for.
#include "assembler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "pruss-fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string source(reinterpret_cast<const char*>(data), size);
    const pruss_asm::Assembly assembly = pruss_asm::assemble(source);
    if (assembly.ok()) {
        if (assembly.text.size() > pruss_asm::kIramWords)
            finding("more instruction words than the instruction RAM holds");
        if (assembly.data.size() > pruss_asm::kDataRamBytes)
            finding("more data than the data RAM holds");
        if (!assembly.has_data && !assembly.data.empty())
            finding("data without a .data section");
        return 0;
    }
    size_t lines = 1;
    for (char c : source)
        lines += c == '\n';
    for (const pruss_asm::Diagnostic& error : assembly.errors) {
        // Line 0 is the whole source (no instructions at all).
        if (error.line < 0 || static_cast<size_t>(error.line) > lines)
            finding("a diagnostic for a line the source does not have");
        if (error.reason.empty())
            finding("a diagnostic without a reason");
    }
    return 0;
}
