/* SPDX-License-Identifier: MIT */
// Reads a Value Change Dump of 1-bit wires and real variables back, checking its syntax on the
// way: the declarations, the scopes, names unique in the whole dump, one $dumpvars with every
// wire, times that only go forward and changes of declared wires only. Throws
// std::runtime_error saying what is wrong.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pruss_test {

struct VcdChange {
    uint64_t time;
    bool level;
};

struct VcdRealChange {
    uint64_t time;
    double value;
};

struct VcdDump {
    std::string timescale;                                 // "5 ns"
    std::vector<std::string> scopes;                       // in order
    std::map<std::string, std::vector<VcdChange>> wires;   // "pru1_r30_5": its level at 0, then changes
    std::map<std::string, std::vector<VcdRealChange>> reals;  // "adc_ain3": its value at 0, then changes
    uint64_t end = 0;                                      // the last time in the dump

    // The wire's level at `time`; throws when there is no such wire.
    bool level(const std::string& wire, uint64_t time) const;
    // The times of the wire's rising (or falling) edges.
    std::vector<uint64_t> edges(const std::string& wire, bool rising) const;
    // A real variable's value at `time`; throws when there is no such variable.
    double real(const std::string& name, uint64_t time) const;
};

VcdDump parse_vcd(const std::string& text);
VcdDump read_vcd(const std::string& path);

}  // namespace pruss_test
