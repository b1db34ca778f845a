/* SPDX-License-Identifier: MIT */
// Every device of the simulated board beside the cores, owned in one place and mapped into a
// Pruss by one call, so the simulated board and the in-memory test board are wired alike.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cm_per.h"
#include "control_module.h"
#include "ecap.h"
#include "gpio.h"
#include "iep.h"
#include "pruss.h"
#include "uart.h"
#include "warning.h"

namespace pru_periph {

class Peripherals {
public:
    // `intc` is the PRU-ICSS INTC block the devices raise their events on (the window's, at
    // pru_core::kIntc); null: no events.
    explicit Peripherals(volatile uint32_t* intc);
    Peripherals(const Peripherals&) = delete;
    Peripherals& operator=(const Peripherals&) = delete;

    // Maps every device into both cores' buses. The devices must outlive the Pruss's runs.
    void map(pru_core::Pruss& pruss);
    // Maps every device into `bus` at its address in the SoC's map, as the host CPU reaches it
    // (through /dev/mem): the PRU-ICSS's blocks at kWindowGlobal + their local base.
    void map_host(pru_core::Bus& bus);

    // Throws std::out_of_range for a module above 3.
    Gpio& gpio(unsigned module);
    CmPer& cm_per() { return cm_per_; }
    ControlModule& control_module() { return control_module_; }
    Iep& iep() { return iep_; }
    Ecap& ecap() { return ecap_; }    // set_pin_sink: the APWM pin, ecap0.apwm
    Uart& uart() { return uart_; }    // set_byte_sink: what firmware transmits

    // Every device's warnings to one place.
    void set_warning_sink(const WarningSink& sink);

private:
    // Where each device sits: at `address` in the PRU-ICSS's local map (`local`), or in the SoC's.
    struct Placement {
        pru_core::Device* device;
        uint32_t address;
        uint32_t size;
        const char* name;
        bool local;
    };
    std::vector<Placement> placements();

    std::array<std::unique_ptr<Gpio>, Gpio::kModules> gpio_;
    CmPer cm_per_;
    ControlModule control_module_;
    Iep iep_;
    Ecap ecap_;
    Uart uart_;
};

}  // namespace pru_periph
