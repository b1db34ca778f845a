# SPDX-License-Identifier: MIT
# Sourced by the pru_core benchmarks, with sim, asm, leds and work set: the workloads' boards.
# alu is PRU0 on add, add, xor, qba; leds is PRU1 on the LED firmware spinning; both is both.

words() { od -An -v -tx4 "$1" | tr -s ' \n' ' ' | sed 's/ \([0-9a-f]\)/ 0x\1/g'; }

printf 'loop:\n    add r1, r1, 1\n    add r2, r2, r1\n    xor r3, r2, r1\n    qba loop\n' >"$work/alu.asm"
"$asm" "$work/alu.asm" -o "$work/alu.bin"

# board WORKLOAD: a fresh board in $work/b with the workload's cores loaded and enabled.
board() {
    rm -rf "$work/b"
    "$sim" create "$work/b" >/dev/null
    case "$1" in alu | both)
        # shellcheck disable=SC2046
        "$sim" write "$work/b" pru0-iram 0 $(words "$work/alu.bin")
        "$sim" write "$work/b" 0x22000 0 2 ;;
    esac
    case "$1" in leds | both)
        # shellcheck disable=SC2046
        "$sim" write "$work/b" pru1-iram 0 $(words "$leds/text.bin")
        # shellcheck disable=SC2046
        "$sim" write "$work/b" pru1-dram 0 $(words "$leds/data.bin")
        # The command block (shared RAM word 1840): posted, spin, 10 s a turn, a colour.
        "$sim" write "$work/b" shared 1840 4 3 10000 0x21212100
        "$sim" write "$work/b" 0x24000 0 2 ;;
    esac
}
