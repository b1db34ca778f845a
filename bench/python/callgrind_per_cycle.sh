#!/bin/sh
# SPDX-License-Identifier: MIT
# Host instructions per PRU cycle of the pruss_sim module, counted by callgrind on the whole
# python3 process: workload.py WORKLOAD N less the same with 0 cycles (the interpreter, the
# import, the board and the assembly), over N. Goal: callback (a pin callback every 2 000
# cycles) within 1.5 times toggle (the same firmware unwatched); exits 1 when missed.
# PRUSS_ENGINE=jit|interp chooses the engine (default: the block compiler where the build has it).
# usage: bench/python/callgrind_per_cycle.sh [BUILD_DIR [CYCLES]]
set -eu
case "${1:-}" in
  --help | -h)
    echo "usage: bench/python/callgrind_per_cycle.sh [BUILD_DIR [CYCLES]]"
    echo "Host instructions per PRU cycle of the pruss_sim module (callgrind); exits 1 when the goal is missed."
    exit 0 ;;
esac
build="${1:-build}"
cycles="${2:-2000000}"
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$build/python/module"

instructions() {  # WORKLOAD CYCLES
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
        /usr/bin/python3 "$here/workload.py" "$1" "$2" >"$work/out" 2>"$work/cg.log"
    sed -n 's/^summary: *//p' "$work/cg.out"
}

printf '%-9s %10s %s\n' workload per-cycle run
for workload in alu toggle callback echo; do
    base=$(instructions "$workload" 0)
    total=$(instructions "$workload" "$cycles")
    per=$(awk -v a="$total" -v b="$base" -v n="$cycles" 'BEGIN { printf "%.2f", (a - b) / n }')
    printf '%-9s %10s %s\n' "$workload" "$per" "$(cat "$work/out")"
    eval "per_$workload=$per"
done
echo "host instructions per PRU cycle, $cycles cycles, callgrind on python3 with the pruss_sim module"
# shellcheck disable=SC2154
awk -v a="$per_toggle" -v b="$per_callback" 'BEGIN {
    r = b / a
    printf "callback / toggle: %.2f (goal <= 1.5): %s\n", r, (r <= 1.5 ? "holds" : "MISSED")
    exit (r > 1.5) }'
