// SPDX-License-Identifier: MIT
#include "host_bus.h"

#include "board.h"
#include "pruss_intc.h"
#include "soc_modules.h"

namespace pruss_sim {

// Carries out the host CPU's loads and stores on a simulated board. HostBus takes the accesses
// that reach devices, and its constructor names the SoC modules so that a refusal can say what is
// at an address. For an address, host_target chooses between device, PRU-ICSS window and DDR pool;
// the last two are plain memory, which host_memory_access reads and writes. bad_host_access checks
// width, alignment and value beforehand.
HostBus::HostBus(pru_periph::Peripherals& devices)
{
    bus_.set_default_refusal("no module of the AM335x there");
    for (unsigned n = 0; n < pru_core::kSocModuleCount; ++n)
        bus_.name_module(pru_core::kSocModules[n].base, pru_core::kSocModules[n].size, pru_core::kSocModules[n].name);
    devices.map_host(bus_);
}

// The value crosses the bus as little-endian bytes. A load rebuilds it from `width` bytes with the
// rest zero, so 0x34, 0x12 at width 2 gives 0x1234. A refused access returns false and leaves
// access.value as it was.
bool HostBus::access(HostAccess& access, uint64_t cycle, std::string& error)
{
    uint8_t bytes[4] = {static_cast<uint8_t>(access.value), static_cast<uint8_t>(access.value >> 8),
                        static_cast<uint8_t>(access.value >> 16), static_cast<uint8_t>(access.value >> 24)};
    unsigned cycles = 0;
    if (!bus_.access(access.address, bytes, access.width, access.store, pru_core::AccessContext{cycle, 0}, cycles,
                     error))
        return false;
    if (!access.store) {
        access.value = 0;
        for (unsigned i = 0; i < access.width; ++i)
            access.value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return true;
}

// Gets the bus's own message by trying an access at cycle 0 and returning the error it sets.
std::string HostBus::refusal(uint32_t address, unsigned width)
{
    HostAccess probe;
    probe.address = address;
    probe.width = width;
    std::string error;
    access(probe, 0, error);
    return error;
}

std::optional<std::string> bad_host_access(uint32_t address, unsigned width_bits, std::optional<uint64_t> value,
                                           const std::string& address_text, const std::string& value_text)
{
    if (width_bits != 8 && width_bits != 16 && width_bits != 32)
        return "--width '" + std::to_string(width_bits) + "' is not 8, 16 or 32";
    const unsigned width = width_bits / 8;
    if (address % width != 0)
        return "address " + address_text + " is not a multiple of " + std::to_string(width) + " (the width in bytes)";
    // The 64-bit value keeps a shift by 32 defined. At 8 bits 0xFF passes, while 0x1FF >> 8 leaves
    // 1 and is refused.
    if (value && *value >> width_bits != 0)
        return "value " + value_text + " does not fit " + std::to_string(width_bits) + " bits";
    return std::nullopt;
}

HostTarget host_target(const HostBus& bus, uint32_t address, unsigned width, std::optional<uint32_t> ddr_phys,
                       uint32_t ddr_size)
{
    // Computed in 64 bits so that an access near the top of the address space does not wrap to a
    // small end.
    const uint64_t end = static_cast<uint64_t>(address) + width;
    // Devices are asked first, so one mapped inside the window's range wins over the window's
    // memory.
    if (bus.has_device(address))
        return {HostTarget::Kind::device, 0};
    if (address >= pru_core::kWindowGlobal && end <= pru_core::kWindowGlobal + 0x80000ull)
        return {HostTarget::Kind::window, address - pru_core::kWindowGlobal};
    if (ddr_phys && address >= *ddr_phys && end <= static_cast<uint64_t>(*ddr_phys) + ddr_size)
        return {HostTarget::Kind::pool, address - *ddr_phys};
    return {};
}

void store_control(uint32_t* control, uint32_t value)
{
    constexpr uint32_t kRunState = pru_core::kRunState;
    uint32_t old = __atomic_load_n(control, __ATOMIC_SEQ_CST);
    // A failed exchange reloads `old`, so each retry merges the latest RUNSTATE bit with the new
    // value.
    while (!__atomic_compare_exchange_n(control, &old, (value & ~kRunState) | (old & kRunState), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

uint32_t host_memory_access(uint8_t* base, uint32_t offset, bool in_window, unsigned width,
                            std::optional<uint32_t> value, uint32_t intc, const uint32_t (&control)[2])
{
    // Masking the low two bits catches a narrow access to any byte of a CONTROL word, not only its
    // first.
    const bool is_control = in_window && ((offset & ~3u) == control[0] || (offset & ~3u) == control[1]);
    const bool intc_register = in_window && offset >= intc && offset < intc + PRUSS_INTC_SIZE;
    if (width != 4 && (is_control || intc_register))
        throw BoardError(std::string(is_control ? "CONTROL" : "the INTC") + " takes 32-bit accesses only");
    uint8_t* at = base + offset;
    if (value && is_control) {
        store_control(reinterpret_cast<uint32_t*>(at), *value);
        return 0;
    }
    // When pruss_intc_write returns false, the store falls through to the plain write below.
    if (value && intc_register && pruss_intc_write(reinterpret_cast<volatile uint32_t*>(base + intc), offset - intc, *value))
        return 0;
    if (width == 1) {
        if (value)
            __atomic_store_n(at, static_cast<uint8_t>(*value), __ATOMIC_SEQ_CST);
        // After a store this returns what the memory then holds.
        return __atomic_load_n(at, __ATOMIC_SEQ_CST);
    }
    if (width == 2) {
        auto* half = reinterpret_cast<uint16_t*>(at);
        if (value)
            __atomic_store_n(half, static_cast<uint16_t>(*value), __ATOMIC_SEQ_CST);
        return __atomic_load_n(half, __ATOMIC_SEQ_CST);
    }
    auto* word = reinterpret_cast<uint32_t*>(at);
    if (value)
        __atomic_store_n(word, *value, __ATOMIC_SEQ_CST);
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

}  // namespace pruss_sim
