#!/bin/sh
# SPDX-License-Identifier: MIT
# A project written for TI's PRU package, built by its own Makefile with only the assembler
# named (make PASM=pruss-asm): firmware by the classic -b and -c, one host program linked with
# the simulation build's libprussdrv.a, one through the installed libprussdrv-sim module. Both
# must run the firmware on a simulated board without LD_LIBRARY_PATH.
set -eu
build_dir=$1
source_dir=$2
compiler=$3
make=$4
. "$source_dir/tests/support/project_scratch.sh"

cp -r "$source_dir/tests/classic_project" "$scratch/project"
cd "$scratch/project"
if ! "$make" PASM="$build_dir/bin/pruss-asm" CC="$compiler" LIBDIR="$build_dir/pruss_sim/lib" \
        INCDIR="$source_dir/prussdrv/include" PKG_CONFIG_PATH="$pc_dir" >make.log 2>&1; then
    cat make.log
    exit 1
fi
# -b wrote only the image, -c only the header: the classic names, nothing more.
test "$(ls)" = "$(printf '%s\n' Makefile count-sim count-static count.bin count.p count_bin.h host.c include make.log)" ||
    { echo "unexpected files: $(ls | tr '\n' ' ')"; exit 1; }

pruss_sim=$build_dir/bin/pruss-sim
"$pruss_sim" create "$scratch/board" >/dev/null
"$pruss_sim" run "$scratch/board" --speed max &
run_pid=$!
for program in count-static count-sim; do
    output=$(env -u LD_LIBRARY_PATH PRUSS_SIM_ROOT="$scratch/board" "./$program") ||
        { echo "$program failed: $output"; exit 1; }
    test "$output" = "counted to 1000" || { echo "$program printed: $output"; exit 1; }
done
