// SPDX-License-Identifier: MIT
#include "pruss.h"

#include <algorithm>
#include <stdexcept>

namespace pru_core {

static const BoardView& checked(const BoardView& board)
{
    if (!board.window || board.window_size < kMinimumWindow)
        throw std::invalid_argument("the PRU-ICSS window must hold at least 0x3a000 bytes "
                                    "(both instruction RAMs)");
    return board;
}

Pruss::Pruss(const BoardView& board)
    : core0_(0, checked(board), scratchpad_), core1_(1, board, scratchpad_)
{
    core0_.set_peer(&core1_);
    core1_.set_peer(&core0_);
}

void Pruss::sync()
{
    core0_.sync();
    core1_.sync();
}

void Pruss::run(uint64_t cycles)
{
    const uint64_t end = now_ + cycles;
    while (now_ < end) {
        const uint64_t slice_end = std::min(end, now_ + kSlice);
        sync();
        if (core0_.enabled() && core1_.enabled()) {
            for (uint64_t t = now_ + 1; t <= slice_end; ++t) {
                core0_.run(t);
                core1_.run(t);
            }
        } else {
            core0_.run(slice_end);
            core1_.run(slice_end);
        }
        now_ = slice_end;
    }
    sync();
}

}  // namespace pru_core
