#!/bin/sh
# SPDX-License-Identifier: MIT
# What ranger does through /dev/mem on a board, as pruss-sim devmem lines for a simulated board:
#   setup-sim.sh BOARD        (PRUSS_SIM names pruss-sim when it is not on the PATH)
set -eu
board=${1:?usage: setup-sim.sh BOARD}
sim=${PRUSS_SIM:-pruss-sim}
"$sim" devmem "$board" 0x44e000ac 2            # CM_PER_GPIO1_CLKCTRL: GPIO1's clock on
"$sim" devmem "$board" 0x4804c134 0xffffdfff   # GPIO1 OE: pin 13, the trigger, an output
