/* SPDX-License-Identifier: MIT */
// The AM335x SoC modules a PRU reaches through the OCP master port, by name and address
// range, so that an access to one without a model names it.
#pragma once

#include <cstdint>

namespace pru_core {

struct SocModule {
    uint32_t base;
    uint32_t size;
    const char* name;
};

extern const SocModule kSocModules[];
extern const unsigned kSocModuleCount;

}  // namespace pru_core
