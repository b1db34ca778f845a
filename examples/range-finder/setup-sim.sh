#!/bin/sh
# SPDX-License-Identifier: MIT
# What ranger does through /dev/mem on a board, as pruss-sim devmem lines for a simulated board:
#   setup-sim.sh BOARD        (PRUSS_SIM names pruss-sim when it is not on the PATH)
set -eu
usage() {
    echo "usage: setup-sim.sh BOARD"
    echo "Does on the simulated board BOARD (made by pruss-sim create) what ranger does through"
    echo "/dev/mem on a board: GPIO1's clock on, its pin 13 (the trigger) an output."
    echo "PRUSS_SIM names pruss-sim when it is not on the PATH."
}
case "${1:-}" in
    --help | -h) usage; exit 0 ;;
    "") usage >&2; exit 2 ;;
esac
board=$1
sim=${PRUSS_SIM:-pruss-sim}
"$sim" devmem "$board" 0x44e000ac 2            # CM_PER_GPIO1_CLKCTRL: GPIO1's clock on
"$sim" devmem "$board" 0x4804c134 0xffffdfff   # GPIO1 OE: pin 13, the trigger, an output
