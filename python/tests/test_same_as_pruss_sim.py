# SPDX-License-Identifier: MIT
# The module runs the board pruss-sim runs: the same programs for the same cycles leave the
# same window (memories, registers of halted cores, control blocks) and the same pin changes,
# in the fast run and in the exact reference.
import random

import pytest

import pruss_sim
from conftest import vcd_changes, window

# Loops that never halt, pins, the cores' counters, the scratch pad between the cores.
COUNTER_LOOP = """
    lbco &r0, c4, 4, 4      // nothing: c4 is the CFG block; a load of SYSCFG
    ldi r10, 0x22000 & 0xffff
    ldi r10.w2, 0x22000 >> 16
    lbbo &r1, r10, 0, 4
    set r1, r1, 3           // COUNTER_ENABLE
    sbbo &r1, r10, 0, 4
loop:
    add r2, r2, 1
    xor r30, r30, 1 << 3
    lbbo &r3, r10, 0xc, 4   // CYCLE
    sbco &r3, c24, 8, 4
    qba loop
"""
SCRATCHPAD_PAIR = (
    """
    ldi r1, 0
again:
    add r1, r1, 1
    xout 10, &r1, 4
    mov r30, r1
    qbgt again, r1, 200
    halt
""",
    """
    ldi r5, 0
poll:
    xin 10, &r1, 4
    qbgt poll, r1, 150
    sbco &r1, c24, 0, 4
    halt
""",
)
SHARED_RAM_PAIR = (
    """
    ldi r2, 0
    ldi r5, 3000
    ldi r3, 0x10000 & 0xffff
    ldi r3.w2, 0x10000 >> 16
next:
    add r2, r2, 3
    sbbo &r2, r3, 0, 4
    qbgt next, r2, r5
    halt
""",
    """
    ldi r3, 0x10000 & 0xffff
    ldi r3.w2, 0x10000 >> 16
    ldi r5, 1500
wait:
    lbbo &r4, r3, 0, 4
    qbgt wait, r4, r5
    mov r30, r4
    sbco &r4, c24, 4, 4
    halt
""",
)

OPS = ["add", "sub", "and", "or", "xor", "lsl", "lsr", "rsb"]
FIELDS = ["", ".b0", ".b1", ".w0", ".w1", ".b3"]


def random_program(rng):
    """Random ALU work with forward branches and a counted loop, then the registers stored
    to data RAM, some to the pins, and a halt."""
    lines = [f"    ldi r{n}, {rng.randrange(0x10000)}" for n in range(1, 9)]
    lines.append(f"    ldi r9, {rng.randrange(1, 40)}")
    lines.append("body:")
    label = 0
    for _ in range(rng.randrange(5, 30)):
        choice = rng.random()
        dst, src = rng.randrange(1, 9), rng.randrange(1, 9)
        if choice < 0.6:
            operand = f"r{rng.randrange(1, 9)}{rng.choice(FIELDS)}" if rng.random() < 0.5 else str(rng.randrange(256))
            if rng.choice(OPS) in ("lsl", "lsr"):
                operand = str(rng.randrange(32))
            lines.append(f"    {rng.choice(OPS)} r{dst}{rng.choice(FIELDS)}, r{src}{rng.choice(FIELDS)}, {operand}")
        elif choice < 0.75:
            lines.append(f"    qb{rng.choice(['eq', 'ne', 'lt', 'gt', 'le', 'ge'])} skip{label}, r{dst}, r{src}")
            lines.append(f"    add r{src}, r{src}, {rng.randrange(1, 256)}")
            lines.append(f"skip{label}:")
            label += 1
        elif choice < 0.9:
            lines.append(f"    sbco &r{src}, c24, {4 * rng.randrange(56)}, 4")
        else:
            lines.append(f"    mov r30.w0, r{src}.w{rng.randrange(2)}")
    lines += ["    sub r9, r9, 1", "    qbne body, r9, 0"]
    lines.append("    sbco &r1, c24, 0xe0, 32")
    lines.append("    halt")
    return "\n".join(lines) + "\n"


def programs(name):
    if name == "counter loop":
        return (COUNTER_LOOP, None)
    if name == "scratch pad":
        return SCRATCHPAD_PAIR
    if name == "shared RAM":
        return SHARED_RAM_PAIR
    rng = random.Random(name)
    return (random_program(rng), random_program(rng))


def start_on_both(board, tool_board, sources):
    """Each core's program (None: the core stays idle) loaded on the tool's board, and loaded
    and started on the module's."""
    for core, source in enumerate(sources):
        if source is None:
            continue
        image = pruss_sim.assemble(source)
        tool_board.load(core, image)
        board.pru[core].load(image)
        board.pru[core].start()


CASES = ["counter loop", "scratch pad", "shared RAM"] + [f"random {seed}" for seed in range(10)]


@pytest.mark.parametrize(
    "exact, engine", [(False, "jit"), (False, "interp"), (True, None)], ids=["fast-jit", "fast-interp", "exact"]
)
@pytest.mark.parametrize("case", CASES)
def test_the_window_and_the_pins_equal_pruss_sim_runs(case, exact, engine, tool_board, tmp_path):
    cycles = 30_000
    if engine == "jit" and pruss_sim.Board().engine != "jit":
        pytest.skip("this build has no block compiler")
    board = pruss_sim.Board(exact=exact, engine=engine)
    board.record_vcd(tmp_path / "module.vcd")
    start_on_both(board, tool_board, programs(case))
    ran = board.run(cycles)
    board.close()
    tool_board.run(cycles, "--vcd", tmp_path / "tool.vcd", *(["--exact"] if exact else []),
                   *(["--engine", engine] if engine else []))
    assert ran <= cycles
    assert window(board) == tool_board.window()
    assert vcd_changes(tmp_path / "module.vcd") == vcd_changes(tmp_path / "tool.vcd")


@pytest.mark.parametrize("case", CASES[:4])
def test_fast_and_exact_runs_agree(case):
    results = []
    for exact in (False, True):
        board = pruss_sim.Board(exact=exact)
        for core, source in enumerate(programs(case)):
            if source is not None:
                board.pru[core].load(pruss_sim.assemble(source))
                board.pru[core].start()
        board.run(50_000)
        results.append((window(board), [list(board.pru[n].regs) for n in (0, 1)]))
    assert results[0] == results[1]


@pytest.mark.parametrize("case", ["scratch pad", "random 3"])
def test_the_trace_equals_pruss_sims(case, tool_board, tmp_path):
    board = pruss_sim.Board()
    board.trace(tmp_path / "module.trace")
    start_on_both(board, tool_board, programs(case))
    board.run(5000)
    board.close()
    tool_board.run(5000, "--trace", tmp_path / "tool.trace")
    module = (tmp_path / "module.trace").read_text()
    assert module.count("\n") > 100
    assert module == (tmp_path / "tool.trace").read_text()


@pytest.mark.parametrize("exact", [False, True], ids=["fast", "exact"])
def test_a_callbacks_answer_equals_a_stimulus_on_line(exact, tool_board, tmp_path):
    from test_callbacks import LISTENER, TRIGGER

    board = pruss_sim.Board(exact=exact)

    def answer(cycle, level):
        board.set_pin_at(cycle + 100, "pru0.r31.1", 1)
        board.set_pin_at(cycle + 101, "pru1.r31.2", 1)

    board.on("pru0.r30.0", "rise", answer)
    stimulus = tmp_path / "answer.stim"
    stimulus.write_text("on pru0.r30.0 rise: 100 pru0.r31.1 1, 1 pru1.r31.2 1\n")
    start_on_both(board, tool_board, (TRIGGER, LISTENER))
    board.run(20_000)
    board.close()
    tool_board.run(20_000, "--stimulus", stimulus, *(["--exact"] if exact else []))
    assert board.read("pru1-dram", 0) > 0
    assert window(board) == tool_board.window()


def test_a_vcd_of_chosen_pins_equals_pruss_sims(tool_board, tmp_path):
    board = pruss_sim.Board()
    board.record_vcd(tmp_path / "module.vcd", pins=["pru0.r30.3", "gpio1.13"])
    image = pruss_sim.assemble(COUNTER_LOOP)
    tool_board.load(0, image)
    board.pru[0].load(image)
    board.pru[0].start()
    board.run(10_000)
    board.close()
    tool_board.run(10_000, "--vcd", tmp_path / "tool.vcd", "--vcd-pins", "pru0.r30.3,gpio1.13")
    module = (tmp_path / "module.vcd").read_text()
    assert module.count("$var") == 2
    assert vcd_changes(tmp_path / "module.vcd") == vcd_changes(tmp_path / "tool.vcd")
    assert module.split("$enddefinitions")[0] == (tmp_path / "tool.vcd").read_text().split("$enddefinitions")[0]
