// SPDX-License-Identifier: MIT
// The PRU core emulator on arbitrary images. The input: an options byte (bit 0: PRU1 runs the
// same image too; bit 1: the host library's interrupt set-up), the start address (2 bytes, in
// words), the instruction count N (2 bytes), N instruction words, then the data RAM image; all
// little-endian, each part cut to what the input holds and the memory takes. Both cores run against an in-memory board whose window and
// DDR pool are exact-sized heap buffers, so any access outside them is an AddressSanitizer
// report. The run must come back at its cycle budget, whatever the program does.
#include "memory_board.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kBudget = 2000;
// The cores advance by whole instructions: a burst of 124 bytes or a transfer can carry a
// core's clock past the budget, but not by more than this.
constexpr uint64_t kLongestInstruction = 1024;

[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "pruss-fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const bool both_cores = data[0] & 1;
    const bool standard_intc = data[0] & 2;
    const uint32_t start = (data[1] | uint32_t{data[2]} << 8) % pru_core::kIramWords;
    const size_t words = (data[3] | size_t{data[4]} << 8) % (pru_core::kIramWords + 1);
    const uint8_t* image = data + 5;
    const size_t image_size = size - 5;

    std::vector<uint32_t> text(std::min(words, image_size / 4));
    if (!text.empty())
        std::memcpy(text.data(), image, text.size() * 4);
    const size_t data_offset = text.size() * 4;
    const size_t data_bytes = std::min(image_size - data_offset, size_t{pru_core::kDataRamSize});
    const std::vector<uint8_t> ram(image + data_offset, image + data_offset + data_bytes);

    pru_core::testing::MemoryBoard board;
    if (standard_intc)
        board.standard_intc();
    for (unsigned n = 0; n < (both_cores ? 2u : 1u); ++n) {
        board.load_text(n, text);
        if (!ram.empty())  // the board's helper hands an empty image's null data to memcpy
            board.load_data(n, ram);
        board.start(n, start);
    }
    board.run(kBudget);

    if (board.pruss().clock() != kBudget)
        finding("the board's clock is not at the budget after the run");
    for (unsigned n = 0; n < 2; ++n) {
        const pru_core::Core& core = board.core(n);
        if (core.clock() > kBudget + kLongestInstruction)
            finding("a core ran past the cycle budget");
        if (core.error() && core.error()->message().empty())
            finding("a program error without a message");
    }
    return 0;
}
