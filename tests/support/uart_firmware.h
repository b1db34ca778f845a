/* SPDX-License-Identifier: MIT */
// Pieces of UART0 firmware, in our assembly, that the device and board tests share.
#pragma once

#include <string>

namespace pruss_test {

// UART0 at 115 200 baud (DLL 104, DLH 0, 16x oversampling), line control `lcr` (3: 8N1), out
// of reset; with `receive`, also the FIFOs on and cleared and the receiver out of reset.
// Uses r1.
inline std::string uart0_setup(bool receive = false, unsigned lcr = 3)
{
    std::string text = R"(
        ldi     r1, 104
        sbco    &r1, c7, 0x20, 4        // DLL
        ldi     r1, 0
        sbco    &r1, c7, 0x24, 4        // DLH
        sbco    &r1, c7, 0x34, 4        // MDR: 16x oversampling
)";
    if (receive)
        text += R"(
        ldi     r1, 0x07
        sbco    &r1, c7, 0x08, 4        // FCR: FIFOs on and cleared
)";
    text += "        ldi     r1, " + std::to_string(lcr) + "\n" + R"(
        sbco    &r1, c7, 0x0c, 4        // LCR
)";
    text += receive ? "        ldi     r1, 0x6001        // PWREMU_MGMT: receiver and transmitter out of reset\n"
                    : "        ldi     r1, 0x6000        // PWREMU_MGMT: transmitter out of reset\n";
    text += "        sbco    &r1, c7, 0x30, 4\n";
    return text;
}

// Sends the `count` bytes at the data label `text`, each once THR is free (uses r2 to r4).
inline std::string uart0_send_text(unsigned count)
{
    return R"(
        ldi     r4, text
next:   lbbo    &r2, r4, 0, 1
thre:   lbco    &r3, c7, 0x14, 4
        qbbc    thre, r3, 5             // LSR.THRE
        sbco    &r2, c7, 0, 4           // THR
        add     r4, r4, 1
        qbgt    next, r4, text + )" + std::to_string(count) + "\n";
}

// From the label `next`: waits for a received character and sends it back (r2 holds it;
// uses r3). What follows the THR store decides whether to go on.
const char* const kUartEchoOne = R"(
next:   lbco    &r3, c7, 0x14, 4
        qbbc    next, r3, 0             // LSR.DR
        lbco    &r2, c7, 0, 4           // RBR
thre:   lbco    &r3, c7, 0x14, 4
        qbbc    thre, r3, 5             // LSR.THRE
        sbco    &r2, c7, 0, 4           // THR
)";

}  // namespace pruss_test
