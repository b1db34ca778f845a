/* SPDX-License-Identifier: MIT */
// What `pruss-sim leds` shows: the LEDs that a core's pin log drives, as text and as a picture.
#pragma once

#include "pin_log.h"
#include "ws2812.h"

#include <string>
#include <vector>

namespace pruss_sim {

constexpr unsigned kDefaultLedPin = 5;  // R30 bit 5, where the LED firmware drives its chain

// The history of R30 bit `pin` in the snapshot.
ws2812::PinTrace pin_trace(const PinSnapshot& snapshot, unsigned pin);

// "#rrggbb #rrggbb ...", LED 0 first: what scripts read.
std::string hex_line(const std::vector<ws2812::Rgb>& leds);
// Blocks in 24-bit colour for a terminal; an LED that is off is a dim grey pattern, so the
// chain can still be counted on a dark background.
std::string terminal_row(const std::vector<ws2812::Rgb>& leds);

// The LEDs as a ring (LED 0 at the top, clockwise), written as a PNG file in one piece: an
// existing file is replaced only by a complete picture. Throws std::runtime_error.
void write_ring_png(const std::string& path, const std::vector<ws2812::Rgb>& leds);

}  // namespace pruss_sim
