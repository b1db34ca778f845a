/* SPDX-License-Identifier: MIT */
/* The library used from C, the way a program written for TI's prussdrv uses it. */
#include <stddef.h>

#include "pruss_intc_mapping.h"
#include "prussdrv.h"
#include "c_api_scenario.h"

/* The record must keep the layout of TI's, for programs and bindings that build it by hand. */
_Static_assert(sizeof(tpruss_intc_initdata) == 364, "record size");
_Static_assert(offsetof(struct __pruss_intc_initdata, sysevt_to_channel_map) == 64, "map offset");
_Static_assert(offsetof(tpruss_intc_initdata, channel_to_host_map) == 320, "host map offset");
_Static_assert(offsetof(tpruss_intc_initdata, host_enable_bitmask) == 360, "mask offset");
_Static_assert(sizeof(tsysevt_to_channel_map) == 4 && sizeof(tchannel_to_host_map) == 4, "pairs");

int c_api_scenario(unsigned int line, unsigned int value)
{
    tpruss_intc_initdata intc = PRUSS_INTC_INITDATA;
    void *shared = NULL;
    if (prussdrv_init() != 0)
        return 1;
    if (prussdrv_open(line) != 0)
        return 2;
    if (prussdrv_pruintc_init(&intc) != 0)
        return 3;
    if (prussdrv_map_prumem(PRUSS0_SHARED_DATARAM, &shared) != 0)
        return 4;
    ((volatile unsigned int *)shared)[0] = value;
    if (prussdrv_pru_disable(1) != 0)
        return 5;
    if (prussdrv_version() != PRUSS_V2)
        return 6;
    if (prussdrv_exit() != 0)
        return 7;
    return 0;
}
