// SPDX-License-Identifier: MIT
// Our VCD as other tools read it: Debian's sigrok-cli decodes the LED firmware's WS2812 pin and
// UART0's transmit line from a dump of `pruss-sim run --vcd-pins`. Skipped, saying so, where
// sigrok-cli is not installed.
#include "assembler.h"
#include "process.h"
#include "sim_board.h"
#include "uart_firmware.h"
#include "vcd_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pruss_test {
namespace {

bool have_sigrok()
{
    return run_process({"/bin/sh", "-c", "command -v sigrok-cli"}).exit_status == 0;
}

ProcessResult decode(const std::string& vcd, const std::string& decoder, const std::string& annotation)
{
    return run_process({"sigrok-cli", "-i", vcd, "-I", "vcd", "-P", decoder, "-A", annotation});
}

void run_board(const SimBoard& board, const std::string& cycles, const std::string& vcd, const std::string& pins)
{
    const ProcessResult run = run_process({pruss_sim_path(), "run", board.root(), "--speed", "max", "--cycles", cycles,
                                           "--vcd", vcd, "--vcd-pins", pins});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Only the wires asked for, each name once in the whole dump (what sigrok goes by).
    ASSERT_EQ(read_vcd(vcd).wires.size(), 1u);
}

TEST(VcdTools, SigrokDecodesTheUartLine)
{
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli): the decode is not checked";
    // LCR 0x1b: 8 bits, even parity, 1 stop bit.
    const pruss_asm::Assembly firmware = pruss_asm::assemble(pruss_test::uart0_setup(false, 0x1b) + R"(
        ldi     r2.w0, 0x5250           // "PRU", one byte at a time
        ldi     r2.w2, 0x0055
next:   lbco    &r3, c7, 0x14, 4
        qbbc    next, r3, 5             // LSR.THRE
        sbco    &r2, c7, 0, 4
        lsr     r2, r2, 8
        qbne    next, r2, 0
        halt
)");
    ASSERT_TRUE(firmware.ok());
    SimBoard board;
    board.start(0, firmware.text);
    const std::string vcd = board.root() + "/uart.vcd";
    run_board(board, "120000", vcd, "uart0.txd");
    const ProcessResult decoded = decode(vcd, "uart:rx=uart0_txd:baudrate=115385:parity=even", "uart=rx-data");
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "uart-1: 50\nuart-1: 52\nuart-1: 55\n");
}

TEST(VcdTools, SigrokDecodesTheLedPin)
{
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli): the decode is not checked";
    SimBoard board;
    const ProcessResult load = run_process({pruss_sim_path(), "load", board.root(), "pru1",
                                            LEDS_FIRMWARE_DIR "/text.bin", LEDS_FIRMWARE_DIR "/data.bin"});
    ASSERT_EQ(load.exit_status, 0) << load.err;
    // The LED command block as led-command --red 255 --green 96 --blue 0 --animation raw posts it.
    for (const auto& [word, value] : {std::pair<uint32_t, uint32_t>{1841, 1}, {1842, 10000}, {1843, 0xff600000}, {1840, 4}})
        board.write_word(kSharedRam + 4 * word, value);
    ASSERT_EQ(run_process({pruss_sim_path(), "start", board.root(), "pru1"}).exit_status, 0);
    const std::string vcd = board.root() + "/leds.vcd";
    run_board(board, "4000000", vcd, "pru1.r30.5");
    const ProcessResult decoded = decode(vcd, "rgb_led_ws281x:din=pru1_r30_5", "rgb_led_ws281x=rgb");
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    std::string ring;
    for (int led = 0; led < 16; ++led)
        ring += "rgb_led_ws281x-1: #ff6000\n";
    EXPECT_NE(decoded.out.find(ring), std::string::npos) << decoded.out;
}

}  // namespace
}  // namespace pruss_test
