// SPDX-License-Identifier: MIT
// Both engines on the same arbitrary image: the input as the pru_core target takes it (an
// options byte, the start word, the word count, the words, then the data RAM image). One board
// interprets, the other compiles every block at its first entry; after each of two runs the
// cores' registers, carry, PC, clocks, retired counts, states and errors, and the whole window,
// must be the same.
#include "memory_board.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "pruss-fuzz: %s\n", what);
    std::abort();
}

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

    pru_core::testing::MemoryBoard boards[2];
    boards[0].pruss().set_engine(pru_core::Engine::interpreter);
    boards[1].pruss().set_engine(pru_core::Engine::jit);
    for (pru_core::testing::MemoryBoard& board : boards) {
        board.core(0).set_jit_threshold(0);
        board.core(1).set_jit_threshold(0);
        if (standard_intc)
            board.standard_intc();
        for (unsigned n = 0; n < (both_cores ? 2u : 1u); ++n) {
            board.load_text(n, text);
            if (!ram.empty())
                board.load_data(n, ram);
            board.start(n, start);
        }
    }
    for (uint64_t chunk : {701u, 1300u}) {
        for (pru_core::testing::MemoryBoard& board : boards)
            board.run(chunk);
        compare(boards[0], boards[1]);
    }
    return 0;
}
