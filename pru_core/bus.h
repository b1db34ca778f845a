/* SPDX-License-Identifier: MIT */
// What a core's loads and stores reach: a map from address ranges to plain memory or to a
// device. The core knows nothing of what sits where; the board (Pruss) builds one Bus per
// core, since the two cores' local maps differ (each sees its own data RAM at 0x0000).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "saved_state.h"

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

    // What the device keeps from one run to the next (its registers, timers, pending
    // changes), written and read back in one order; none by default. A device that keeps
    // state overrides both: the board saves every device it maps.
    virtual void save(StateWriter& /*out*/) const {}
    virtual void restore(StateReader& /*in*/) {}
};

// A device reports each change of a pin it drives (a GPIO output, the eCAP APWM output) with
// the cycle it happens at; `pin` is the device's own numbering (GPIO bit 0..31, APWM 0).
// Events go to the INTC through pruss_intc_raise() on the window's INTC block.
using PinSink = std::function<void(uint64_t cycle, unsigned pin, bool level)>;

// Whether the other core or a device can see or change what an access touches. The
// scheduler lets a core run ahead of the other only while it touches private ranges.
enum class Visibility : uint8_t { private_to_core, observable };

// Addresses from here up leave the PRU-ICSS's local map through the OCP master port.
constexpr uint32_t kOcpBase = 0x80000;

class Bus {
public:
    // Plain memory at [base, base + size): loads cost `load_cycles` for the first word and one
    // more per further four bytes; stores are posted (1 cycle).
    void map_memory(uint32_t base, uint32_t size, uint8_t* memory, unsigned load_cycles, const char* name,
                    Visibility visibility);
    // A device at [base, base + size), reached at offsets from `offset` up. Loads cost the
    // first device access's cycles, or `load_cycles` when not 0 (what the path to a SoC
    // module costs, which the module cannot know), and one more per further four bytes.
    void map_device(uint32_t base, uint32_t size, Device& device, const char* name, unsigned load_cycles = 0,
                    uint32_t offset = 0);
    // A mapping replaces whatever it overlaps of earlier ones.

    // A SoC module without a model: an access there is refused naming it
    // ("McSPI0 at 0x48030000 is not modelled"). Mappings take precedence over names.
    void name_module(uint32_t base, uint32_t size, const char* name);
    // An area where an access reaching nothing mapped is refused with `refusal`; anywhere else
    // outside every mapping and named area, with the default refusal.
    void name_area(uint32_t base, uint32_t size, std::string refusal);
    void set_default_refusal(std::string refusal) { default_refusal_ = std::move(refusal); }
    // Accesses from kOcpBase up are refused while bit 4 (STANDBY_INIT) of *syscfg is set.
    void gate_ocp_port(const volatile uint32_t* syscfg) { syscfg_ = syscfg; }

    // Plain memory holding all of [address, address + length), length 1..124, or null (the
    // fast path: the local map's plain memory only; the OCP port's ranges take access()).
    uint8_t* plain(uint32_t address, unsigned length) const
    {
        if (address >= kOcpBase)
            return nullptr;
        const Page& page = pages_[address >> kPageBits];
        return address + length <= page.end ? reinterpret_cast<uint8_t*>(page.host + address) : nullptr;
    }
    // The same, with the load's cost.
    uint8_t* plain_load(uint32_t address, unsigned length, unsigned& cycles) const
    {
        if (address >= kOcpBase)
            return nullptr;
        const Page& page = pages_[address >> kPageBits];
        if (address + length > page.end)
            return nullptr;
        cycles = page.load_cycles + (length + 3) / 4 - 1;
        return reinterpret_cast<uint8_t*>(page.host + address);
    }
    // Any access of 1..124 bytes: plain memory, device accesses or a refusal in `error`
    // ("load of 4 bytes at 0x00005000: no memory there in the PRU's local map").
    // Returns the cycle cost (1 for stores).
    bool access(uint32_t address, uint8_t* data, unsigned length, bool store, const AccessContext& at,
                unsigned& cycles, std::string& error);
    // What an access at `address` of `length` bytes touches, for the scheduler.
    Visibility visibility(uint32_t address, unsigned length) const;
    // The device mapped at `address`, or null (plain memory, or nothing).
    const Device* device_at(uint32_t address) const
    {
        const Range* range = mapped(address);
        return range ? range->device : nullptr;
    }

    // For the scheduler: whether a device access since watch_deadlines(cycle) left that
    // device with a deadline before `cycle`, so the run must stop and advance it first.
    void watch_deadlines(uint64_t cycle)
    {
        watch_ = cycle;
        deadline_moved_ = false;
    }
    bool deadline_moved() const { return deadline_moved_; }

private:
    struct Range {
        uint32_t base = 0;
        uint64_t end = 0;  // exclusive
        uint8_t* memory = nullptr;
        Device* device = nullptr;
        uint32_t offset = 0;  // the device's offset at base
        unsigned load_cycles = 0;
        Visibility visibility = Visibility::observable;
        std::string name;  // mapped ranges: the name; named areas: the refusal
    };
    // One entry per 4 KB of the local map: a fast page lies wholly in one plain range from its
    // start, so an access below `end` is inside it; `range` is the only mapped range the page
    // touches, or -1.
    struct Page {
        uintptr_t host = 0;  // the range's memory less its base address
        uint32_t end = 0;    // 0: no fast path
        uint8_t load_cycles = 0;
        Visibility visibility = Visibility::observable;
        int32_t range = -1;
    };
    static constexpr unsigned kPageBits = 12;
    static constexpr unsigned kPages = kOcpBase >> kPageBits;

    static void insert(std::vector<Range>& ranges, Range range, bool replace);
    void map_range(Range range, uint32_t base, uint32_t size, unsigned load_cycles, const char* name);
    static const Range* find(const std::vector<Range>& ranges, uint32_t address);
    const Range* mapped(uint32_t address) const;
    void build_pages();
    bool route(uint32_t address, uint8_t* data, unsigned length, bool store, const AccessContext& at,
               unsigned& cycles, std::string& error);
    bool reach(const Range& range, uint32_t address, uint8_t* data, unsigned length, bool store,
               const AccessContext& at, unsigned& cycles, std::string& error);
    static AccessResult split(Device& device, uint32_t start, uint8_t* data, unsigned length, bool store,
                              const AccessContext& at);

    Page pages_[kPages];
    std::vector<Range> ranges_;  // mapped: sorted by base, disjoint
    std::vector<Range> areas_;   // named: sorted by base, disjoint
    std::string default_refusal_ = "no memory there";
    const volatile uint32_t* syscfg_ = nullptr;
    uint64_t watch_ = kNever;
    bool deadline_moved_ = false;
};

}  // namespace pru_core
