#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One workload of the pruss_sim module's benchmark, for CYCLES cycles of the board:
  alu       PRU0 on add, add, xor, qba (the loop of bench/pru_core)
  toggle    the same loop, R30 bit 0 flipped every 2 000 cycles, nobody watching
  callback  toggle with a Python callback on the pin (board.on), every 2 000 cycles
  echo      a range finder on PRU0 whose echo a Python callback answers, over and over
PRUSS_ENGINE=jit|interp chooses the engine (default: the block compiler where the build has it).
usage: workload.py alu|toggle|callback|echo CYCLES"""
import os
import sys

ALU = "loop:\n    add r1, r1, 1\n    add r2, r2, r1\n    xor r3, r2, r1\n    qba loop\n"
# 399 passes of 5 cycles, and the flip: 1 998 cycles a change.
TOGGLE = """
again:
    ldi r9, 399
loop:
    add r1, r1, 1
    add r2, r2, r1
    xor r3, r2, r1
    sub r9, r9, 1
    qbne loop, r9, 0
    xor r30, r30, 1
    qba again
"""
# A 10 us trigger, then the echo timed two cycles a pass, forever.
ECHO = """
measure:
    set r30, r30, 0
    ldi r5, 1000
pulse:
    sub r5, r5, 1
    qbne pulse, r5, 0
    clr r30, r30, 0
rise:
    qbbc rise, r31, 1
    ldi r2, 0
high:
    add r2, r2, 1
    qbbs high, r31, 1
    sbco &r2, c24, 0, 4
    qba measure
"""


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    import pruss_sim  # after --help, which needs no module

    workload, cycles = sys.argv[1], int(sys.argv[2])
    board = pruss_sim.Board(engine=os.environ.get("PRUSS_ENGINE") or None)
    source = {"alu": ALU, "toggle": TOGGLE, "callback": TOGGLE, "echo": ECHO}[workload]
    board.pru0.load(pruss_sim.assemble(source))
    board.pru0.start()
    calls = []
    if workload == "callback":
        board.on("pru0.r30.0", "change", lambda cycle, level: calls.append(cycle))
    if workload == "echo":
        def answer(cycle, level):
            board.set_pin_at(cycle + 2000, "pru0.r31.1", 1)
            board.set_pin_at(cycle + 4000, "pru0.r31.1", 0)
            calls.append(cycle)

        board.on("pru0.r30.0", "fall", answer)
    board.run(cycles)
    print(f"{workload}: {board.cycle} cycles, {len(calls)} callbacks, engine {board.engine}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
