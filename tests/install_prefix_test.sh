#!/bin/sh
# SPDX-License-Identifier: MIT
# cmake --install into a prefix of its own gives programs that start from there, with no
# LD_LIBRARY_PATH, and keep starting when the prefix is moved: they find libprussdrv relative
# to themselves, never in the build tree.
set -eu
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
mv "$scratch/prefix" "$scratch/moved"
unset LD_LIBRARY_PATH PRUSS_SIM_ROOT
cd "$scratch"
status=0
for program in led-command pru-runner pru-debug pruss-check pruss-sim pruss-asm; do
    binary=$scratch/moved/bin/$program
    if ! "$binary" --help >out 2>&1 || ! grep -q . out; then
        echo "$program does not start from the moved prefix:"; cat out; status=1
    fi
    # Any RUNPATH must be relative to the program, never the build tree's.
    runpath=$(readelf -d "$binary" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
    case "$runpath" in
        '' | '$ORIGIN/'*) ;;
        *) echo "$program has RUNPATH $runpath"; status=1 ;;
    esac
done
exit $status
