// SPDX-License-Identifier: MIT
// CPU time per emulated second of the IEP, eCAP0 and UART0 when nothing but the scheduler
// drives them (deadline to deadline, as Pruss::run does), in busy uses: a 10 MHz PWM (period
// 20) on a recorded pin, 20 million edges a second; the IEP raising event 7 every 100 cycles
// with the hit cleared each time; the UART sending back to back at 3 Mbaud.
// The goal: each keeps up with the 200 MHz clock (under 1 s of CPU per emulated second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "ecap.h"
#include "iep.h"
#include "pruss_intc.h"
#include "uart.h"

namespace {

constexpr uint64_t kSecond = 200000000;

double cpu_seconds(const std::function<void()>& work)
{
    const std::clock_t start = std::clock();
    work();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void write(pru_core::Device& device, uint32_t offset, uint32_t value, uint64_t cycle, unsigned width = 4)
{
    device.write(offset, width, value, {cycle, 0});
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
    const uint64_t cycles = static_cast<uint64_t>(seconds * kSecond);
    std::vector<uint32_t> intc(PRUSS_INTC_SIZE / 4);
    bool ok = true;

    uint64_t edges = 0;
    pru_periph::Ecap ecap(intc.data(), [&edges](uint64_t, unsigned, bool) { ++edges; });
    write(ecap, pru_periph::Ecap::kEcctl2, 0x0200, 0, 2);
    write(ecap, pru_periph::Ecap::kCap1, 19, 0);
    write(ecap, pru_periph::Ecap::kCap1 + 4, 7, 0);
    write(ecap, pru_periph::Ecap::kEcctl2, 0x0210, 0, 2);
    const double ecap_cpu = cpu_seconds([&] {
        for (uint64_t next = ecap.next_deadline(); next <= cycles; next = ecap.next_deadline())
            ecap.advance(next);
    });
    std::printf("eCAP0 APWM, period 20: %llu edges, %.3f s of CPU per emulated second\n",
                static_cast<unsigned long long>(edges), ecap_cpu / seconds);
    ok = ok && ecap_cpu / seconds < 1.0;

    uint64_t hits = 0;
    pru_periph::Iep iep(intc.data());
    write(iep, pru_periph::Iep::kCmp0, 99, 0);
    write(iep, pru_periph::Iep::kCmpCfg, 3, 0);
    write(iep, pru_periph::Iep::kGlobalCfg, 0x111, 0);
    const double iep_cpu = cpu_seconds([&] {
        for (uint64_t next = iep.next_deadline(); next <= cycles; next = iep.next_deadline()) {
            iep.advance(next);
            write(iep, pru_periph::Iep::kCmpStatus, 1, next);  // what the firmware's handler does
            ++hits;
        }
    });
    std::printf("IEP, CMP0 every 100 cycles: %llu hits, %.3f s of CPU per emulated second\n",
                static_cast<unsigned long long>(hits), iep_cpu / seconds);
    ok = ok && iep_cpu / seconds < 1.0;

    uint64_t sent = 0;
    pru_periph::Uart uart(intc.data(), [&sent](uint64_t, uint8_t) { ++sent; });
    write(uart, pru_periph::Uart::kDll, 4, 0);  // 3 Mbaud
    write(uart, pru_periph::Uart::kLcr, 3, 0);
    write(uart, pru_periph::Uart::kPwremuMgmt, pru_periph::Uart::kUtrst, 0);
    write(uart, pru_periph::Uart::kThr, 'x', 0);
    const double uart_cpu = cpu_seconds([&] {
        for (uint64_t next = uart.next_deadline(); next <= cycles; next = uart.next_deadline()) {
            uart.advance(next);
            write(uart, pru_periph::Uart::kThr, 'x', next);
        }
    });
    std::printf("UART0 at 3 Mbaud: %llu characters, %.3f s of CPU per emulated second\n",
                static_cast<unsigned long long>(sent), uart_cpu / seconds);
    ok = ok && uart_cpu / seconds < 1.0;
    return ok ? 0 : 1;
}
