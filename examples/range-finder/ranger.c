/* SPDX-License-Identifier: MIT */
/*
 * ranger: loads ranger.bin into PRU0 and prints each distance the firmware measures, in
 * centimetres (the echo lasts 58 us per centimetre), COUNT times or until Ctrl-C.
 *
 *   ranger [COUNT]
 *
 * On a board it makes GPIO1_13 (the trigger) an output through /dev/mem first, as host
 * programs do; on the simulated board (PRUSS_SIM_ROOT set) that set-up is the board's
 * `pruss-sim devmem` lines (setup-sim.sh), since /dev/mem there is the PC's.
 */
#include <pruss/prussdrv.h>
#include <pruss/pruss_intc_mapping.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#define CM_PER 0x44e00000u
#define CM_PER_GPIO1_CLKCTRL 0xac
#define GPIO1 0x4804c000u
#define GPIO_OE 0x134
#define TRIGGER 13
#define CYCLES_PER_CM (58 * 200) /* 58 us at 200 MHz */

static volatile uint32_t *map_page(int fd, uint32_t address)
{
    void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, address);
    return page == MAP_FAILED ? NULL : (volatile uint32_t *)page;
}

/* The GPIO1 module's clock on, and the trigger pin an output (OE bit 0). */
static int set_up_gpio(void)
{
    int fd = open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        perror("ranger: /dev/mem");
        return -1;
    }
    volatile uint32_t *cm_per = map_page(fd, CM_PER);
    volatile uint32_t *gpio1 = map_page(fd, GPIO1);
    close(fd);
    if (!cm_per || !gpio1) {
        perror("ranger: mmap /dev/mem");
        return -1;
    }
    cm_per[CM_PER_GPIO1_CLKCTRL / 4] = 2;
    while ((cm_per[CM_PER_GPIO1_CLKCTRL / 4] >> 16 & 3) != 0)
        ;
    gpio1[GPIO_OE / 4] &= ~(1u << TRIGGER);
    return 0;
}

int main(int argc, char **argv)
{
    const long count = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    if (!getenv("PRUSS_SIM_ROOT") && set_up_gpio() != 0)
        return 1;
    tpruss_intc_initdata intc = PRUSS_INTC_INITDATA;
    void *ram = NULL;
    prussdrv_init();
    if (prussdrv_open(PRU_EVTOUT_0) != 0 || prussdrv_pruintc_init(&intc) != 0 ||
        prussdrv_map_prumem(PRUSS0_PRU0_DATARAM, &ram) != 0) {
        fprintf(stderr, "ranger: cannot open the PRU (pruss-check says why)\n");
        return 1;
    }
    if (prussdrv_exec_program(0, "./ranger.bin") != 0) {
        fprintf(stderr, "ranger: cannot load ./ranger.bin into PRU0\n");
        return 1;
    }
    volatile uint32_t *words = ram;
    for (long n = 0; count == 0 || n < count; ++n) {
        prussdrv_pru_wait_event(PRU_EVTOUT_0);
        prussdrv_pru_clear_event(PRU_EVTOUT_0, PRU0_ARM_INTERRUPT);
        printf("%.1f cm\n", words[0] / (double)CYCLES_PER_CM);
        fflush(stdout);
    }
    prussdrv_pru_disable(0);
    prussdrv_exit();
    return 0;
}
