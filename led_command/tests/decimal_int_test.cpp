// SPDX-License-Identifier: MIT
#include "decimal_int.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

// Runs scan_decimal_int over a table of texts and checks both the returned flag and the number
// left behind. The number starts at 33 for each case, so a text without digits must leave 33 in
// place. Where the number fits an int, the same text also goes through sscanf, which checks the
// expected columns against the C library as well.
constexpr int32_t kUntouched = 33;

struct ScanCase {
    const char* text;
    bool scanned;
    int32_t value;     // kUntouched when nothing is scanned
    bool in_range;     // sscanf's "%d" is defined for it, so it must agree
};

std::ostream& operator<<(std::ostream& os, const ScanCase& c) {
    return os << '"' << c.text << '"';
}

class ScanDecimalInt : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanDecimalInt, ConvertsLikePercentD) {
    const ScanCase& c = GetParam();
    int32_t value = kUntouched;
    EXPECT_EQ(scan_decimal_int(c.text, value), c.scanned);
    EXPECT_EQ(value, c.value);

    if (c.in_range) {
        int reference = kUntouched;
        // sscanf returns EOF for blank text and 0 for text such as "abc"; comparing with 1 turns
        // both into "nothing scanned".
        EXPECT_EQ(std::sscanf(c.text, "%d", &reference) == 1, c.scanned);
        EXPECT_EQ(reference, c.value);
    }
}

// The lowest value is written -2147483647 - 1 because 2147483648 on its own does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanDecimalInt,
    ::testing::Values(
        ScanCase{"255", true, 255, true},
        ScanCase{"0", true, 0, true},
        ScanCase{"007", true, 7, true},
        ScanCase{"+12", true, 12, true},
        ScanCase{"-1", true, -1, true},
        ScanCase{" \t\n\v\f\r42", true, 42, true},
        ScanCase{"12abc", true, 12, true},
        ScanCase{"0x10", true, 0, true},
        ScanCase{"3.9", true, 3, true},
        ScanCase{"5 6", true, 5, true},
        ScanCase{"", false, kUntouched, true},
        ScanCase{"   ", false, kUntouched, true},
        ScanCase{"abc", false, kUntouched, true},
        ScanCase{"x12", false, kUntouched, true},
        ScanCase{"-", false, kUntouched, true},
        ScanCase{"+-1", false, kUntouched, true},
        ScanCase{"- 5", false, kUntouched, true},
        ScanCase{"2147483647", true, 2147483647, true},
        ScanCase{"-2147483648", true, -2147483647 - 1, true},
        ScanCase{"2147483648", true, 2147483647, false},
        ScanCase{"-2147483649", true, -2147483647 - 1, false},
        ScanCase{"-99999999999", true, -2147483647 - 1, false},
        ScanCase{"4294967296", true, 2147483647, false},
        ScanCase{"000000000000000000000000000000001", true, 1, true},
        ScanCase{"123456789012345678901234567890", true, 2147483647, false}),
    [](const ::testing::TestParamInfo<ScanCase>& info) {
        // Test names cannot hold the blanks and signs of the texts, so the position from 0 names
        // the case: case0 is "255".
        return "case" + std::to_string(info.index);
    });

}  // namespace
