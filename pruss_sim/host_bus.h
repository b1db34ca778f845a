/* SPDX-License-Identifier: MIT */
// The SoC's map as the host CPU reaches it through /dev/mem, for the board's devices (the GPIO
// modules, CM_PER, the control module, the PRU-ICSS's IEP, eCAP and UART): the same device
// objects the cores reach, so a host access has a firmware access's side effects. The
// AM335x's other modules are known by name, so that an access to one says it has no model.
#pragma once

#include <cstdint>
#include <string>

#include "bus.h"
#include "host_queue.h"
#include "peripherals.h"

namespace pruss_sim {

class HostBus {
public:
    explicit HostBus(pru_periph::Peripherals& devices);

    // Whether one of the board's devices answers at `address`.
    bool has_device(uint32_t address) const { return bus_.device_at(address) != nullptr; }
    // The access at the board's clock `cycle`: a read leaves its value in `access.value`.
    // False, with the reason in `error`, when nothing modelled answers there.
    bool access(HostAccess& access, uint64_t cycle, std::string& error);

private:
    pru_core::Bus bus_;
};

}  // namespace pruss_sim
