/* SPDX-License-Identifier: MIT */
// A core's control block as firmware reaches it, either core's: whole, aligned words, read
// and written through the owning core (Core::control_read, Core::control_write), which keeps
// CONTROL, the counters and the constant table in step with the window.
#pragma once

#include "bus.h"

namespace pru_core {

class Core;

class ControlBlock : public Device {
public:
    static constexpr unsigned kLoadCycles = 4;

    explicit ControlBlock(Core& owner) : owner_(owner) {}

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;

private:
    Core& owner_;
};

}  // namespace pru_core
