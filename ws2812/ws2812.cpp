// SPDX-License-Identifier: MIT
#include "ws2812.h"

#include <cstdio>

namespace ws2812 {

namespace {

// Turns a pin trace into LED colours by flattening it into alternating high and low runs, then
// reading the high widths between two long lows as bits. last_frame picks the closing low;
// frame_ending_at walks back to the opening one and decodes what lies between. For a frame cut
// inside an LED it asks frame_before for the earlier colours, which calls frame_ending_at again.
// That recursion ends because each round gets a smaller run index.
struct Interval {
    bool level;
    uint64_t begin;
    uint64_t end;
    uint64_t ns() const { return (end - begin) * 1000 / kCyclesPerMicrosecond; }
};

// Runs of one level; changes that repeat the current level are not edges.
std::vector<Interval> intervals_of(const PinTrace& trace)
{
    std::vector<Interval> runs;
    // Start with one run over the whole trace, so back() is valid even without changes; each edge
    // closes the current run and opens one that lasts to trace.end.
    runs.push_back({trace.start_level, trace.start, trace.end});
    for (const PinTrace::Change& change : trace.changes) {
        if (change.level == runs.back().level)
            continue;
        runs.back().end = change.cycle;
        runs.push_back({change.level, change.cycle, trace.end});
    }
    return runs;
}

std::string microseconds(uint64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu us", static_cast<unsigned long long>(ns / 1000),
                  static_cast<unsigned long long>(ns % 1000));
    return text;
}

// 10000 cycles give 50000 ns and count as a reset; 9999 give 49995 and do not.
bool is_reset(const Interval& run) { return !run.level && run.ns() >= kResetLowMinNs; }

Decoded no_frame(std::string reason)
{
    Decoded result;
    result.problem = Problem::no_frame;
    result.reason = std::move(reason);
    return result;
}

Decoded fault(unsigned bit_index, std::string what)
{
    Decoded result;
    result.problem = Problem::out_of_tolerance;
    // bit_index counts through the whole frame: 29 becomes LED 1 bit 5.
    result.led = bit_index / kBitsPerLed;
    result.bit = bit_index % kBitsPerLed;
    result.reason = "LED " + std::to_string(result.led) + " bit " + std::to_string(result.bit) +
                    ": " + what;
    return result;
}

}  // namespace

namespace {

Decoded frame_before(const std::vector<Interval>& runs, size_t end);

// The frame whose closing reset is runs[end], or the reason there is none.
Decoded frame_ending_at(const std::vector<Interval>& runs, size_t end)
{
    size_t begin = end;
    // Starts at end - 2, since runs[end - 1] is the high before the closing low. end must be at
    // least 1 or the index wraps; both callers ensure it.
    for (size_t i = end - 1; i-- > 0;) {
        if (is_reset(runs[i])) {
            begin = i;
            break;
        }
    }
    if (begin == end)
        return no_frame("no complete frame: the pin log begins inside the only frame it holds "
                        "(no low of 50 us before its first bit)");

    // Between the two resets runs alternate high, low, ..., high.
    Decoded result;
    // Both resets are low, so their distance is even and half of the runs are highs: begin 0 and
    // end 48 give 24 bits.
    const unsigned bits = static_cast<unsigned>((end - begin) / 2);
    std::vector<bool> values;
    values.reserve(bits);
    for (unsigned k = 0; k < bits; ++k) {
        const Interval& high = runs[begin + 1 + 2 * k];
        const uint64_t high_ns = high.ns();
        if (high_ns >= kZeroHighMinNs && high_ns <= kZeroHighMaxNs)
            values.push_back(false);
        else if (high_ns >= kOneHighMinNs && high_ns <= kOneHighMaxNs)
            values.push_back(true);
        else
            return fault(k, "high for " + microseconds(high_ns) + ", neither a 0 (0.20 to 0.50 us) "
                            "nor a 1 (0.55 to 0.85 us)");
        // The last bit's low is the closing reset, so it has no period to check.
        if (k + 1 < bits) {
            const Interval& low = runs[begin + 2 + 2 * k];
            const uint64_t period_ns = high_ns + low.ns();
            if (period_ns > kBitPeriodMaxNs)
                return fault(k, "bit period of " + microseconds(period_ns) + ", over 5 us, with a low of " +
                                    microseconds(low.ns()) + " too short to end the frame (50 us)");
        }
    }
    for (unsigned led = 0; led < bits / kBitsPerLed; ++led) {
        uint8_t bytes[3] = {};  // green, red, blue as sent
        for (unsigned b = 0; b < kBitsPerLed; ++b) {
            // Bit 5 of an LED sets 0x80 >> 5 = 0x04 in the green byte.
            if (values[led * kBitsPerLed + b])
                bytes[b / 8] |= static_cast<uint8_t>(0x80u >> (b % 8));
        }
        result.leds.push_back(Rgb{bytes[1], bytes[0], bytes[2]});
    }
    result.frame_start = runs[begin + 1].begin;
    result.frame_end = runs[end].begin;
    if (bits % kBitsPerLed != 0) {
        // The LEDs past the last whole one were not written: they keep what they showed.
        Decoded cut = fault(bits, "the frame ends there, after " + std::to_string(bits) + " bits: each LED takes 24");
        // fault() marks it out_of_tolerance, so the problem is replaced; index `bits` is already
        // the first missing bit.
        cut.problem = Problem::cut_short;
        cut.leds = result.leds;
        // This frame's opening reset is also the one that closed the frame before.
        const Decoded before = frame_before(runs, begin);
        for (size_t led = cut.leds.size(); led < before.leds.size(); ++led)
            cut.leds.push_back(before.leds[led]);
        if (cut.leds.size() == result.leds.size())
            cut.leds.push_back(Rgb{});  // the LED cut short: dark, as it was at power-up
        cut.frame_start = result.frame_start;
        cut.frame_end = result.frame_end;
        return cut;
    }
    return result;
}

// The frame that ends with the reset at runs[end] or before, what a strip showed then.
Decoded frame_before(const std::vector<Interval>& runs, size_t end)
{
    // Runs from end down to 1; run 0 has no bits before it.
    for (size_t i = end + 1; i-- > 1;) {
        if (is_reset(runs[i])) {
            const Decoded frame = frame_ending_at(runs, i);
            if (frame.problem == Problem::none || frame.problem == Problem::cut_short)
                return frame;
            // Only the nearest reset is tried. The empty result adds no LEDs in the caller, which
            // reads just leds.
            return {};
        }
    }
    return {};
}

}  // namespace

Decoded last_frame(const PinTrace& trace)
{
    const std::vector<Interval> runs = intervals_of(trace);
    // The frame ends at the last reset low that has bits before it.
    size_t end = runs.size();
    // A trailing low that is too short is passed over, so bits still being sent do not hide the
    // frame latched earlier.
    for (size_t i = runs.size(); i-- > 1;) {
        if (is_reset(runs[i])) {
            end = i;
            break;
        }
    }
    if (end == runs.size()) {
        bool ever_high = false;
        for (const Interval& run : runs)
            ever_high = ever_high || run.level;
        if (!ever_high)
            return no_frame("no frame yet: the pin has not gone high");
        return no_frame("no complete frame yet: the last bits are not followed by a low of 50 us "
                        "that latches them");
    }
    return frame_ending_at(runs, end);
}

std::string hex(const Rgb& colour)
{
    // Room for '#', six digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

}  // namespace ws2812
