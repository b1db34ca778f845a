/* SPDX-License-Identifier: MIT */
/*
 * pruss_intc_mapping.h - AM335x PRU-ICSS interrupt numbers and the standard
 * interrupt controller set-up, PRUSS_INTC_INITDATA, for prussdrv_pruintc_init.
 *
 * Careful: PRU_EVTOUT0..7 here are INTC host numbers (2..9), while
 * PRU_EVTOUT_0..7 in prussdrv.h are event-out line numbers (0..7).
 */
#ifndef PRUSS_INTC_MAPPING_H
#define PRUSS_INTC_MAPPING_H

/* Programs written for TI's package test this macro; its events are the AM33XX ones. */
#ifndef AM33XX
#define AM33XX
#endif

/* System events 16..31 are raised by PRU firmware through R31. */
#define PRU0_PRU1_INTERRUPT 17
#define PRU1_PRU0_INTERRUPT 18
#define PRU0_ARM_INTERRUPT 19
#define PRU1_ARM_INTERRUPT 20
#define ARM_PRU0_INTERRUPT 21
#define ARM_PRU1_INTERRUPT 22

#define CHANNEL0 0
#define CHANNEL1 1
#define CHANNEL2 2
#define CHANNEL3 3
#define CHANNEL4 4
#define CHANNEL5 5
#define CHANNEL6 6
#define CHANNEL7 7
#define CHANNEL8 8
#define CHANNEL9 9

/* Host numbers. Hosts 0 and 1 reach R31 bits 30 and 31 of both PRUs. */
#define PRU0 0
#define PRU1 1
#define PRU_EVTOUT0 2
#define PRU_EVTOUT1 3
#define PRU_EVTOUT2 4
#define PRU_EVTOUT3 5
#define PRU_EVTOUT4 6
#define PRU_EVTOUT5 7
#define PRU_EVTOUT6 8
#define PRU_EVTOUT7 9

#define PRU0_HOSTEN_MASK 0x0001
#define PRU1_HOSTEN_MASK 0x0002
#define PRU_EVTOUT0_HOSTEN_MASK 0x0004
#define PRU_EVTOUT1_HOSTEN_MASK 0x0008
#define PRU_EVTOUT2_HOSTEN_MASK 0x0010
#define PRU_EVTOUT3_HOSTEN_MASK 0x0020
#define PRU_EVTOUT4_HOSTEN_MASK 0x0040
#define PRU_EVTOUT5_HOSTEN_MASK 0x0080
#define PRU_EVTOUT6_HOSTEN_MASK 0x0100
#define PRU_EVTOUT7_HOSTEN_MASK 0x0200

/*
 * PRU-to-ARM events go to event-out lines 0 and 1 (hosts 2 and 3); the
 * PRU-to-PRU and ARM-to-PRU events reach the PRUs' R31 through hosts 0 and 1.
 */
#define PRUSS_INTC_INITDATA                                                          \
    {                                                                                \
        {PRU0_PRU1_INTERRUPT, PRU1_PRU0_INTERRUPT, PRU0_ARM_INTERRUPT,               \
         PRU1_ARM_INTERRUPT, ARM_PRU0_INTERRUPT, ARM_PRU1_INTERRUPT, (char)-1},      \
        {{PRU0_PRU1_INTERRUPT, CHANNEL1}, {PRU1_PRU0_INTERRUPT, CHANNEL0},           \
         {PRU0_ARM_INTERRUPT, CHANNEL2},  {PRU1_ARM_INTERRUPT, CHANNEL3},            \
         {ARM_PRU0_INTERRUPT, CHANNEL0},  {ARM_PRU1_INTERRUPT, CHANNEL1},            \
         {-1, -1}},                                                                  \
        {{CHANNEL0, PRU0}, {CHANNEL1, PRU1}, {CHANNEL2, PRU_EVTOUT0},                \
         {CHANNEL3, PRU_EVTOUT1}, {-1, -1}},                                         \
        (PRU0_HOSTEN_MASK | PRU1_HOSTEN_MASK | PRU_EVTOUT0_HOSTEN_MASK |             \
         PRU_EVTOUT1_HOSTEN_MASK)                                                    \
    }

#endif /* PRUSS_INTC_MAPPING_H */
