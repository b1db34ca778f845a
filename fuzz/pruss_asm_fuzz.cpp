// SPDX-License-Identifier: MIT
// The assembler on arbitrary source text, preprocessor included: it must diagnose or assemble
// every input without a crash or a hang, and what it assembles must fit the memories it is for.
// The input is up to three files separated by NUL bytes: the source, then "a.hp" and "b.hp",
// which it (and they) may include; the first byte picks the core version and a -D.
#include "assembler.h"
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using pruss_fuzz::finding;

size_t line_count(const std::string& text)
{
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::map<std::string, std::string> files;
    const char* const names[] = {"main.p", "a.hp", "b.hp"};
    size_t start = 0;
    for (const char* name : names) {
        const size_t end = std::min(input.find('\0', start), input.size());
        files[name] = input.substr(std::min(start, input.size()), end - std::min(start, input.size()));
        start = end + 1;
    }

    pruss_asm::Options options;
    options.file = "main.p";
    options.core_version = setup & 3;
    if (setup & 4) options.defines.push_back({"FLAG", "1"});
    if (setup & 8) options.include_dirs.push_back(".");
    // -I . finds "./b.hp": one file by two names.
    const auto file_of = [&files](const std::string& path) {
        return files.find(path.rfind("./", 0) == 0 ? path.substr(2) : path);
    };
    options.read = [&files, &file_of](const std::string& path, std::string& error) -> std::optional<std::string> {
        const auto found = file_of(path);
        if (found == files.end()) {
            error = "No such file or directory";
            return std::nullopt;
        }
        return found->second;
    };
    const pruss_asm::Assembly assembly = pruss_asm::assemble(files["main.p"], options);

    for (const auto* list : {&assembly.errors, &assembly.warnings})
        for (const pruss_asm::Diagnostic& d : *list) {
            if (d.reason.empty()) finding("a diagnostic without a reason");
            const auto file = file_of(d.where.file);
            if (file == files.end()) finding("a diagnostic for a file that is not there");
            if (d.where.line < 0 || static_cast<size_t>(d.where.line) > line_count(file->second))
                finding("a diagnostic for a line the file does not have");
        }
    if (!assembly.ok()) {
        if (!assembly.text.empty() || !assembly.listing.empty()) finding("an image from a failed assembly");
        return 0;
    }
    if (assembly.text.size() > pruss_asm::kIramWords) finding("more instruction words than the instruction RAM holds");
    if (assembly.data.size() > pruss_asm::kDataRamBytes) finding("more data than the data RAM holds");
    if (!assembly.has_data && !assembly.data.empty()) finding("data without a .data section");
    if (assembly.entry >= assembly.text.size()) finding("an entry point outside the image");
    for (const pruss_asm::ListingRecord& record : assembly.listing) {
        if (record.address > assembly.text.size()) finding("a listing record beyond the image");
        if (record.label.empty() && assembly.text[record.address] != record.word)
            finding("a listing word that is not the image's");
    }
    return 0;
}
