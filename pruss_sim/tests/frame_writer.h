/* SPDX-License-Identifier: MIT */
// Writes WS2812 frames into a pin log the way firmware toggling R30 would, for the tests of
// the pin log and of `pruss-sim leds`.
#pragma once

#include "pin_log.h"
#include "ws2812.h"

#include <vector>

namespace pruss_test {

struct BitTiming {
    uint64_t zero_high = 70, zero_low = 180, one_high = 140, one_low = 110;  // 5 ns cycles
};

class FrameWriter {
public:
    FrameWriter(pruss_sim::PinLogWriter& log, unsigned pin, uint64_t start_cycle = 0)
        : log_(log), mask_(1u << pin), cycle_(start_cycle)
    {
    }

    // Low for `cycles`, then the bits of `leds`; the pin ends low.
    void frame(const std::vector<ws2812::Rgb>& leds, uint64_t reset_cycles = 60000,
               const BitTiming& timing = {})
    {
        idle(reset_cycles);
        for (const ws2812::Rgb& led : leds) {
            for (uint8_t byte : {led.green, led.red, led.blue}) {
                for (int b = 7; b >= 0; --b) {
                    const bool one = (byte >> b) & 1;
                    pulse(one ? timing.one_high : timing.zero_high, one ? timing.one_low : timing.zero_low);
                }
            }
        }
    }
    // One high pulse and the low after it.
    void pulse(uint64_t high_cycles, uint64_t low_cycles)
    {
        set(true);
        cycle_ += high_cycles;
        set(false);
        cycle_ += low_cycles;
    }
    // Low for `cycles`, and the log knows it.
    void idle(uint64_t cycles)
    {
        cycle_ += cycles;
        log_.advance(cycle_);
    }
    // Another R30 bit changes: not an edge of the LED pin.
    void other_bits(uint32_t bits)
    {
        other_ = bits & ~mask_;
        log_.record(cycle_++, value(level_));
    }
    uint64_t cycle() const { return cycle_; }

private:
    uint32_t value(bool high) const { return other_ | (high ? mask_ : 0); }
    void set(bool high)
    {
        level_ = high;
        log_.record(cycle_, value(high));
    }

    pruss_sim::PinLogWriter& log_;
    uint32_t mask_;
    uint32_t other_ = 0;
    bool level_ = false;
    uint64_t cycle_;
};

}  // namespace pruss_test
