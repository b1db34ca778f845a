# SPDX-License-Identifier: MIT
# Firmware that says hello on UART0 at 115 200 baud: what it sent, and when.
import pytest

import pruss_sim

HELLO = """
        .data
text:   .byte   0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x0a     // "hello\\n"
        .text
        ldi     r1, 104
        sbco    &r1, c7, 0x20, 4        // DLL: 115 200 baud from the 192 MHz clock
        ldi     r1, 3
        sbco    &r1, c7, 0x0c, 4        // LCR: 8N1
        ldi     r1, 0x6000
        sbco    &r1, c7, 0x30, 4        // PWREMU_MGMT: transmitter and receiver out of reset
        ldi     r4, text
next:   lbbo    &r2, r4, 0, 1
thre:   lbco    &r3, c7, 0x14, 4        // LSR: wait for THRE
        qbbc    thre, r3, 5
        sbco    &r2, c7, 0, 4
        add     r4, r4, 1
        qbgt    next, r4, text + 6
        halt
"""
CHARACTER_CYCLES = 17_333  # 10 bits at 115 200 baud (16 x 104 periods of the 192 MHz clock each)


@pytest.fixture
def board():
    board = pruss_sim.Board()
    board.pru0.load(pruss_sim.assemble(HELLO))
    board.pru0.start()
    return board


def test_hello_goes_out_whole(board):
    board.run(200_000)
    assert board.uart0.sent == b"hello\n"
    assert not board.pru0.running  # halted after the last character went into the holding register


def test_each_character_takes_its_time_on_the_line(board):
    arrivals = []

    def watch(cycle):  # a look every 100 cycles
        if len(board.uart0.sent) > len(arrivals):
            arrivals.append(cycle)
        board.at(cycle + 100, watch)

    board.at(0, watch)
    board.run(120_000)
    assert len(arrivals) == 6
    gaps = [later - earlier for earlier, later in zip(arrivals, arrivals[1:])]
    assert all(abs(gap - CHARACTER_CYCLES) <= 100 for gap in gaps), gaps


ECHO = """
        ldi     r1, 104
        sbco    &r1, c7, 0x20, 4        // DLL
        ldi     r1, 3
        sbco    &r1, c7, 0x0c, 4        // LCR: 8N1
        ldi     r1, 0x6000
        sbco    &r1, c7, 0x30, 4        // PWREMU_MGMT
wait:   lbco    &r3, c7, 0x14, 4        // LSR: a character received?
        qbbc    wait, r3, 0
        lbco    &r2, c7, 0, 4           // RBR
        add     r2, r2, 1               // answers with the next letter
thre:   lbco    &r3, c7, 0x14, 4
        qbbc    thre, r3, 5
        sbco    &r2, c7, 0, 4
        qba     wait
"""


@pytest.mark.parametrize("text, answer", [(b"HAL", b"IBM"), ("abc", b"bcd")])
def test_firmware_answers_what_the_host_sends(text, answer):
    board = pruss_sim.Board()
    board.pru0.load(pruss_sim.assemble(ECHO))
    board.pru0.start()
    board.run(1000)  # the UART set up
    board.uart0.send(text)
    board.run(10 * CHARACTER_CYCLES)
    assert board.uart0.sent == answer
