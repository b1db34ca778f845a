// SPDX-License-Identifier: MIT
#include "window.h"

void clear_window(volatile uint32_t* base) {
    for (size_t i = 0; i < kWindowWords; ++i) base[i] = 0;
}

void copy_window(const volatile uint32_t* base, std::vector<uint32_t>& words) {
    words.resize(kWindowWords);
    for (size_t i = 0; i < kWindowWords; ++i) words[i] = base[i];
}

std::string format_dump_words(const std::vector<uint32_t>& words) {
    static constexpr char kDigits[] = "0123456789abcdef";
    static constexpr size_t kLineLength = sizeof "0x12345678\n" - 1;

    std::string text(words.size() * kLineLength, '\0');
    char* line = text.data();
    for (uint32_t word : words) {
        line[0] = '0';
        line[1] = 'x';
        for (int nibble = 0; nibble < 8; ++nibble)
            line[2 + nibble] = kDigits[(word >> (28 - 4 * nibble)) & 0xF];
        line[10] = '\n';
        line += kLineLength;
    }
    return text;
}

void print_dump(std::FILE* out, const std::vector<uint32_t>& words) {
    // 9192 lines: one write of the whole block rather than a printf per line.
    const std::string text = format_dump_words(words);
    std::fputs("RAM Memory contents\n\n", out);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void print_markers(std::FILE* out, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == kTraceMarker) std::fprintf(out, "0x%08x (%i)\n", words[i], static_cast<int>(i));
    std::fputc('\n', out);
    // A pipe is fully buffered: without this, `pru-runner | tee log` would show passes late.
    std::fflush(out);
}
