// SPDX-License-Identifier: MIT
#include "decimal_int.h"

#include <limits>

namespace {

// The C locale's white space, whatever locale the process runs in.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool scan_decimal_int(const char* text, int32_t& value) {
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    if (!is_digit(*text)) return false;

    // Accumulate the magnitude but stop growing it one past the largest int32_t, so no
    // number of digits overflows; the clamp below then saturates.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; is_digit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > kLimit) magnitude = kLimit;
    }
    const int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    else
        value = static_cast<int32_t>(signed_value);
    return true;
}
