/* SPDX-License-Identifier: MIT */
/* Gives PRU0 a number to count to, runs the firmware and prints what it counted. */
#include <pruss/prussdrv.h>
#include <pruss/pruss_intc_mapping.h>

#include <stdio.h>

#ifdef FIRMWARE_BUILT_IN
#include "count_bin.h"
#endif

/* Passes the job through PRU0's data RAM, word 0 in and word 1 out, and reads the result back only
   after the firmware's event has arrived. */
int main(void)
{
    tpruss_intc_initdata intc = PRUSS_INTC_INITDATA;
    unsigned int job[2] = {1000, 0};
    int loaded;

    prussdrv_init();
    if (prussdrv_open(PRU_EVTOUT_0) != 0) {
        fprintf(stderr, "cannot open the PRU-ICSS\n");
        return 1;
    }
    prussdrv_pruintc_init(&intc);
    prussdrv_pru_write_memory(PRUSS0_PRU0_DATARAM, 0, job, sizeof job);
#ifdef FIRMWARE_BUILT_IN
    loaded = prussdrv_exec_code(0, PRUcode, sizeof PRUcode);
#else
    loaded = prussdrv_exec_program(0, "count.bin");
#endif
    /* Adding 1 catches an error and a timeout in one test, even if the result is unsigned: -1
       gives 0 and 0 gives 1, while one event gives 2 and passes. */
    if (loaded != 0 || prussdrv_pru_wait_event_timeout(PRU_EVTOUT_0, 10000000) + 1 <= 1) {
        fprintf(stderr, "the firmware did not run\n");
        prussdrv_exit();
        return 1;
    }
    prussdrv_pru_clear_event(PRU_EVTOUT_0, PRU0_ARM_INTERRUPT);
    /* The offset counts 32-bit words but the length counts bytes, so this reads bytes 4 to 7,
       which held 0 before the start. */
    prussdrv_pru_read_memory(PRUSS0_PRU0_DATARAM, 1, &job[1], sizeof job[1]);
    printf("counted to %u\n", job[1]);
    prussdrv_pru_disable(0);
    prussdrv_exit();
    return 0;
}
