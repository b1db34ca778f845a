/* SPDX-License-Identifier: MIT */
// The SoC's map as the host CPU reaches it through /dev/mem, for the board's devices (the GPIO
// modules, CM_PER, the control module, the PRU-ICSS's IEP, eCAP and UART): the same device
// objects the cores reach, so a host access has a firmware access's side effects. The
// AM335x's other modules are known by name, so that an access to one says it has no model.
#pragma once

#include <cstdint>
#include <optional>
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
    // Why nothing modelled answers at `address` (a module without a model, or no module).
    std::string refusal(uint32_t address, unsigned width);

private:
    pru_core::Bus bus_;
};

// A host access through /dev/mem, checked as `pruss-sim devmem` takes it: `width_bits` 8, 16
// or 32, the address a multiple of the width, the value within it. The reason when it is not.
std::optional<std::string> bad_host_access(uint32_t address, unsigned width_bits, std::optional<uint64_t> value,
                                           const std::string& address_text, const std::string& value_text);

// Where a host access of `width` bytes at `address` lands: one of the board's devices, the
// PRU-ICSS window (`offset` into it) or the DDR pool at `ddr_phys` (`offset` into it), or none.
struct HostTarget {
    enum class Kind { device, window, pool, none } kind = Kind::none;
    uint32_t offset = 0;
};
HostTarget host_target(const HostBus& bus, uint32_t address, unsigned width, std::optional<uint32_t> ddr_phys,
                       uint32_t ddr_size);

// As the host writes CONTROL, in one atomic read-modify-write as the library's are (a running
// board updates the register at the same time): RUNSTATE is the core's, never the writer's.
void store_control(uint32_t* control, uint32_t value);

// A host access to memory at `base` + `offset`: in the window (`in_window`; `intc` and
// `control` are its INTC's and the two CONTROLs' offsets) CONTROL keeps RUNSTATE and the
// INTC's registers act as the library's writes do, and both take 32-bit accesses only
// (BoardError otherwise). Returns what a load reads; 0 for a store.
uint32_t host_memory_access(uint8_t* base, uint32_t offset, bool in_window, unsigned width,
                            std::optional<uint32_t> value, uint32_t intc, const uint32_t (&control)[2]);

}  // namespace pruss_sim
