// SPDX-License-Identifier: MIT
#include "peripherals.h"

#include <stdexcept>
#include <string>

namespace pru_periph {

Peripherals::Peripherals(volatile uint32_t* intc)
{
    for (unsigned m = 0; m < Gpio::kModules; ++m)
        gpio_[m] = std::make_unique<Gpio>(m, intc);
}

Gpio& Peripherals::gpio(unsigned module)
{
    if (module >= Gpio::kModules)
        throw std::out_of_range("there are GPIO modules 0..3, not " + std::to_string(module));
    return *gpio_[module];
}

void Peripherals::set_warning_sink(const WarningSink& sink)
{
    for (auto& gpio : gpio_)
        gpio->set_warning_sink(sink);
}

}  // namespace pru_periph
