/* SPDX-License-Identifier: MIT */
// What the device tests share: accesses at a given cycle, and an INTC block of plain words
// that records which events were raised.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bus.h"
#include "pruss_intc.h"

namespace pru_periph::testing {

struct FakeIntc {
    std::vector<uint32_t> words = std::vector<uint32_t>(PRUSS_INTC_SIZE / 4);

    volatile uint32_t* block() { return words.data(); }
    bool pending(unsigned event) const { return words[(PRUSS_INTC_SRSR0 + 4 * (event / 32)) / 4] >> (event % 32) & 1; }
    void clear(unsigned event) { pruss_intc_write(words.data(), PRUSS_INTC_SICR, event); }
};

inline uint32_t read_at(pru_core::Device& device, uint32_t offset, uint64_t cycle, unsigned width = 4)
{
    uint32_t value = 0xDEADBEEF;
    const pru_core::AccessResult result = device.read(offset, width, value, {cycle, 0});
    EXPECT_TRUE(result.ok()) << result.error;
    return value;
}

inline unsigned write_at(pru_core::Device& device, uint32_t offset, uint32_t value, uint64_t cycle, unsigned width = 4)
{
    const pru_core::AccessResult result = device.write(offset, width, value, {cycle, 0});
    EXPECT_TRUE(result.ok()) << result.error;
    return result.cycles;
}

// Runs the device as the scheduler does, from deadline to deadline, up to `until`.
inline void run_deadlines(pru_core::Device& device, uint64_t until)
{
    uint64_t last = 0;
    for (uint64_t next = device.next_deadline(); next <= until; next = device.next_deadline()) {
        if (next < last || (next == last && last != 0)) {
            ADD_FAILURE() << "deadline " << next << " does not move on from " << last;
            return;
        }
        device.advance(next);
        last = next;
    }
    device.advance(until);
}

}  // namespace pru_periph::testing
