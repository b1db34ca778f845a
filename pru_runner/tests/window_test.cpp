// SPDX-License-Identifier: MIT
// Formatting of the dump and of a monitoring pass, byte for byte against printf.
#include "window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The stream must be closed before the buffer is read, because closing flushes it and settles both
// the pointer and the size. The buffer comes from malloc and belongs to the caller, hence the
// free.
std::string printed(void (*print)(std::FILE*, const std::vector<uint32_t>&),
                    const std::vector<uint32_t>& words) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    print(out, words);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Words not listed stay zero. The indexing is unchecked, so an index must be below kWindowWords.
std::vector<uint32_t> window_with(std::initializer_list<std::pair<size_t, uint32_t>> words) {
    std::vector<uint32_t> window(kWindowWords, 0);
    for (const auto& [index, value] : words) window[index] = value;
    return window;
}

TEST(DumpFormat, EveryWordAsPrintfWould) {
    const std::vector<uint32_t> words = {0x0, 0x1, 0xBEBEBEBE, 0xFFFFFFFF, 0x0000ABCD, 0x80000000,
                                         0x0F0F0F0F, 0x12345678, 0x9ABCDEF0};
    std::string expected;
    for (uint32_t word : words) {
        // A line is 11 characters plus the terminator, which fits in 16.
        char line[16];
        std::snprintf(line, sizeof line, "0x%08x\n", word);
        expected += line;
    }
    EXPECT_EQ(format_dump_words(words), expected);
}

TEST(DumpFormat, HeaderWordsAndClosingEmptyLine) {
    const std::string text = printed(print_dump, window_with({{0, 0xDEADBEEF}, {9191, 7}}));
    const std::string header = "RAM Memory contents\n\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    // The header has 21 characters and each word takes 11, so the total is 21 + 9192 * 11 + 1 =
    // 101134. The final 1 is the newline of the closing empty line.
    EXPECT_EQ(text.size(), header.size() + kWindowWords * 11 + 1);
    EXPECT_EQ(text.substr(header.size(), 11), "0xdeadbeef\n");
    // Twelve characters cover the last word's line and the empty line after it.
    EXPECT_EQ(text.substr(text.size() - 12), "0x00000007\n\n");
}

struct PassCase {
    const char* name;
    std::vector<uint32_t> window;
    std::string expected;
};

void PrintTo(const PassCase& pass, std::ostream* out) { *out << pass.name; }

class MonitoringPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(MonitoringPass, PrintsExactMarkersThenEmptyLine) {
    EXPECT_EQ(printed(print_markers, GetParam().window), GetParam().expected);
}

// The first and last words are given in reverse to show that output follows the index. The near
// misses differ from the marker in a few bits or in one byte, so a comparison of part of the word
// would fail here. Words 1840 to 1843 get no exemption from the scan.
INSTANTIATE_TEST_SUITE_P(
    Windows, MonitoringPass,
    ::testing::Values(
        PassCase{"NoMarker", window_with({}), "\n"},
        PassCase{"FirstAndLastWord", window_with({{9191, kTraceMarker}, {0, kTraceMarker}}),
                 "0xbebebebe (0)\n0xbebebebe (9191)\n\n"},
        PassCase{"NearMissesIgnored",
                 window_with({{1, 0xBEBEBEBF}, {2, 0x00BEBEBE}, {3, 0x3EBEBEBE}, {4, 0xBEBEBEBD}}),
                 "\n"},
        PassCase{"LedBlockWordsScannedToo", window_with({{1840, kTraceMarker}, {1843, kTraceMarker}}),
                 "0xbebebebe (1840)\n0xbebebebe (1843)\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
