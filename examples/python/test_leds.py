# SPDX-License-Identifier: MIT
# The LED firmware on PRU1, tested from Python: a command posted in shared RAM changes the
# frame the firmware sends on its pin, read off the pin with the WS2812 decoder.
import pathlib

import pytest

import pruss_sim

FIRMWARE = pathlib.Path(__file__).resolve().parents[2] / "firmware" / "leds" / "leds.asm"
COMMAND_WORD = 1840  # command, animation, time, colour
RAW = 1
FRAME_CYCLES = 2_000_000  # a frame every 10 ms


@pytest.fixture(scope="module")
def image():
    return pruss_sim.assemble(path=FIRMWARE)


def post(board, animation, time_ms, colour):
    """As led-command posts: the parameters first, the command word last."""
    board.write("shared", COMMAND_WORD + 1, [animation, time_ms, colour])
    board.write("shared", COMMAND_WORD, 4)


@pytest.mark.parametrize("colour", [0x12345600, 0xA5C33CFF, 0x00FF0000])
def test_a_raw_command_lights_every_led_in_its_colour(image, colour):
    board = pruss_sim.Board()
    edges = []
    board.on("pru1.r30.5", "change", lambda cycle, level: edges.append((cycle, level)))
    board.pru1.load(image)
    board.pru1.start()
    board.run(2 * FRAME_CYCLES)  # the first frame goes out in the second slot
    assert pruss_sim.ws2812.decode(edges) == [(0, 0, 0)] * 16  # dark until the first command
    post(board, RAW, 0, colour)
    board.run(3 * FRAME_CYCLES)
    assert board.read("shared", COMMAND_WORD) == 0  # taken
    expected = (colour >> 24, colour >> 16 & 0xFF, colour >> 8 & 0xFF)
    assert pruss_sim.ws2812.decode(edges, end=board.cycle) == [expected] * 16


def test_a_cut_frame_decodes_as_far_as_it_latched(image):
    board = pruss_sim.Board()
    edges = []
    board.on("pru1.r30.5", "change", lambda cycle, level: edges.append((cycle, level)))
    board.pru1.load(image)
    board.pru1.start()
    board.run(2 * FRAME_CYCLES)
    assert len(edges) == 2 * 24 * 16
    # Cut on LED 4's first rise: the pin is left high, nothing latches.
    with pytest.raises(ValueError, match="no complete frame yet"):
        pruss_sim.ws2812.decode(edges[: 2 * 24 * 4 + 1])
    # Cut after LED 3's last bit: the low that follows latches four LEDs.
    assert pruss_sim.ws2812.decode(edges[: 2 * 24 * 4]) == [(0, 0, 0)] * 4
