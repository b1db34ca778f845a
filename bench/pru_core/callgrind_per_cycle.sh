#!/bin/sh
# SPDX-License-Identifier: MIT
# Host instructions per emulated PRU cycle, counted by callgrind on the whole pruss-sim process:
# `run --speed max --cycles N` less the same run with `--cycles 0` (set-up and exit), over N.
# Workloads: alu (PRU0: add, add, xor, qba), leds (PRU1: the LED firmware spinning), both.
# Goals: alu <= 3, leds <= 4, both <= 4 per core-cycle; exits 1 when one is missed.
# PRUSS_ENGINE=interp|jit chooses the engine (default: pruss-sim's). valgrind follows the
# compiled code with --smc-check=all-non-file.
# usage: bench/pru_core/callgrind_per_cycle.sh [BUILD_DIR [CYCLES [WORKLOAD...]]]
set -eu
build="${1:-build}"
engine="${PRUSS_ENGINE:+--engine $PRUSS_ENGINE}"
cycles="${2:-2000000}"
[ $# -gt 2 ] && shift 2 || set -- alu leds both
sim="$build/bin/pruss-sim"
asm="$build/bin/pruss-asm"
leds="$build/firmware/leds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

words() { od -An -v -tx4 "$1" | tr -s ' \n' ' ' | sed 's/ \([0-9a-f]\)/ 0x\1/g'; }

printf 'loop:\n    add r1, r1, 1\n    add r2, r2, r1\n    xor r3, r2, r1\n    qba loop\n' >"$work/alu.asm"
"$asm" "$work/alu.asm" -o "$work/alu.bin"

# board WORKLOAD: a fresh board with the workload's cores loaded and enabled.
board() {
    rm -rf "$work/b"
    "$sim" create "$work/b" >/dev/null
    case "$1" in alu | both)
        # shellcheck disable=SC2046
        "$sim" write "$work/b" pru0-iram 0 $(words "$work/alu.bin")
        "$sim" write "$work/b" 0x22000 0 2 ;;
    esac
    case "$1" in leds | both)
        # shellcheck disable=SC2046
        "$sim" write "$work/b" pru1-iram 0 $(words "$leds/text.bin")
        # shellcheck disable=SC2046
        "$sim" write "$work/b" pru1-dram 0 $(words "$leds/data.bin")
        # The command block (shared RAM word 1840): posted, spin, 10 s a turn, a colour.
        "$sim" write "$work/b" shared 1840 4 3 10000 0x21212100
        "$sim" write "$work/b" 0x24000 0 2 ;;
    esac
}

# instructions N: callgrind's total for a run of N cycles.
instructions() {
    valgrind --tool=callgrind --smc-check=all-non-file --callgrind-out-file="$work/cg.out" \
        "$sim" run "$work/b" --speed max --cycles "$1" $engine 2>"$work/cg.log" >/dev/null
    sed -n 's/^summary: *//p' "$work/cg.out"
}

printf '%-5s %10s %6s %s\n' workload per-cycle goal verdict
missed=0
for workload in "$@"; do
    board "$workload"
    base=$(instructions 0)
    board "$workload"
    total=$(instructions "$cycles")
    cores=1
    [ "$workload" = both ] && cores=2
    goal=4
    [ "$workload" = alu ] && goal=3
    awk -v w="$workload" -v n="$cycles" -v c="$cores" -v a="$total" -v b="$base" -v g="$goal" 'BEGIN {
        x = (a - b) / (n * c)
        printf "%-5s %10.2f %6s %s\n", w, x, "<= " g, (x <= g ? "holds" : "MISSED")
        exit (x > g) }' || missed=1
done
echo "host instructions per emulated core-cycle, $cycles cycles, callgrind on pruss-sim run --speed max $engine"
exit "$missed"
