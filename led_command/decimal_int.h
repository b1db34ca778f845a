/* SPDX-License-Identifier: MIT */
// The "%d" conversion of the command-line values, without sscanf: C libraries disagree on
// out-of-range numbers (the board's saturates, a 64-bit one wraps), and a command must mean
// the same on the board and on a PC.
#pragma once

#include <cstdint>

// Skips leading white space, takes an optional sign and decimal digits and stops at the first
// other character ("12abc" is 12). Stores the number in `value`, saturated to the 32-bit
// range, and returns true; returns false and leaves `value` alone when there is no digit.
bool scan_decimal_int(const char* text, int32_t& value);
