#!/bin/sh
# SPDX-License-Identifier: MIT
# The range finder end to end on a simulated board: built by its own Makefile with pruss-asm
# and the simulation library's pkg-config module, its host's /dev/mem set-up done by
# setup-sim.sh, the sensor by ranger.stim. The distances printed must be the stimulus's.
#   test.sh BUILD_DIR SOURCE_DIR C_COMPILER MAKE
set -eu
build_dir=$1 source_dir=$2 compiler=$3 make=$4
. "$source_dir/tests/support/project_scratch.sh"

cp -r "$source_dir/examples/range-finder" "$scratch/ranger"
cd "$scratch/ranger"
rm -f ranger ranger.bin
if ! "$make" PASM="$build_dir/bin/pruss-asm" CC="$compiler" LIBPRUSSDRV=libprussdrv-sim \
        PKG_CONFIG_PATH="$pc_dir" >make.log 2>&1; then
    cat make.log
    exit 1
fi

sim=$build_dir/bin/pruss-sim
board=$scratch/board
"$sim" create "$board"
PRUSS_SIM=$sim sh ./setup-sim.sh "$board"
"$sim" run "$board" --stimulus ranger.stim 2>run.log &
run_pid=$!
output=$(env -u LD_LIBRARY_PATH PRUSS_SIM_ROOT="$board" timeout 60 ./ranger 3) ||
    { echo "ranger failed: $output"; cat run.log; exit 1; }
expected=$(printf '40.0 cm\n40.0 cm\n40.0 cm')
test "$output" = "$expected" || { echo "ranger printed:"; echo "$output"; echo "expected:"; echo "$expected"; exit 1; }
