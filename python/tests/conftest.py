# SPDX-License-Identifier: MIT
# Fixtures of the module's tests: a fresh board, and pruss-sim of the same build for the
# results the module must give alike.
import os
import pathlib
import subprocess

import pytest

import pruss_sim

TOOL = os.environ.get("PRUSS_SIM", "pruss-sim")


@pytest.fixture
def board():
    with pruss_sim.Board() as made:
        yield made


def load(board, core, source, **kwargs):
    """Assembles source onto a core and starts it."""
    image = pruss_sim.assemble(source)
    board.pru[core].load(image)
    board.pru[core].start(**kwargs)
    return image


class ToolBoard:
    """A board made and run by pruss-sim, in a directory."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.tool("create")

    def tool(self, command, *args):
        done = subprocess.run([TOOL, command, str(self.path), *map(str, args)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    def load(self, core, image):
        text = self.path / f"text{core}.bin"
        text.write_bytes(image.text)
        files = [text]
        if image.data:
            data = self.path / f"data{core}.bin"
            data.write_bytes(image.data)
            files.append(data)
        self.tool("load", f"pru{core}", *files)
        self.tool("start", f"pru{core}")

    def run(self, cycles, *options):
        return self.tool("run", "--cycles", cycles, "--speed", "max", *options)

    def window(self):
        """The PRU-ICSS window as the run left it: the memory file's first 0x80000 bytes."""
        return (self.path / "pruss.mem").read_bytes()[:0x80000]


@pytest.fixture
def tool_board(tmp_path):
    return ToolBoard(tmp_path / "board")


def window(board):
    """The board's window as bytes, as pruss-sim's memory file holds it."""
    return b"".join(word.to_bytes(4, "little") for word in board.read(0, 0, 0x80000 // 4))


def vcd_changes(path):
    """A VCD's value changes as (time, wire id, level), without its closing time."""
    changes, time = [], 0
    body = pathlib.Path(path).read_text().split("$enddefinitions $end", 1)[1]
    for line in body.split():
        if line.startswith("#"):
            time = int(line[1:])
        elif line[0] in "01":
            changes.append((time, line[1:], line[0]))
    return changes
