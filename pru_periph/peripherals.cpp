// SPDX-License-Identifier: MIT
#include "peripherals.h"

#include <stdexcept>
#include <string>

namespace pru_periph {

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
    if (module >= Gpio::kModules)
        throw std::out_of_range("there are GPIO modules 0..3, not " + std::to_string(module));
    return *gpio_[module];
}

void Peripherals::reset_adc()
{
    cm_wkup_.set_adc_clock(false);
    adc_.reset();
}

void Peripherals::map(pru_core::Pruss& pruss)
{
    static const char* const kGpioNames[Gpio::kModules] = {"GPIO0", "GPIO1", "GPIO2", "GPIO3"};
    // No path cost given: each device charges its own, which set_load_cycles() changes.
    for (unsigned m = 0; m < Gpio::kModules; ++m)
        pruss.map_soc_device(Gpio::kAddress[m], Gpio::kSize, *gpio_[m], kGpioNames[m]);
    pruss.map_soc_device(CmPer::kAddress, CmPer::kSize, cm_per_, "CM_PER");
    pruss.map_soc_device(CmWkup::kAddress, CmWkup::kSize, cm_wkup_, "CM_WKUP");
    pruss.map_soc_device(Adc::kAddress, Adc::kSize, adc_, "ADC_TSC");
    pruss.map_soc_device(ControlModule::kAddress, ControlModule::kSize, control_module_, "Control module");
    pruss.map_device(Iep::kLocalBase, Iep::kSize, iep_, "the IEP");
    pruss.map_device(Ecap::kLocalBase, Ecap::kSize, ecap_, "eCAP0");
    pruss.map_device(Uart::kLocalBase, Uart::kSize, uart_, "UART0");
}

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
