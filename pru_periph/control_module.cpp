// SPDX-License-Identifier: MIT
#include "control_module.h"

#include "lanes.h"

namespace pru_periph {

pru_core::AccessResult ControlModule::read(uint32_t offset, unsigned width, uint32_t& value,
                                           const pru_core::AccessContext&)
{
    value = from_lanes(offset, width, words_[(register_of(offset) % kSize) / 4]);
    return {load_cycles_, {}};
}

pru_core::AccessResult ControlModule::write(uint32_t offset, unsigned width, uint32_t value,
                                            const pru_core::AccessContext&)
{
    uint32_t& word = words_[(register_of(offset) % kSize) / 4];
    const uint32_t lanes = lane_mask(offset, width);
    word = (word & ~lanes) | to_lanes(offset, width, value);
    return {1, {}};
}

}  // namespace pru_periph
