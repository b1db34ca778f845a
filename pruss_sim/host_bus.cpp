// SPDX-License-Identifier: MIT
#include "host_bus.h"

#include "soc_modules.h"

namespace pruss_sim {

HostBus::HostBus(pru_periph::Peripherals& devices)
{
    bus_.set_default_refusal("no module of the AM335x there");
    for (unsigned n = 0; n < pru_core::kSocModuleCount; ++n)
        bus_.name_module(pru_core::kSocModules[n].base, pru_core::kSocModules[n].size, pru_core::kSocModules[n].name);
    devices.map_host(bus_);
}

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

}  // namespace pruss_sim
