#!/bin/sh
# SPDX-License-Identifier: MIT
# What compiling costs a short run: host instructions per cycle of a run of CYCLES (10 000)
# with the block compiler against the same run interpreted, per workload, each from
# callgrind_per_cycle.sh (the process less its set-up). Goal: at most 1.5 times the
# interpreter's; exits 1 when a workload misses it.
# usage: bench/pru_core/compile_cost.sh [BUILD_DIR [CYCLES]]
set -eu
build="${1:-build}"
cycles="${2:-10000}"
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for engine in interp jit; do
    PRUSS_ENGINE=$engine "$here/callgrind_per_cycle.sh" "$build" "$cycles" >"$work/$engine" || true
done
printf '%-5s %8s %8s %6s %s\n' workload interp jit ratio verdict
awk 'FNR == 1 { next } /^host/ { next }
    FILENAME ~ /interp$/ { interp[$1] = $2; next }
    { jit[$1] = $2; order[++n] = $1 }
    END {
        missed = 0
        for (k = 1; k <= n; ++k) {
            w = order[k]; r = jit[w] / interp[w]
            printf "%-5s %8.2f %8.2f %6.2f %s\n", w, interp[w], jit[w], r, (r <= 1.5 ? "holds" : "MISSED")
            if (r > 1.5) missed = 1
        }
        exit missed
    }' "$work/interp" "$work/jit"
echo "host instructions per cycle of a $cycles-cycle run, compiled against interpreted (goal: at most 1.5x)"
