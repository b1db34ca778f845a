/* SPDX-License-Identifier: MIT */
// One recorded change of a GPIO pin, comparable and printable for the GPIO tests' expectations.
#pragma once

#include <cstdint>
#include <ostream>
#include <tuple>

struct PinChange {
    uint64_t cycle;
    unsigned pin;
    bool level;
    bool operator==(const PinChange& o) const { return std::tie(cycle, pin, level) == std::tie(o.cycle, o.pin, o.level); }
};

inline std::ostream& operator<<(std::ostream& out, const PinChange& c)
{
    return out << "{cycle " << c.cycle << ", pin " << c.pin << ", " << c.level << "}";
}
