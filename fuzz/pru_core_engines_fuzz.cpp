// SPDX-License-Identifier: MIT
// Both engines on the same arbitrary image (the input as core_image.h reads it). One board
// interprets, the other compiles every block at its first entry; after each of two runs the
// cores' registers, carry, PC, clocks, retired counts, states and errors, and the whole window,
// must be the same.
#include "core_image.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstring>

namespace {

using pruss_fuzz::finding;

void compare(pru_core::testing::MemoryBoard& a, pru_core::testing::MemoryBoard& b)
{
    for (unsigned n = 0; n < 2; ++n) {
        const pru_core::Core& x = a.core(n);
        const pru_core::Core& y = b.core(n);
        if (x.clock() != y.clock() || x.pc() != y.pc() || x.retired() != y.retired() || x.carry() != y.carry() ||
            x.state() != y.state())
            finding("the engines disagree on a core's clock, PC, retired count, carry or state");
        if (std::memcmp(x.registers().bytes, y.registers().bytes, sizeof x.registers().bytes) != 0)
            finding("the engines disagree on the registers");
        if ((x.error() ? x.error()->message() : "") != (y.error() ? y.error()->message() : ""))
            finding("the engines disagree on a program error");
    }
    if (a.read_bytes(0, a.kWindowSize) != b.read_bytes(0, b.kWindowSize))
        finding("the engines disagree on the window");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto image = pruss_fuzz::parse_core_image(data, size);
    if (!image)
        return 0;
    pru_core::testing::MemoryBoard boards[2];
    boards[0].pruss().set_engine(pru_core::Engine::interpreter);
    boards[1].pruss().set_engine(pru_core::Engine::jit);
    for (pru_core::testing::MemoryBoard& board : boards) {
        board.core(0).set_jit_threshold(0);
        board.core(1).set_jit_threshold(0);
        pruss_fuzz::load_core_image(board, *image);
    }
    for (uint64_t chunk : {701u, 1300u}) {
        for (pru_core::testing::MemoryBoard& board : boards)
            board.run(chunk);
        compare(boards[0], boards[1]);
    }
    return 0;
}
