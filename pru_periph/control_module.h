/* SPDX-License-Identifier: MIT */
// The SoC's control module (pad configuration, device identification): plain storage, so that
// firmware that sets up its pads reads back what it wrote. Pad settings change nothing on the
// simulated board.
#pragma once

#include <cstdint>

#include "device.h"

namespace pru_periph {

class ControlModule : public SocModule {
public:
    static constexpr uint32_t kAddress = 0x44E10000;
    static constexpr uint32_t kSize = 0x2000;
    // Not in TI's latency table; it shares the wake-up domain's interconnect with GPIO0.
    static constexpr unsigned kDefaultLoadCycles = 38;

    ControlModule() : SocModule(kDefaultLoadCycles) {}

    AccessResult read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext& at) override;
    AccessResult write(uint32_t offset, unsigned width, uint32_t value, const AccessContext& at) override;
    void save(pru_core::StateWriter& out) const override;
    void restore(pru_core::StateReader& in) override;

private:
    uint32_t words_[kSize / 4] = {};
};

}  // namespace pru_periph
