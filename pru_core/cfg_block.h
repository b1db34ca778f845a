/* SPDX-License-Identifier: MIT */
// The CFG block as firmware reaches it: storage in the window, as the host maps it, except
// that REVID is a constant and every CGR clock-stop request is acknowledged at once (each
// _CLK_STOP_ACK bit reads as its _CLK_STOP_REQ bit), so firmware that waits for the
// acknowledgement before it clears _CLK_EN goes on. The clock enables stop nothing.
#pragma once

#include "board_view.h"
#include "bus.h"

namespace pru_core {

class CfgBlock : public Device {
public:
    static constexpr unsigned kLoadCycles = 3;
    static constexpr uint32_t kSize = 0x2000;
    // CGR holds six triplets from bit 0 (PRU0, PRU1, INTC, UART, eCAP, IEP): REQ, ACK, EN.
    static constexpr uint32_t kCgrRequests = 0x9249, kCgrAcks = kCgrRequests << 1;

    // `block`: the CFG block's first word in the window.
    explicit CfgBlock(volatile uint32_t* block) : block_(block) {}

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;

    // A host may have written REVID or CGR's acknowledgements in the window: put them back.
    void settle();

    static uint32_t acknowledged(uint32_t cgr) { return (cgr & ~kCgrAcks) | (cgr & kCgrRequests) << 1; }

private:
    volatile uint32_t* word(uint32_t offset) const { return block_ + offset / 4; }

    volatile uint32_t* block_;
};

}  // namespace pru_core
