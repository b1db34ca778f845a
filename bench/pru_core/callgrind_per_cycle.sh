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

. "$(dirname "$0")/workloads.sh"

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
