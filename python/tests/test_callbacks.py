# SPDX-License-Identifier: MIT
# Callbacks and scheduled levels at their exact cycles, stopping a run, exceptions out of a
# callback, the references a board keeps, and boards in threads.
import gc
import sys
import threading
import weakref

import pytest

import pruss_sim
from conftest import load

# R30 follows R31 (two cycles a pass), and r2 counts the passes.
FOLLOWER = "loop:\n    mov r30, r31\n    add r2, r2, 1\n    qba loop\n"


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("cycle", [0, 1, 999, 1000, 20000, 54321])
def test_at_calls_back_at_its_cycle_and_the_run_goes_on(board, cycle, exact):
    board.exact = exact
    load(board, 0, FOLLOWER)
    seen = []
    board.at(cycle, lambda now: seen.append((now, board.cycle)))
    assert board.run(60000) == 60000
    assert seen == [(cycle, cycle)]


def test_set_pin_at_applies_the_level_at_its_cycle(board):
    load(board, 0, FOLLOWER)
    edges = []
    board.set_pin_at(1001, "pru0.r31.4", 1)
    board.set_pin_at(3000, "pru0.r31.4", 0)
    for cycle in range(990, 1020):
        board.at(cycle, lambda now: edges.append((now, board.pins["pru0.r30.4"])))
    board.run(5000)
    first_high = next(now for now, level in edges if level)
    assert 1001 < first_high <= 1004  # read on the first mov after 1001, seen when it retires
    assert board.pins["pru0.r30.4"] == 0


def test_callbacks_of_one_cycle_run_in_order_and_may_schedule_more(board):
    order = []
    board.at(10, lambda now: (order.append("a"), board.at(now, lambda n: order.append("c"))))
    board.at(10, lambda now: order.append("b"))
    board.run(100)
    assert order == ["a", "b", "c"]


def test_stop_ends_the_run_at_the_callbacks_cycle(board):
    load(board, 0, FOLLOWER)
    board.at(777, lambda now: board.stop())
    assert board.run(10_000) == 777
    assert board.cycle == 777
    assert board.run(100) == 100  # the next run goes on


def test_run_until_asks_the_predicate_after_callbacks(board):
    load(board, 0, FOLLOWER)
    board.set_pin_at(4321, "pru0.r31.0", 1)
    board.at(4325, lambda now: None)
    ran = board.run_until(lambda: board.pins["pru0.r30.0"] == 1, 1_000_000)
    assert ran == 4325
    assert board.run_until(lambda: True, 100) == 0


def test_run_until_gives_up_after_max_cycles(board):
    load(board, 0, FOLLOWER)
    assert board.run_until(lambda: False, 55_555) == 55_555


class Failure(Exception):
    pass


def test_a_raising_callback_stops_the_run_and_reaches_the_caller(board):
    load(board, 0, FOLLOWER)

    def fail(now):
        raise Failure(f"at {now}")

    board.at(5000, fail)
    with pytest.raises(Failure, match="at 5000"):
        board.run(100_000)
    assert board.cycle == 5000
    assert board.run(10) == 10  # the board is usable after


def test_a_raising_predicate_reaches_the_caller(board):
    with pytest.raises(ZeroDivisionError):
        board.run_until(lambda: 1 / 0, 100)


@pytest.mark.parametrize(
    "act",
    [
        lambda board: board.run(10),
        lambda board: board.pru1.step(),
        lambda board: setattr(board, "engine", "interp"),  # the executor's handlers are in use
    ],
    ids=["run", "step", "engine"],
)
def test_a_callback_cannot_run_the_board_itself(board, act):
    board.at(5, lambda now: act(board))
    with pytest.raises(RuntimeError, match="already running"):
        board.run(100)


def test_scheduling_the_past_is_refused(board):
    load(board, 0, FOLLOWER)
    board.run(100)
    with pytest.raises(ValueError, match="cycle 50 has passed"):
        board.at(50, print)


@pytest.mark.parametrize(
    "hold",
    [
        lambda board, handler: board.at(1_000_000, handler),
        lambda board, handler: board.on("pru0.r30.0", "rise", handler),
    ],
    ids=["at", "on"],
)
def test_the_board_lets_go_of_callbacks_and_of_itself(hold):
    board = pruss_sim.Board()

    class Handler:
        def __call__(self, *args):
            pass

    handler = Handler()
    handler.board = board  # a cycle: the board holds the callback, the callback the board
    hold(board, handler)
    gone = weakref.ref(handler)
    board_gone = weakref.ref(board)
    core = board.pru0
    del board, handler
    gc.collect()
    assert gone() is None and board_gone() is None
    core.regs[1] = 5  # a core outlives the board object that gave it
    assert core.regs[1] == 5


def test_fired_callbacks_are_released():
    board = pruss_sim.Board()
    callback = lambda now: None  # noqa: E731
    before = sys.getrefcount(callback)
    for cycle in range(10):
        board.at(cycle, callback)
    board.run(20)
    assert sys.getrefcount(callback) == before


def test_boards_run_in_threads_and_refuse_use_from_another_while_running():
    boards = [pruss_sim.Board() for _ in range(4)]
    for board in boards:
        load(board, 0, FOLLOWER)
    started, refusals = threading.Event(), []

    def in_callback(now):
        started.set()
        # Only the running thread may use the board meanwhile.
        for _ in range(200):
            if refusals:
                break
            threading.Event().wait(0.001)

    boards[0].at(10, in_callback)
    threads = [threading.Thread(target=board.run, args=(2_000_000,)) for board in boards]
    for thread in threads:
        thread.start()
    started.wait(30)
    try:
        boards[0].read("shared", 0)
    except RuntimeError as error:
        refusals.append(str(error))
    for thread in threads:
        thread.join()
    assert refusals == ["the board is running in another thread"]
    assert all(board.cycle == 2_000_000 for board in boards)
    assert len({board.pru0.regs[2] for board in boards}) == 1


# PRU0 raises r30.0 after a delay, then counts until its r31.1 input rises; PRU1 counts
# until its r31.2 rises. A callback on PRU0's pin raises both inputs at once.
TRIGGER = """
    ldi r5, 37
delay:
    sub r5, r5, 1
    qbne delay, r5, 0
    set r30, r30, 0
wait:
    add r2, r2, 1
    qbbc wait, r31, 1
    sbco &r2, c24, 0, 4
    halt
"""
LISTENER = """
wait:
    add r2, r2, 1
    qbbc wait, r31, 2
    sbco &r2, c24, 0, 4
    halt
"""


@pytest.mark.parametrize("answer", ["at once", "later"])
def test_on_answers_a_pin_at_its_exact_cycle_fast_as_exact(answer):
    results = []
    for exact in (False, True):
        board = pruss_sim.Board(exact=exact)
        load(board, 0, TRIGGER)
        load(board, 1, LISTENER)
        seen = []

        def react(cycle, level):
            seen.append((cycle, level, board.cycle))
            if answer == "at once":
                board.pins["pru0.r31.1"] = 1
                board.pins["pru1.r31.2"] = 1
            else:
                board.set_pin_at(cycle + 100, "pru0.r31.1", 1)
                board.set_pin_at(cycle + 101, "pru1.r31.2", 1)

        board.on("pru0.r30.0", "rise", react)
        board.run(10_000)
        results.append((seen, board.read("pru0-dram", 0), board.read("pru1-dram", 0)))
    assert results[0] == results[1]
    (cycle, level, at), counted0, counted1 = results[0][0][0], results[0][1], results[0][2]
    assert level == 1 and at == cycle + 1
    assert counted0 > 0 and counted1 > counted0  # PRU1 counted from the start


@pytest.mark.parametrize("edge, expected", [("rise", [1, 1, 1]), ("fall", [0, 0, 0]), ("change", [1, 0] * 3)])
def test_on_calls_back_for_its_edges_only(board, edge, expected):
    load(board, 1, "ldi r5, 3\nloop:\nset r30, r30, 7\nclr r30, r30, 7\nsub r5, r5, 1\nqbne loop, r5, 0\nhalt\n")
    levels, cycles = [], []
    board.on("pru1.r30.7", edge, lambda cycle, level: (levels.append(level), cycles.append(cycle)))
    board.run(1000)
    assert levels == expected
    assert cycles == sorted(cycles) and len(set(cycles)) == len(cycles)


@pytest.mark.parametrize(
    "pin, edge, message",
    [("adc.ain2", "rise", "adc.ain2 is an analog input: it has no edges to react to"),
     ("pru1.r31.31", "change", r"pru1.r31.31 is host interrupt 1 of the interrupt controller, whose edges are not watched"),
     ("pru0.r30.1", "up", "edge 'up' is neither"), ("gpio9.1", "rise", "there is no gpio9")],
)
def test_on_refuses(board, pin, edge, message):
    with pytest.raises(ValueError, match=message):
        board.on(pin, edge, print)


@pytest.mark.parametrize("exact", [False, True])
def test_an_input_is_answered_from_the_cycle_it_changed(board, exact):
    board.exact = exact
    answers = []

    def answer(cycle, level):
        answers.append((cycle, board.cycle))
        board.set_pin_at(cycle + 5, "pru0.r31.5", 1)  # the board stands right after the change

    board.on("pru0.r31.4", "rise", answer)
    load(board, 0, FOLLOWER)
    board.set_pin_at(100, "pru0.r31.4", 1)
    board.run(30_000)
    assert answers == [(100, 101)]
    assert board.pins["pru0.r30.5"] == 1


def test_on_watches_inputs_as_they_are_applied_and_gpio_outputs_as_driven(board):
    seen = []
    board.on("pru0.r31.4", "change", lambda cycle, level: seen.append(("r31", cycle, level)))
    board.on("gpio1.13", "rise", lambda cycle, level: seen.append(("gpio", cycle, level)))
    load(board, 0, FOLLOWER)
    board.set_pin_at(100, "pru0.r31.4", 1)
    board.set_pin_at(300, "pru0.r31.4", 0)
    board.devmem(0x4804C134, 0xFFFFDFFF)  # GPIO1 OE: bit 13 an output
    board.at(500, lambda now: board.devmem(0x4804C194, 1 << 13))  # SETDATAOUT
    board.run(1000)
    assert seen == [("r31", 100, 1), ("r31", 300, 0), ("gpio", 500, 1)]
