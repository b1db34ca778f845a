#!/bin/sh
# SPDX-License-Identifier: MIT
# Both cores busy (PRU0 the ALU loop, PRU1 the LED firmware spinning): --speed max must run
# at least ten times the board's 200 MHz per CPU second (PRUSS_ENGINE=interp|jit chooses the
# engine) (the wall clock is printed too: on a
# loaded machine the emulator holds a CPU only part of the time); --speed real must keep up,
# with `show` reporting no lag at the end. Exits 1 when a goal is missed.
# usage: bench/pru_core/both_cores_speed.sh [BUILD_DIR [SECONDS]]
set -eu
build="${1:-build}"
seconds="${2:-5}"
engine="${PRUSS_ENGINE:+--engine $PRUSS_ENGINE}"
sim="$build/bin/pruss-sim"
asm="$build/bin/pruss-asm"
leds="$build/firmware/leds"
work=$(mktemp -d)
trap 'kill "$run" 2>/dev/null || true; rm -rf "$work"' EXIT
run=

. "$(dirname "$0")/workloads.sh"

missed=0
board both
cycles=$((seconds * 200000000))
# CPU seconds of the children so far: the second line of `times` (run in this shell, not
# in a subshell), user and system.
cpu() { sed -n 2p "$1" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } print t }'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
times >"$work/times0"
start=$(date +%s.%N)
"$sim" run "$work/b" --speed max --cycles "$cycles" $engine
end=$(date +%s.%N)
times >"$work/times1"
cpu_before=$(cpu "$work/times0")
cpu_after=$(cpu "$work/times1")
awk -v s="$start" -v e="$end" -v c0="$cpu_before" -v c1="$cpu_after" -v n="$cycles" 'BEGIN {
    x = n / (c1 - c0) / 200e6
    printf "--speed max: %d cycles of both cores in %.2f CPU s (%.2f s wall, %.2fx), %.2fx the board per CPU second (goal >= 10x): %s\n",
        n, c1 - c0, e - s, n / (e - s) / 200e6, x, (x >= 10 ? "holds" : "MISSED")
    exit (x < 10) }' || missed=1

board both
"$sim" run "$work/b" --speed real --seconds "$((seconds + 1))" $engine &
run=$!
sleep "$seconds"
shown=$("$sim" show "$work/b")
wait "$run" || true
run=
if printf '%s\n' "$shown" | grep -q 'behind the 200 MHz clock'; then
    printf '%s\n' "$shown" | grep 'behind the 200 MHz clock' | sed 's/^/--speed real: /'
    echo "--speed real: lags (goal: no lag): MISSED"
    missed=1
else
    echo "--speed real: both cores busy for $seconds s, show reports no lag: holds"
fi
exit "$missed"
