// SPDX-License-Identifier: MIT
// The PRU core emulator on arbitrary images (the input as core_image.h reads it). Both cores
// run against an in-memory board whose window and DDR pool are exact-sized heap buffers, so any
// access outside them is an AddressSanitizer report. The run must come back at its cycle
// budget, whatever the program does.
#include "core_image.h"
#include "fuzz_support.h"

#include <cstdint>

namespace {

constexpr uint64_t kBudget = 2000;
// The cores advance by whole instructions: a burst of 124 bytes or a transfer can carry a
// core's clock past the budget, but not by more than this.
constexpr uint64_t kLongestInstruction = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using pruss_fuzz::finding;
    const auto image = pruss_fuzz::parse_core_image(data, size);
    if (!image)
        return 0;
    pru_core::testing::MemoryBoard board;
    pruss_fuzz::load_core_image(board, *image);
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
