#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and builds a C program there the way users
# will: headers and library found through pkg-config only, both spellings of the headers
# (<prussdrv.h> and <pruss/prussdrv.h>); then again linked with the static library by path.
set -eu
build_dir=$1
compiler=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
pc_dir=$(dirname "$(find "$scratch/prefix" -name libprussdrv.pc)")
cat >"$scratch/user.c" <<'PROGRAM'
#include <prussdrv.h>
#include <pruss_intc_mapping.h>
#include <prussdrv_status.h>
#include <pruss/prussdrv.h>
#include <pruss/pruss_intc_mapping.h>
#include <stdio.h>
static void *listener(void *arg)
{
    return arg;
}
int main(void)
{
    tpruss_intc_initdata intc = PRUSS_INTC_INITDATA;
    prussdrv_init();
    /* No line is open: refused, but the thread API must link with the flags alone. */
    int started = prussdrv_start_irqthread(PRU_EVTOUT_0, 0, listener);
    printf("%s %d %d\n", prussdrv_strversion(PRUSS_V2), intc.sysevts_enabled[0], started);
    return prussdrv_exit();
}
PROGRAM
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs libprussdrv)
"$compiler" -o "$scratch/user" "$scratch/user.c" $flags
libdir=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir libprussdrv)
test -e "$libdir/libprussdrv.so.1"
output=$(LD_LIBRARY_PATH="$libdir" "$scratch/user")
test "$output" = "AM33XX 17 -1" || { echo "unexpected output: $output"; exit 1; }

# libprussdrv.a: the program needs no shared library of ours.
"$compiler" -o "$scratch/user-static" "$scratch/user.c" \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags libprussdrv) "$libdir/libprussdrv.a" -pthread
if readelf -d "$scratch/user-static" | grep -q 'libprussdrv'; then
    echo "the static link still needs a shared libprussdrv"
    exit 1
fi
output=$(env -u LD_LIBRARY_PATH "$scratch/user-static")
test "$output" = "AM33XX 17 -1" || { echo "unexpected output from the static link: $output"; exit 1; }
