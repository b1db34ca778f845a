// SPDX-License-Identifier: MIT
#include "peripherals.h"

#include <stdexcept>
#include <string>

namespace pru_periph {

// Builds the board's devices, hands the INTC block to those that raise events, and describes where
// each device sits in one table from placements(). Mapping for the PRUs, mapping for the host and
// saving or restoring state all walk that table, so they cover the same devices in the same order.
// The ADC also holds a pointer to cm_wkup_, which is declared before it and so is built first and
// destroyed last.
Peripherals::Peripherals(volatile uint32_t* intc, const volatile uint32_t* mii_rt)
    : iep_(intc), ecap_(intc), uart_(intc), adc_(intc, mii_rt, &cm_wkup_)
{
    cm_wkup_.set_adc_clock(true);
    adc_.set_as_booted();
    for (unsigned m = 0; m < Gpio::kModules; ++m)
        gpio_[m] = std::make_unique<Gpio>(m, intc);
}

Gpio& Peripherals::gpio(unsigned module)
{
    // The parameter is unsigned, so a negative argument wraps to a large number and is rejected
    // here too.
    if (module >= Gpio::kModules)
        throw std::out_of_range("there are GPIO modules 0..3, not " + std::to_string(module));
    return *gpio_[module];
}

void Peripherals::reset_adc()
{
    cm_wkup_.set_adc_clock(false);
    adc_.reset();
}

// The row order is also the order of the saved state: moving or inserting a row makes earlier
// saves unreadable. The device pointers are borrowed from this object.
std::vector<Peripherals::Placement> Peripherals::placements()
{
    static const char* const kGpioNames[Gpio::kModules] = {"GPIO0", "GPIO1", "GPIO2", "GPIO3"};
    std::vector<Placement> places;
    for (unsigned m = 0; m < Gpio::kModules; ++m)
        places.push_back({gpio_[m].get(), Gpio::kAddress[m], Gpio::kSize, kGpioNames[m], false});
    places.push_back({&cm_per_, CmPer::kAddress, CmPer::kSize, "CM_PER", false});
    places.push_back({&cm_wkup_, CmWkup::kAddress, CmWkup::kSize, "CM_WKUP", false});
    places.push_back({&adc_, Adc::kAddress, Adc::kSize, "ADC_TSC", false});
    places.push_back({&control_module_, ControlModule::kAddress, ControlModule::kSize, "Control module", false});
    places.push_back({&iep_, Iep::kLocalBase, Iep::kSize, "the IEP", true});
    places.push_back({&ecap_, Ecap::kLocalBase, Ecap::kSize, "eCAP0", true});
    places.push_back({&uart_, Uart::kLocalBase, Uart::kSize, "UART0", true});
    return places;
}

void Peripherals::map(pru_core::Pruss& pruss)
{
    // No path cost given: each device charges its own, which set_load_cycles() changes.
    for (const Placement& place : placements()) {
        if (place.local)
            pruss.map_device(place.address, place.size, *place.device, place.name);
        else
            pruss.map_soc_device(place.address, place.size, *place.device, place.name);
    }
}

void Peripherals::map_host(pru_core::Bus& bus)
{
    // The IEP, a local device, lands at kWindowGlobal + 0x2E000, while GPIO1 keeps 0x4804C000.
    for (const Placement& place : placements())
        bus.map_device(place.local ? pru_core::kWindowGlobal + place.address : place.address, place.size,
                       *place.device, place.name);
}

void Peripherals::save(pru_core::StateWriter& out)
{
    for (const Placement& place : placements())
        place.device->save(out);
}

// This loop checks no names or lengths, so each device must consume exactly what its save() wrote.
void Peripherals::restore(pru_core::StateReader& in)
{
    for (const Placement& place : placements())
        place.device->restore(in);
}

// This does not walk placements(): a new device that warns must be added here by hand.
void Peripherals::set_warning_sink(const WarningSink& sink)
{
    for (auto& gpio : gpio_)
        gpio->set_warning_sink(sink);
    uart_.set_warning_sink(sink);
    adc_.set_warning_sink(sink);
}

void Peripherals::report_counted_warnings()
{
    adc_.report_dropped_writes();
}

}  // namespace pru_periph
