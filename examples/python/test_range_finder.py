# SPDX-License-Identifier: MIT
# An ultrasonic range finder (HC-SR04 style) on PRU0: firmware pulses the trigger on R30 bit 0
# and times the echo on R31 bit 1; the sensor is a Python callback that answers each trigger
# with an echo as long as the distance asks, 58 us per centimetre.
import pytest

import pruss_sim

FIRMWARE = """
    .set TRIGGER, 0
    .set ECHO, 1
    ldi r7, 0                   // measurements so far
measure:
    set r30, r30, TRIGGER       // a 10 us trigger pulse
    ldi r5, 1000
pulse:
    sub r5, r5, 1
    qbne pulse, r5, 0
    clr r30, r30, TRIGGER
rise:
    qbbc rise, r31, ECHO
    ldi r2, 0
high:                           // two cycles a pass while the echo is high
    add r2, r2, 1
    qbbs high, r31, ECHO
    lsl r2, r2, 1               // cycles
    lsl r8, r7, 2
    sbco &r2, c24, r8, 4
    add r7, r7, 1
    qbgt measure, r7, 3
    halt
"""
CYCLES_PER_US = 200
SENSOR_DELAY = 500 * CYCLES_PER_US  # from the trigger's end to the echo's start


class Sensor:
    """Answers each fall of the trigger with an echo for the next distance."""

    def __init__(self, board, distances_cm):
        self.board, self.distances = board, list(distances_cm)
        board.on("pru0.r30.0", "fall", self.triggered)

    def triggered(self, cycle, level):
        width = self.distances.pop(0) * 58 * CYCLES_PER_US
        self.board.set_pin_at(cycle + SENSOR_DELAY, "pru0.r31.1", 1)
        self.board.set_pin_at(cycle + SENSOR_DELAY + width, "pru0.r31.1", 0)


@pytest.mark.parametrize("distances", [[2, 100, 400], [37, 37, 5]])
def test_the_firmware_measures_each_echo(distances):
    board = pruss_sim.Board()
    Sensor(board, distances)
    board.pru0.load(pruss_sim.assemble(FIRMWARE))
    board.pru0.start()
    board.run(200_000_000)  # a second at most; it halts after three measurements
    assert not board.pru0.running and board.pru0.error is None
    measured = board.read("pru0-dram", 0, 3)
    for cycles, distance in zip(measured, distances):
        assert abs(cycles - distance * 58 * CYCLES_PER_US) <= 4
