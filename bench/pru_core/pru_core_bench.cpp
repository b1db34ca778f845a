// SPDX-License-Identifier: MIT
// Instructions per second of one PRU core at full speed, on a mixed loop: ALU forms on
// whole registers and fields, taken and untaken branches, LBBO/SBBO to data RAM.
// Prints the figure; the goal is at least 400 million per second (twice a real PRU).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "isa.h"
#include "testing/memory_board.h"
#include "../../pru_core/tests/program.h"

using namespace pru_core;
using namespace pru_core::program;

int main(int argc, char** argv)
{
    const uint64_t cycles = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 2000000000ull;
    testing::MemoryBoard board;
    board.load_text(0, {
        ldi(r(10), 0x100),                          // data RAM pointer
        alu(Op::add, r(2), r(2), 1),                // 1: loop top
        alu(Op::add, w(3, 0), w(3, 0), reg(b(2, 0))),
        alu(Op::lsl, r(4), r(2), 3),
        alu(Op::xor_, b(5, 1), b(4, 0), reg(b(3, 1))),
        burst(Op::sbbo, 2, 0, 10, imm(0), 4),
        burst(Op::lbbo, 6, 0, 10, imm(0), 4),
        alu(Op::and_, r(7), r(6), 0xFF),
        qb(kQbEq, 2, r(7), imm(0xFF)),              // taken once in 256
        alu(Op::or_, r(8), r(8), 1),
        alu(Op::sub, w(9, 1), w(9, 1), 1),
        qb(7, -10, r(0), imm(0)),                   // back to the top
    });
    board.start(0);
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    board.run(cycles);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On a shared machine the process does not always hold a core: CPU time is the figure.
    const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const uint64_t instructions = board.core(0).retired();
    if (board.core(0).error()) {
        std::fprintf(stderr, "%s\n", board.core(0).error()->message().c_str());
        return 1;
    }
    const double rate = instructions / cpu_seconds;
    std::printf("%llu instructions in %.3f s of CPU time (%.3f s wall): %.0f million PRU instructions "
                "per second (goal 400; %.0f million by the wall clock)\n",
                static_cast<unsigned long long>(instructions), cpu_seconds, seconds, rate / 1e6,
                instructions / seconds / 1e6);
    return rate >= 400e6 ? 0 : 1;
}
