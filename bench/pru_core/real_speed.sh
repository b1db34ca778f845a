#!/bin/sh
# SPDX-License-Identifier: MIT
# pruss-sim run --speed real against the 200 MHz clock: a firmware delay of 200 000 000
# cycles (10^8 turns of sub + qbne) must take one second of wall time, within 2%.
# usage: bench/pru_core/real_speed.sh BUILD_DIR
set -eu
sim="${1:-build}/bin/pruss-sim"
board=$(mktemp -d)
trap 'kill "$run" 2>/dev/null || true; rm -rf "$board"' EXIT
"$sim" create "$board/b"
# mov r1, 100000000; loop: sub r1, r1, 1; qbne loop, r1, 0; halt
"$sim" write "$board/b" pru0-iram 0 0x2405F5C1 0x24E10081 0x0501E1E1 0x6F00E1FF 0x2A000000
"$sim" write "$board/b" 0x22000 0 2
start=$(date +%s.%N)
"$sim" run "$board/b" --speed real &
run=$!
while [ $(( $("$sim" read "$board/b" 0x22000 0) & 2 )) -ne 0 ]; do sleep 0.002; done
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN {
    t = e - s; err = (t - 1.0) * 100
    printf "200000003 cycles at --speed real took %.3f s (%+.1f%% against 1 s; goal within 2%%)\n", t, err
    exit (err < -2 || err > 2) }'
