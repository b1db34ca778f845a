/* SPDX-License-Identifier: MIT */
/*
 * Preloaded into led-command by its tests: records the LED command block each time the
 * program maps the shared data RAM and when it closes PRU access. Since the program maps the
 * RAM again before every store, the records show the order of the four stores, which plain
 * memory writes would not.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <prussdrv.h>

static volatile uint32_t *block; /* word 1840 of the shared data RAM, once mapped */

static void record(const char *when)
{
    const char *path = getenv("LED_BLOCK_RECORD");
    if (!path || !block) return;
    FILE *out = fopen(path, "a");
    if (!out) return;
    fprintf(out, "%s %08x %08x %08x %08x\n", when, (unsigned)block[0], (unsigned)block[1],
            (unsigned)block[2], (unsigned)block[3]);
    fclose(out);
}

int prussdrv_map_prumem(unsigned int pru_ram_id, void **address)
{
    int (*real)(unsigned int, void **) =
        (int (*)(unsigned int, void **))dlsym(RTLD_NEXT, "prussdrv_map_prumem");
    record("map");
    const int result = real(pru_ram_id, address);
    if (result == 0 && pru_ram_id == PRUSS0_SHARED_DATARAM)
        block = (volatile uint32_t *)*address + 1840;
    return result;
}

int prussdrv_exit(void)
{
    int (*real)(void) = (int (*)(void))dlsym(RTLD_NEXT, "prussdrv_exit");
    record("exit");
    block = NULL;
    return real();
}
