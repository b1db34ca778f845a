// SPDX-License-Identifier: MIT
#include "firmware_image.h"

#include <sys/stat.h>

#include <cstdio>

// Lets a file of exactly 8192 bytes through; when stat fails, the short-circuit keeps the unfilled
// size from being compared.
bool image_fits_pru1(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0 || info.st_size <= kPru1MemoryBytes) return true;
    std::printf("%s is %lld bytes, more than the %lld bytes of PRU1 memory: not loaded\n", path,
                static_cast<long long>(info.st_size), kPru1MemoryBytes);
    std::fflush(stdout);
    return false;
}
