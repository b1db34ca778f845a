// SPDX-License-Identifier: MIT
#include "bus.h"

#include "board_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace pru_core {

namespace {

// Ten characters and the terminator, so the 16-byte buffer cannot truncate.
std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Forms the first half of every refusal, as in "load of 4 bytes at 0x00005000"; route() and
// reach() append a colon and the reason.
std::string describe(bool store, unsigned length, uint32_t address)
{
    return std::string(store ? "store" : "load") + " of " + std::to_string(length) + " bytes at " + hex(address);
}

}  // namespace

// Mappings may cut earlier ones: the remains keep their memory or device offsets.
void Bus::insert(std::vector<Range>& ranges, Range range, bool replace)
{
    // `end` is 64 bits wide so that a range may finish exactly at 4 GB: base 0xFFFFF000 with size
    // 0x1000 ends at 0x100000000 and passes, one byte more is refused. A zero size gives end ==
    // base and throws too.
    if (range.end <= range.base || range.end > 0x100000000ull)
        throw std::invalid_argument("bus range " + range.name + " is empty or runs past the address space");
    // The list is sorted and disjoint, so only the two neighbours of the insertion point can tell
    // whether the new range is clear of all others. An old range with the same base counts as the
    // one before, and so as an overlap.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), range.base,
                                  [](uint32_t a, const Range& r) { return a < r.base; });
    const bool clear_before = after == ranges.begin() || std::prev(after)->end <= range.base;
    const bool clear_after = after == ranges.end() || after->base >= range.end;
    if (clear_before && clear_after) {
        // The common case, a board's table of modules: no copies of the others.
        ranges.insert(after, std::move(range));
        return;
    }
    // The new list is built aside and moved in at the end, so the throw below leaves `ranges` as
    // it was.
    std::vector<Range> kept;
    for (const Range& old : ranges) {
        if (old.end <= range.base || old.base >= range.end) {
            kept.push_back(old);
            continue;
        }
        if (!replace)
            throw std::invalid_argument("bus range " + range.name + " overlaps " + old.name);
        // One old range can leave two remains. Cutting [0x1000, 0x2000) out of [0x0000, 0x4000)
        // keeps [0x0000, 0x1000) here and [0x2000, 0x4000) below, the latter with cut = 0x2000.
        if (old.base < range.base) {
            Range left = old;
            left.end = range.base;
            kept.push_back(left);
        }
        if (old.end > range.end) {
            Range right = old;
            const uint32_t cut = static_cast<uint32_t>(range.end - old.base);
            right.base = static_cast<uint32_t>(range.end);
            // A device range must keep its null pointer: reach() takes any range with memory as
            // plain memory.
            if (right.memory)
                right.memory += cut;
            right.offset += cut;
            kept.push_back(right);
        }
    }
    kept.push_back(std::move(range));
    // The new range was appended out of place, and find() needs the order by base for its binary
    // search.
    std::sort(kept.begin(), kept.end(), [](const Range& a, const Range& b) { return a.base < b.base; });
    ranges = std::move(kept);
}

// The bus keeps the pointer without owning it, so the memory must outlive the mapping. It must not
// be null, since a range without memory is treated as a device.
void Bus::map_memory(uint32_t base, uint32_t size, uint8_t* memory, unsigned load_cycles, const char* name,
                     Visibility visibility)
{
    Range range;
    range.memory = memory;
    range.visibility = visibility;
    map_range(std::move(range), base, size, load_cycles, name);
}

// Visibility stays at its default, observable, because a device's state can matter beyond the
// accessing core.
void Bus::map_device(uint32_t base, uint32_t size, Device& device, const char* name, unsigned load_cycles,
                     uint32_t offset)
{
    Range range;
    range.device = &device;
    range.offset = offset;
    map_range(std::move(range), base, size, load_cycles, name);
}

// Pages store indices into ranges_, so a change among the local ranges shifts them and calls for a
// rebuild.
void Bus::map_range(Range range, uint32_t base, uint32_t size, unsigned load_cycles, const char* name)
{
    range.base = base;
    range.end = static_cast<uint64_t>(base) + size;
    range.load_cycles = load_cycles;
    range.name = name;
    insert(ranges_, std::move(range), true);
    if (base < kOcpBase)  // ranges above the paged map leave its entries and their indices as they were
        build_pages();
}

void Bus::name_module(uint32_t base, uint32_t size, const char* name)
{
    name_area(base, size, std::string(name) + " at " + hex(base) + " is not modelled");
}

// Areas may not overlap one another: insert() throws instead of cutting. They need no page
// rebuild, being consulted only once no mapping is found.
void Bus::name_area(uint32_t base, uint32_t size, std::string refusal)
{
    Range range;
    range.base = base;
    range.end = static_cast<uint64_t>(base) + size;
    range.name = std::move(refusal);
    insert(areas_, std::move(range), false);
}

void Bus::build_pages()
{
    for (unsigned n = 0; n < kPages; ++n) {
        const uint32_t start = n << kPageBits, stop = start + (1u << kPageBits);
        Page page;
        int touching = 0;
        for (size_t i = 0; i < ranges_.size(); ++i) {
            const Range& range = ranges_[i];
            if (range.base >= stop || range.end <= start)
                continue;
            ++touching;
            page.range = static_cast<int32_t>(i);
        }
        // With no range or several, the index stays -1 and lookups fall back to the binary search.
        if (touching != 1) {
            pages_[n] = Page{};
            continue;
        }
        const Range& range = ranges_[page.range];
        // A range starting inside the page gets no fast path, because plain() compares with `end`
        // only and would accept addresses below the base.
        if (range.memory && range.base <= start) {
            // Biased so that host + address is the byte itself: memory at 0x7000 for base 0x2000
            // gives host 0x5000, and address 0x2010 lands on 0x7010. Unsigned wrap-around cancels
            // out when the base is the larger.
            page.host = reinterpret_cast<uintptr_t>(range.memory) - range.base;
            page.end = static_cast<uint32_t>(std::min<uint64_t>(range.end, kOcpBase));
            page.load_cycles = static_cast<uint8_t>(range.load_cycles);
            page.visibility = range.visibility;
        }
        pages_[n] = page;
    }
}

// The only candidate is the last range starting at or below the address. The pointer holds until
// the list next changes.
const Bus::Range* Bus::find(const std::vector<Range>& ranges, uint32_t address)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                  [](uint32_t a, const Range& range) { return a < range.base; });
    if (after == ranges.begin())
        return nullptr;
    const Range& range = *(after - 1);
    return address < range.end ? &range : nullptr;
}

// A page with one range settles the matter, hit or miss; an index of -1 says nothing yet and goes
// on to find().
const Bus::Range* Bus::mapped(uint32_t address) const
{
    if (address < kOcpBase) {
        const int32_t index = pages_[address >> kPageBits].range;
        if (index >= 0) {
            const Range& range = ranges_[index];
            return address >= range.base && address < range.end ? &range : nullptr;
        }
    }
    return find(ranges_, address);
}

// The common case first: an access inside the one range of its local page.
bool Bus::access(uint32_t address, uint8_t* data, unsigned length, bool store, const AccessContext& at,
                 unsigned& cycles, std::string& error)
{
    if (address < kOcpBase) {
        const int32_t index = pages_[address >> kPageBits].range;
        if (index >= 0) {
            const Range& range = ranges_[index];
            if (address >= range.base && address + length <= range.end)
                return reach(range, address, data, length, store, at, cycles, error);
        }
    }
    return route(address, data, length, store, at, cycles, error);
}

// The order of the checks decides which reason is reported: a closed OCP port is named even where
// nothing is mapped behind it. A refusal leaves `cycles` unset.
bool Bus::route(uint32_t address, uint8_t* data, unsigned length, bool store, const AccessContext& at,
                unsigned& cycles, std::string& error)
{
    const uint64_t end = static_cast<uint64_t>(address) + length;
    auto refuse = [&](const std::string& why) {
        error = describe(store, length, address) + ": " + why;
        return false;
    };
    if (end > 0x100000000ull)
        return refuse("runs past the end of the address space");
    // Read afresh at each access, so a change of the bit takes effect at once. The reset value
    // 0x1A has it set.
    if (address >= kOcpBase && syscfg_ && (__atomic_load_n(syscfg_, __ATOMIC_ACQUIRE) & kSyscfgStandbyInit))
        return refuse("OCP master port disabled: clear SYSCFG.STANDBY_INIT");
    const Range* range = mapped(address);
    if (!range) {
        const Range* area = find(areas_, address);
        return refuse(area ? area->name : default_refusal_);
    }
    // Refused even when another range follows directly, as one access is served by a single range.
    if (end > range->end)
        return refuse("crosses the end of " + range->name);
    return reach(*range, address, data, length, store, at, cycles, error);
}

// Callers have checked that the access lies wholly inside `range`. `length` must be at least 1, or
// `extra` would wrap.
bool Bus::reach(const Range& range, uint32_t address, uint8_t* data, unsigned length, bool store,
                const AccessContext& at, unsigned& cycles, std::string& error)
{
    const unsigned extra = (length + 3) / 4 - 1;  // +1 cycle per further four bytes
    if (range.memory) {
        uint8_t* memory = range.memory + (address - range.base);
        if (store)
            std::memcpy(memory, data, length);
        else
            std::memcpy(data, memory, length);
        cycles = store ? 1 : range.load_cycles + extra;
        return true;
    }
    Device& device = *range.device;
    // Alignment is judged on this device offset, not on the core's address.
    const uint32_t start = range.offset + (address - range.base);
    uint32_t value = 0;
    if (store && length == 4 && start % 4 == 0)
        std::memcpy(&value, data, 4);
    const AccessResult result = length != 4 || start % 4 != 0 ? split(device, start, data, length, store, at)
                                : store                       ? device.write(start, 4, value, at)
                                                              : device.read(start, 4, value, at);
    // When a burst is refused part way, the device accesses before that point have already taken
    // effect.
    if (!result.ok()) {
        error = describe(store, length, address) + ": " + result.error;
        return false;
    }
    if (!store && length == 4 && start % 4 == 0)
        std::memcpy(data, &value, 4);
    // A 12-byte load from a device answering 3 cycles, with no load_cycles set, costs 3 + 2 = 5.
    cycles = store ? 1 : (range.load_cycles ? range.load_cycles : result.cycles) + extra;
    // Loads are checked as well as stores, since a read may also change a device's state. The flag
    // stays set until the next watch_deadlines().
    if (device.next_deadline() < watch_)
        deadline_moved_ = true;
    return true;
}

// A burst over a device: naturally aligned accesses of 4, 2 or 1 bytes, in address order;
// the first one's cost, or the first refusal.
AccessResult Bus::split(Device& device, uint32_t start, uint8_t* data, unsigned length, bool store,
                        const AccessContext& at)
{
    AccessResult first;
    for (unsigned done = 0; done < length;) {
        const uint32_t offset = start + done;
        const unsigned left = length - done;
        // Seven bytes from offset 1 go as 1 byte at 1, 2 at 2 and 4 at 4.
        const unsigned width = offset % 4 == 0 && left >= 4 ? 4 : offset % 2 == 0 && left >= 2 ? 2 : 1;
        uint32_t value = 0;
        AccessResult result;
        if (store) {
            std::memcpy(&value, data + done, width);
            result = device.write(offset, width, value, at);
        } else {
            result = device.read(offset, width, value, at);
            std::memcpy(data + done, &value, width);
        }
        if (!result.ok())
            return result;
        if (done == 0)
            first = result;
        done += width;
    }
    return first;
}

// Anything but an access wholly inside one plain range counts as observable, the cautious answer
// that keeps the scheduler from running a core ahead.
Visibility Bus::visibility(uint32_t address, unsigned length) const
{
    const Range* range = mapped(address);
    if (!range || !range->memory || static_cast<uint64_t>(address) + length > range->end)
        return Visibility::observable;
    return range->visibility;
}

}  // namespace pru_core
