/* SPDX-License-Identifier: MIT */
// Firmware images for PRU1, checked before they are handed to the library.
#pragma once

// PRU1's data RAM and its instruction RAM each hold 8 KiB.
constexpr long long kPru1MemoryBytes = 8192;

// False, after naming the file and its size on standard output, when the image is larger than
// PRU1's memory. True otherwise, also when it is missing, unreadable or empty (said on standard
// error): the library's load then fails as before.
bool image_fits_pru1(const char* path);
