# SPDX-License-Identifier: MIT
# Sourced by the tests that build a project of the classic kind with its own Makefile and run
# it on a simulated board, with build_dir set: makes $scratch (removed at exit, after stopping
# the run whose process id is in $run_pid) and installs this build there, $pc_dir naming its
# pkg-config modules.
scratch=$(mktemp -d)
run_pid=
finish() {
    if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap finish EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
pc_dir=$(dirname "$(find "$scratch/prefix" -name libprussdrv-sim.pc)")
