/* SPDX-License-Identifier: MIT */
// The INTC as the cores reach it: the shared pruss_intc model on the window's INTC block,
// which the host library updates too.
#pragma once

#include "bus.h"

namespace pru_core {

// Byte and half-word accesses are taken. A narrower store is a store of the whole register
// with the other bytes as a read of it gives them; those bytes are 0 for the index registers
// (write-only, they read 0) and for the registers where a 1 sets or clears (SRSR, SECR, ESR,
// ECR), so a narrow store there changes only the bits it carries.
class IntcDevice : public Device {
public:
    static constexpr unsigned kLoadCycles = 3;

    explicit IntcDevice(volatile uint32_t* block) : block_(block) {}

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;

private:
    uint32_t register_value(uint32_t reg) const;

    volatile uint32_t* const block_;
};

}  // namespace pru_core
