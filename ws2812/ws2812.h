/* SPDX-License-Identifier: MIT */
// Decoder of the WS2812 LED chain protocol as it appears on one output pin: a train of
// high pulses whose width carries the bits (24 per LED, green, red, blue, most significant
// bit first), closed by a long low that latches the colours. Pure: no I/O, no clock of its own;
// times are cycles of the 200 MHz PRU clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ws2812 {

constexpr uint64_t kCyclesPerMicrosecond = 200;

// Tolerances, in nanoseconds: the data sheet's 0.35 us and 0.7 us high times, +-0.15 us.
constexpr uint64_t kZeroHighMinNs = 200, kZeroHighMaxNs = 500;
constexpr uint64_t kOneHighMinNs = 550, kOneHighMaxNs = 850;
constexpr uint64_t kBitPeriodMaxNs = 5000;  // rising edge to the next one
constexpr uint64_t kResetLowMinNs = 50000;  // a low this long ends (and precedes) a frame

constexpr unsigned kBitsPerLed = 24;

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb& other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
    bool operator!=(const Rgb& other) const { return !(*this == other); }
};

// The pin from `start` to `end`: its level at `start`, then each change. What happened before
// `start` is unknown, so a low that is already under way there counts only from `start`.
struct PinTrace {
    struct Change {
        uint64_t cycle;
        bool level;
    };
    uint64_t start = 0;
    bool start_level = false;
    std::vector<Change> changes;  // cycles in [start, end], non-decreasing
    uint64_t end = 0;             // the pin is known up to here
};

enum class Problem {
    none,
    no_frame,           // nothing complete yet: no bits, no reset before or after them
    out_of_tolerance,   // a complete frame whose waveform breaks the timing rules
    cut_short,          // a frame that stops inside an LED's 24 bits, then latches: what a strip
                        // shows is in leds (whether that is a fault depends on why it stopped)
};

struct Decoded {
    Problem problem = Problem::none;
    std::string reason;        // for the user, when problem != none
    std::vector<Rgb> leds;     // LED 0 first, when problem is none or cut_short
    unsigned led = 0, bit = 0; // where the fault is, for out_of_tolerance and cut_short (bit 0 =
                               // first sent; cut_short: the first bit missing)
    uint64_t frame_start = 0;  // cycle of the frame's first rising edge
    uint64_t frame_end = 0;    // cycle of its last falling edge
};

// The last complete frame of the trace: bits between two lows of at least 50 us, the second
// of which may still be going on at `end`. A frame cut inside an LED latches as on a strip:
// the LEDs that got their 24 bits show them, the others keep the frame before (dark without
// one); that is Problem::cut_short, with the reason.
Decoded last_frame(const PinTrace& trace);

// "#rrggbb"
std::string hex(const Rgb& colour);

}  // namespace ws2812
