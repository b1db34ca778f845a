/* SPDX-License-Identifier: MIT */
// What a core's loads and stores reach: a map from address ranges to plain memory or to a
// device. The core knows nothing of what sits where; the board (Pruss) builds one Bus per
// core, since the two cores' local maps differ (each sees its own data RAM at 0x0000).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pru_core {

constexpr uint64_t kNever = ~0ull;

// Who accesses, and when: `cycle` is the accessing core's clock at the start of the
// instruction, the time base of every device that counts.
struct AccessContext {
    uint64_t cycle = 0;
    unsigned core = 0;
};

// The outcome of one device access: its cost in PRU cycles (for a load, the whole latency
// of the instruction's first word, the 2-cycle instruction included), or a refusal that
// becomes the core's program error.
struct AccessResult {
    unsigned cycles = 1;
    std::string error;  // empty: done

    bool ok() const { return error.empty(); }
    static AccessResult refused(std::string why) { return {0, std::move(why)}; }
};

// A register block. Accesses are naturally aligned, of width 1, 2 or 4, at a byte offset
// from the block's base; the bus splits bursts into such accesses. A device that counts
// time computes its state from the cycle when it is accessed (or advanced), not per cycle.
class Device {
public:
    virtual ~Device() = default;

    virtual AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) = 0;
    virtual AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) = 0;

    // The first cycle at which the device acts without being accessed (raises an event,
    // changes a pin), or kNever. The scheduler calls advance() when the clock reaches it,
    // and before running past it; advance() may be called for any cycle in between too.
    virtual uint64_t next_deadline() const { return kNever; }
    virtual void advance(uint64_t /*cycle*/) {}
};

// A device reports each change of a pin it drives (a GPIO output, the eCAP APWM output) with
// the cycle it happens at; `pin` is the device's own numbering (GPIO bit 0..31, APWM 0).
// Events go to the INTC through pruss_intc_raise() on the window's INTC block.
using PinSink = std::function<void(uint64_t cycle, unsigned pin, bool level)>;

// Whether the other core or a device can see or change what an access touches. The
// scheduler lets a core run ahead of the other only while it touches private ranges.
enum class Visibility : uint8_t { private_to_core, observable };

class Bus {
public:
    // Plain memory at [base, base + size): loads cost `load_cycles` for the first word and one
    // more per further four bytes; stores are posted (1 cycle).
    void map_memory(uint32_t base, uint32_t size, uint8_t* memory, unsigned load_cycles, const char* name,
                    Visibility visibility);
    // A device at [base, base + size), reached at offsets from `base`.
    void map_device(uint32_t base, uint32_t size, Device& device, const char* name);
    // A SoC module without a model: an access there is refused naming it
    // ("McSPI0 at 0x48030000 is not modelled").
    void name_module(uint32_t base, uint32_t size, const char* name);

    // Plain memory holding all of [address, address + length), or null (the fast path).
    uint8_t* plain(uint32_t address, unsigned length) const;
    // Any access of 1..124 bytes: plain memory, device accesses or a refusal in `error`.
    // Returns the cycle cost (1 for stores).
    bool access(uint32_t address, uint8_t* data, unsigned length, bool store, const AccessContext& at,
                unsigned& cycles, std::string& error);
    // What an access at `address` of `length` bytes touches, for the scheduler.
    Visibility visibility(uint32_t address, unsigned length) const;
};

}  // namespace pru_core
