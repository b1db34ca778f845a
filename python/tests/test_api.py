# SPDX-License-Identifier: MIT
# The module's calls and their refusals: assembling, loading and starting cores, registers,
# memory, pins and events.
import os
import re
import subprocess

import pytest

import pruss_sim
from conftest import TOOL, load

STORE_AND_HALT = """
    ldi r1, 5
    add r2, r1, 3
    sbco &r2, c24, 0, 4
    halt
"""


def test_assemble_gives_words_data_and_listing():
    image = pruss_sim.assemble(".data\nvalue: .word 0x11223344\n.text\nldi r1, 7\nhalt\n")
    assert len(image.text) == 8
    assert image.data == bytes([0x44, 0x33, 0x22, 0x11])
    assert "ldi r1, 7" in image.listing
    assert pruss_sim.disassemble(int.from_bytes(image.text[:4], "little")).startswith("ldi r1")


def test_assemble_reads_includes_beside_the_path_and_takes_defines(tmp_path):
    (tmp_path / "values.hp").write_text("#define SEVEN 7\n")
    source = tmp_path / "main.p"
    source.write_text('#include "values.hp"\nldi r1, SEVEN + EXTRA\nhalt\n')
    image = pruss_sim.assemble(path=source, defines={"EXTRA": 2})
    assert image.text[:4] == pruss_sim.assemble("ldi r1, 9").text


@pytest.mark.parametrize(
    "source, kwargs, message",
    [
        ("ldi r1, 1\nfoo r1\n", {}, "prog.p:2: error: unknown instruction 'foo'"),
        ("qba nowhere\n", {}, "prog.p:1: error:"),
        ("#include \"missing.hp\"\n", {}, "prog.p:1: error:"),
        ("ldi r1, 1\n", {"version": 4}, "core version 4 does not exist"),
        ("ldi r1, 1\n", {"defines": {"1x": 1}}, "1x"),
    ],
)
def test_assemble_refuses_with_the_assemblers_lines(source, kwargs, message):
    with pytest.raises(ValueError) as raised:
        pruss_sim.assemble(source, path="prog.p", **kwargs)
    assert message in str(raised.value)
    if "error:" in message:
        assert raised.type is pruss_sim.AsmError


def test_a_program_stores_halts_and_shows_its_state(board):
    load(board, 0, STORE_AND_HALT)
    assert board.pru0.running
    cycles = board.run(100_000)
    assert cycles < 100_000  # stopped once both cores were halted
    assert board.cycle == cycles
    assert board.read("pru0-dram", 0) == 8
    assert (board.pru0.regs[1], board.pru0.regs[2]) == (5, 8)
    assert board.pru0.pc == 3 and not board.pru0.running and board.pru0.error is None
    assert board.run(1000) == 0  # nothing runs


def test_load_takes_bytes_paths_and_separate_data(board, tmp_path):
    image = pruss_sim.assemble("lbco &r1, c24, 0, 4\nhalt\n")
    path = tmp_path / "text.bin"
    path.write_bytes(image.text)
    board.pru1.load(str(path), (0xCAFE).to_bytes(4, "little"))
    board.pru1.start()
    board.run(1000)
    assert board.pru1.regs[1] == 0xCAFE
    assert board.read("pru1-iram", 0, 2) == [int.from_bytes(image.text[i : i + 4], "little") for i in (0, 4)]


@pytest.mark.parametrize(
    "text, data, error, message",
    [
        (b"", None, ValueError, "the text image is empty"),
        (b"\0" * 6, None, ValueError, "holds 6 bytes: a text image is a run of 4-byte instruction words"),
        (b"\0" * 8196, None, ValueError, "holds more than 8192 bytes: it does not fit the instruction RAM"),
        (b"\0" * 4, b"\0" * 8193, ValueError, "holds more than 8192 bytes: it does not fit the data RAM"),
        ("/nonexistent/text.bin", None, ValueError, "cannot open /nonexistent/text.bin: No such file or directory"),
        ("/", None, ValueError, "cannot open /: Is a directory"),
        ("/dev/zero", None, ValueError, r"cannot open /dev/zero: not a regular file \(a character device\)"),
        (b"\0" * 4, "/dev/zero", ValueError, r"cannot open /dev/zero: not a regular file \(a character device\)"),
        (42, None, TypeError, "text must be bytes, a path or an Image"),
    ],
)
def test_load_refuses_images_that_do_not_fit(board, text, data, error, message):
    board.write("pru0-iram", 0, 0x2A000000)
    with pytest.raises(error, match=message):
        board.pru0.load(text, data)
    assert board.read("pru0-iram", 0) == 0x2A000000  # nothing was written


def test_load_reads_a_path_whole_and_regular_files_only(board, tmp_path):
    big = tmp_path / "big.bin"
    big.write_bytes(b"\0" * 8193)
    fifo = tmp_path / "fifo.bin"
    os.mkfifo(fifo)  # nobody writes it: refused, not waited on
    for text, data, message in [
        (big, None, f"{big} holds more than 8192 bytes: it does not fit the instruction RAM"),
        (b"\0" * 4, big, f"{big} holds more than 8192 bytes: it does not fit the data RAM"),
        (fifo, None, f"cannot open {fifo}: not a regular file (a FIFO)"),
    ]:
        with pytest.raises(ValueError, match=re.escape(message)):
            board.pru0.load(text, data)


def test_halt_step_and_reset(board):
    load(board, 0, "ldi r1, 1\nadd r1, r1, 1\nadd r1, r1, 1\nqba 1\n")
    board.run(3)
    board.pru0.halt()
    assert not board.pru0.running
    pc = board.pru0.pc
    value = board.pru0.regs[1]
    board.pru0.step()
    assert board.pru0.pc == (pc + 1 if pc < 3 else 1)
    board.pru0.step(4)
    assert board.pru0.regs[1] > value and not board.pru0.running
    board.pru0.reset()
    assert board.pru0.pc == 0 and not board.pru0.running
    board.pru0.start(pc=1)
    with pytest.raises(RuntimeError, match="PRU0 is running: halt it before stepping"):
        board.pru0.step()
    board.run(100)
    board.pru0.reset()  # of a running core: it stops, at the start word
    assert board.pru0.pc == 1 and not board.pru0.running
    board.run(100)
    assert board.pru0.pc == 1 and not board.pru0.running


def test_registers_read_and_write(board):
    regs = board.pru1.regs
    regs[7] = 0xFFFFFFFF
    assert regs[7] == 0xFFFFFFFF and len(regs) == 32 and list(regs)[7] == 0xFFFFFFFF
    regs[30] = 1 << 5
    assert board.pins["pru1.r30.5"] == 1
    board.pins["pru1.r31.2"] = 1
    assert regs[31] & 0x3FFFFFFF == 1 << 2


@pytest.mark.parametrize(
    "index, value, error, message",
    [
        (32, 0, IndexError, r"register r32 does not exist \(r0..r31\)"),
        (-1, 0, IndexError, "register r-1 does not exist"),
        (3, 1 << 32, ValueError, "r3 value 4294967296 is not a number from 0 to 0xffffffff"),
        (3, -1, ValueError, "is not a number from 0 to 0xffffffff"),
        (3, "7", TypeError, "r3 value must be an int"),
        (31, 0, ValueError, "r31 reads the inputs"),
    ],
)
def test_registers_refuse(board, index, value, error, message):
    with pytest.raises(error, match=message):
        board.pru0.regs[index] = value


def test_a_program_error_halts_the_core_and_says_where(board):
    load(board, 1, "ldi r1, 1\njmp 2047\n")  # off the end of the instruction RAM
    board.run(100)
    error = board.pru1.error
    assert error.core == 1 and error.pc == 2048
    assert error.message.startswith("PRU1: PC 0x0800") and "outside the instruction RAM" in str(error)
    assert not board.pru1.running and board.pru0.error is None


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda b: b.read("flash", 0), ValueError, r"no memory 'flash' on an am33xx board \(pru0-dram, .*ddr, or a byte offset\)"),
        (lambda b: b.read("shared", 3071, 2), IndexError, "words 3071 to 3072 run past the end of shared"),
        (lambda b: b.read("pru0-dram", -1), IndexError, "word -1 is before the start"),
        (lambda b: b.read(6, 0), ValueError, "memory offset 6 is not a multiple of 4"),
        (lambda b: b.read(0xC0000, 0), IndexError, r"past the end of the memory file \(0x000c0000 bytes\) from byte offset 786432"),
        (lambda b: b.read("shared", 0, 0), ValueError, "count must be at least 1"),
        (lambda b: b.write("shared", 0, 1 << 32), ValueError, "value 4294967296 is not a number from 0 to 0xffffffff"),
        (lambda b: b.write("shared", 0, []), ValueError, "no values to write"),
        (lambda b: b.write("ddr", 0x10000, [1]), IndexError, "words 65536 to 65536 run past the end of ddr"),
        (lambda b: b.pru0.start(2048), IndexError, r"start word 2048 is outside the instruction RAM \(0..2047\)"),
        (lambda b: b.run(-1), ValueError, "cannot run -1 cycles"),
        (lambda b: b.send_event(64), IndexError, r"system event 64 does not exist \(0..63\)"),
        (lambda b: b.pins["pru2.r30.1"], ValueError, r"there is no pru2 \(pru0, pru1\)"),
        (lambda b: b.pins["pru0.r30.32"], ValueError, "has bits 0..31, not 32"),
        (lambda b: b.pins.__setitem__("pru0.r30.1", 1), ValueError, "is an output"),
        (lambda b: b.pins.__setitem__("pru0.r31.30", 1), ValueError, "host interrupt 0"),
        (lambda b: b.pins.__setitem__("gpio1.3", 2), ValueError, "a pin's level is 0 or 1, not '2'"),
        (lambda b: b.at(-5, print), ValueError, "before the board's start"),
    ],
)
def test_refusals_say_what_is_wrong(board, call, error, message):
    with pytest.raises(error, match=message):
        call(board)


def test_memory_by_name_and_by_offset_is_the_same_word(board):
    board.write("shared", 4, [1, 2, 3])
    assert board.read(0x10000, 4, 3) == [1, 2, 3]
    board.write("ddr", 0, 0xDEADBEEF)
    assert board.read(0x80000, 0) == 0xDEADBEEF
    assert board.read(0x20000, 0) == 0x4E82A900  # the INTC revision of a fresh board, as pruss-sim create makes it


@pytest.mark.parametrize("variant, message", [("am18xx", "an am18xx board cannot run"), ("am99", "unknown variant 'am99'")])
def test_only_am33xx_boards_run(variant, message):
    with pytest.raises(ValueError, match=message):
        pruss_sim.Board(variant)


@pytest.mark.parametrize("ocp_open, expected", [(False, 0x1A), (True, 0x0A)])
def test_ocp_open_clears_standby_init(ocp_open, expected):
    assert pruss_sim.Board(ocp_open=ocp_open).read(0x26000, 1) == expected


def test_events_from_the_host_and_from_firmware(board):
    board.send_event(17)
    assert board.pending_events() == [17]
    board.clear_event(17)
    load(board, 0, "ldi r31, 32 | 3\nhalt\n")  # strobe: system event 16 + 3
    board.run(100)
    assert board.pending_events() == [19]


def test_gpio_inputs_reach_the_module(board):
    board.pins["gpio1.13"] = 1
    assert board.pins["gpio1.13"] == 1
    board.pins["gpio1.13"] = 0
    assert board.pins["gpio1.13"] == 0


GPIO1 = 0x4804C000


def test_devmem_reaches_the_devices_the_window_and_the_pool(board):
    board.devmem(GPIO1 + 0x134, 0xFFFFDFFF)  # OE: bit 13 an output
    board.devmem(GPIO1 + 0x194, 1 << 13)  # SETDATAOUT
    assert board.pins["gpio1.13"] == 1 and board.devmem(GPIO1 + 0x13C) == 1 << 13
    board.devmem(0x4A310004, 0xAB, width=8)
    assert board.read("shared", 1) == 0xAB
    board.devmem(0x9F6C0008, 0xBEEF, width=16)
    assert board.read("ddr", 2) == 0xBEEF and board.devmem(0x9F6C0008, width=16) == 0xBEEF
    load(board, 0, "loop:\n    qba loop\n")
    board.devmem(0x4A322000, 1)  # CONTROL: halted at once
    assert not board.pru0.running


@pytest.mark.parametrize(
    "args, message",
    [
        ((0x4A322000, None, 16), "CONTROL takes 32-bit accesses only"),
        ((0x4A320010, 1, 8), "the INTC takes 32-bit accesses only"),
        ((0x4A310001, None, 16), r"address 0x4a310001 is not a multiple of 2 \(the width in bytes\)"),
        ((0x4A310000, 0x1FF, 8), "value 511 does not fit 8 bits"),
        ((0x40000000, None, 32), "boot ROM at 0x40000000 is not modelled"),
        ((0x4A310000, None, 12), "width 12 is not 8, 16 or 32"),
        ((1 << 32, None, 32), "address 4294967296 is not a number from 0 to 0xffffffff"),
    ],
)
def test_devmem_refuses_as_pruss_sim_devmem_does(board, args, message):
    with pytest.raises(ValueError, match=message):
        board.devmem(*args)


@pytest.mark.parametrize("address, width", [(0x40000000, 32), (0x4A322000, 8)])
def test_devmem_refusals_have_the_tools_wording(board, tool_board, address, width):
    with pytest.raises(ValueError) as raised:
        board.devmem(address, width=width)
    done = subprocess.run([TOOL, "devmem", str(tool_board.path), hex(address), "--width", str(width)],
                          capture_output=True, text=True)
    assert done.returncode != 0 and str(raised.value) in done.stderr


def test_a_trace_that_cannot_be_written_ends_the_run_with_the_reason(board):
    load(board, 0, "loop:\n    add r1, r1, 1\n    qba loop\n")
    board.trace("/dev/full")
    with pytest.raises(RuntimeError, match="cannot write the trace file /dev/full: No space left on device"):
        board.run(1_000_000)
    assert board.cycle < 1_000_000
    board.run(100)  # untraced from there on


ADC = 0x44E0D000


def convert(board, ain):
    """One one-shot step of the booted ADC on input `ain`, as a host would start it."""
    board.devmem(ADC + 0x64, ain << 19)  # STEPCONFIG1: the input, FIFO0, one-shot
    board.devmem(ADC + 0x54, 0x2)  # STEPENABLE: step 1
    board.devmem(ADC + 0x40, 0x7)  # CTRL: enabled, step registers writable, tagged
    board.run(30_000)
    return board.devmem(ADC + 0x100) & 0xFFF  # FIFO0DATA


@pytest.mark.parametrize("level, volts, code", [(1.2, 1.2, 2730), ("900mV", 0.9, 2048), (0, 0.0, 0), ("1.8V", 1.8, 4095)])
def test_analog_inputs_take_volts_and_the_adc_converts_them(board, level, volts, code):
    load(board, 0, "loop:\n    qba loop\n")  # the board runs
    board.pins["adc.ain3"] = level
    assert board.pins["adc.ain3"] == pytest.approx(volts)
    assert convert(board, 3) == code


def test_an_analog_level_scheduled_lands_at_its_cycle(board):
    load(board, 0, "loop:\n    qba loop\n")
    board.set_pin_at(10, "adc.ain5", "1.8V")
    board.run(20)
    assert board.pins["adc.ain5"] == pytest.approx(1.8)


@pytest.mark.parametrize(
    "level, error, message",
    [(2.5, ValueError, "adc.ain3 takes 0 to 1.8 V, not 2.5"), ("3V", ValueError, "adc.ain3 takes 0 to 1.8 V, not 3V"),
     ("1.2", ValueError, r"takes a level in volts, e.g. 1.2V or 900mV, not '1.2'"), (True, TypeError, "takes a level in volts")],
)
def test_analog_inputs_refuse_levels_out_of_range(board, level, error, message):
    with pytest.raises(error, match=message):
        board.pins["adc.ain3"] = level


def test_an_adc_in_its_reset_state_refuses_the_host_until_its_clock_is_on():
    board = pruss_sim.Board(adc_reset=True)
    with pytest.raises(ValueError, match="clock"):
        board.devmem(ADC + 0x40)


def test_adc_noise_is_repeatable_by_its_seed():
    codes = []
    for seed in (7, 7, 8):
        board = pruss_sim.Board(adc_noise=20, adc_seed=seed)
        load(board, 0, "loop:\n    qba loop\n")
        board.pins["adc.ain1"] = 0.9
        codes.append(convert(board, 1))
    assert codes[0] == codes[1] != codes[2]  # the seed repeats the noise, another seed changes it
    assert all(abs(code - 2048) < 5 * 20 for code in codes)
    with pytest.raises(ValueError, match="adc_noise -1"):
        pruss_sim.Board(adc_noise=-1)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b, d: b.record_vcd(d / "x.vcd", pins=["pru3.r30.1"]), "'pru3.r30.1' names no pin"),
        (lambda b, d: b.record_vcd(d / "x.vcd", pins=[]), "records nothing"),
        (lambda b, d: b.record_vcd(d / "missing" / "x.vcd"), "cannot"),
        (lambda b, d: (b.record_vcd(d / "x.out"), b.trace(d / "x.out")), "is the VCD file being recorded"),
        (lambda b, d: (b.trace(d / "x.out"), b.record_vcd(d / "." / "x.out")), "is the trace file being written"),
        (lambda b, d: pruss_sim.Board(engine="fast"), "engine 'fast' is neither jit nor interp"),
        (lambda b, d: setattr(b, "engine", "turbo"), "engine 'turbo' is neither jit nor interp"),
    ],
)
def test_records_and_engines_refuse(board, tmp_path, call, message):
    with pytest.raises(ValueError, match=message):
        call(board, tmp_path)


def test_close_ends_the_recordings_not_the_board(board, tmp_path):
    board.record_vcd(tmp_path / "pins.vcd")
    board.trace(tmp_path / "run.trace")
    load(board, 0, "loop:\n    add r1, r1, 1\n    xor r30, r30, 1\n    qba loop\n")
    board.run(1000)
    board.close()
    recorded = [(tmp_path / name).read_text() for name in ("pins.vcd", "run.trace")]
    assert board.read(0x22000, 0) & (1 << 15) == 0  # RUNSTATE dropped
    counted = board.pru0.regs[1]
    assert board.run(1000) == 1000
    assert board.pru0.regs[1] > counted and board.read(0x22000, 0) & (1 << 15)
    board.close()
    assert [(tmp_path / name).read_text() for name in ("pins.vcd", "run.trace")] == recorded


def test_the_engine_can_change_between_runs(board):
    load(board, 0, "loop:\n    add r1, r1, 1\n    qba loop\n")
    board.engine = "interp"
    board.run(1000)
    board.engine = "jit" if pruss_sim.Board().engine == "jit" else "interp"
    board.run(1000)
    assert board.pru0.regs[1] == 1000  # two cycles a pass


def ws2812_frame(colours, first):
    """A pin's edges sending `colours` from cycle `first`: 1.25 us bits, 0.4 or 0.8 us high."""
    edges, at = [], first
    for red, green, blue in colours:
        word = green << 16 | red << 8 | blue
        for bit in range(23, -1, -1):
            edges += [(at, 1), (at + (160 if word >> bit & 1 else 80), 0)]
            at += 250
    return edges


@pytest.mark.parametrize(
    "edges, options, colours",
    [
        # the pin high from the start falls at cycle 0; 50 us low, then the frame
        ([(0, 0)] + ws2812_frame([(1, 2, 3), (255, 0, 128)], 10_000), {"level": 1}, [(1, 2, 3), (255, 0, 128)]),
        (ws2812_frame([(9, 9, 9)], 20_000) + ws2812_frame([(1, 2, 3)], 40_000), {}, [(1, 2, 3)]),  # the last
        (ws2812_frame([(4, 5, 6)], 30_100), {"start": 20_100}, [(4, 5, 6)]),  # low exactly 50 us since the start
    ],
)
def test_the_decoder_gives_the_last_complete_frame(edges, options, colours):
    assert pruss_sim.ws2812.decode(edges, **options) == colours


@pytest.mark.parametrize(
    "edges, message",
    [([(1,)], r"an edge is a pair \(cycle, level\)"), ([("a", 1)], "an edge's cycle is a whole number"),
     ([(-1, 1)], "an edge's cycle is a whole number"), ([(10, 1), (5, 0)], "edges go in time order"),
     ([(10, 2)], "a pin's level is 0 or 1"), ([], "no frame"),
     (ws2812_frame([(4, 5, 6)], 9_999), "no low of 50 us")],
)
def test_the_decoder_refuses_edges_that_are_not_a_pin(edges, message):
    with pytest.raises(ValueError, match=message):
        pruss_sim.ws2812.decode(edges)
