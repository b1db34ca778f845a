/* SPDX-License-Identifier: MIT */
/*
 * A program written the way TI's prussdrv examples are: it must build unchanged, as C
 * and as C++ (ti_example.cpp), with -pedantic-errors. Every public name is checked here
 * against the values, member types and signatures programs written for TI's library use.
 */
#include <stddef.h>

#include "prussdrv.h"
#include "pruss_intc_mapping.h"
#include "ti_example.h"

#ifndef TI_EXAMPLE
/* Checks while building that the public constants, structure layouts and function types are those
   that existing programs expect, then runs a typical program. A wrong constant stops the
   preprocessor, and a wrong layout or signature stops the compiler. The program opens a line, sets
   up the interrupt controller, fills data RAM, starts the firmware, checks the event routing,
   starts a listener thread and shuts down. TI_EXAMPLE names its function, so a C++ file can
   include this one under another name and both builds can be linked together. */
#define TI_EXAMPLE ti_example_c
#endif

#ifdef __cplusplus
/* C++ and C11 spell the assertion differently. The condition's own text becomes the message; a
   comma in it must be inside parentheses, as in offsetof, or the macro would see two arguments. */
#define CHECK_LAYOUT(condition) static_assert(condition, #condition)
#else
#define CHECK_LAYOUT(condition) _Static_assert(condition, #condition)
#endif

#ifndef AM33XX
#error "pruss_intc_mapping.h must define AM33XX"
#endif
#if NUM_PRU_HOSTIRQS != 8 || NUM_PRU_HOSTS != 10 || NUM_PRU_CHANNELS != 10 || NUM_PRU_SYS_EVTS != 64
#error "interrupt counts"
#endif
#if PRUSS0_PRU0_DATARAM != 0 || PRUSS0_PRU1_DATARAM != 1 || PRUSS0_PRU0_IRAM != 2 || \
    PRUSS0_PRU1_IRAM != 3 || PRUSS0_SHARED_DATARAM != 4
#error "memory ids"
#endif
#if PRUSS0_CFG != 5 || PRUSS0_UART != 6 || PRUSS0_IEP != 7 || PRUSS0_ECAP != 8 || \
    PRUSS0_MII_RT != 9 || PRUSS0_MDIO != 10
#error "peripheral ids"
#endif
#if PRUSS_V1 != 1 || PRUSS_V2 != 2
#error "version codes"
#endif
#if PRU_EVTOUT_0 != 0 || PRU_EVTOUT_1 != 1 || PRU_EVTOUT_2 != 2 || PRU_EVTOUT_3 != 3 || \
    PRU_EVTOUT_4 != 4 || PRU_EVTOUT_5 != 5 || PRU_EVTOUT_6 != 6 || PRU_EVTOUT_7 != 7
#error "event-out lines"
#endif
#if PRU0_PRU1_INTERRUPT != 17 || PRU1_PRU0_INTERRUPT != 18 || PRU0_ARM_INTERRUPT != 19 || \
    PRU1_ARM_INTERRUPT != 20 || ARM_PRU0_INTERRUPT != 21 || ARM_PRU1_INTERRUPT != 22
#error "system events"
#endif
#if CHANNEL0 != 0 || CHANNEL1 != 1 || CHANNEL2 != 2 || CHANNEL3 != 3 || CHANNEL4 != 4 || \
    CHANNEL5 != 5 || CHANNEL6 != 6 || CHANNEL7 != 7 || CHANNEL8 != 8 || CHANNEL9 != 9
#error "channels"
#endif
#if PRU0 != 0 || PRU1 != 1 || PRU_EVTOUT0 != 2 || PRU_EVTOUT1 != 3 || PRU_EVTOUT2 != 4 || \
    PRU_EVTOUT3 != 5 || PRU_EVTOUT4 != 6 || PRU_EVTOUT5 != 7 || PRU_EVTOUT6 != 8 || PRU_EVTOUT7 != 9
#error "host numbers"
#endif
#if PRU0_HOSTEN_MASK != 0x1 || PRU1_HOSTEN_MASK != 0x2 || PRU_EVTOUT0_HOSTEN_MASK != 0x4 || \
    PRU_EVTOUT1_HOSTEN_MASK != 0x8 || PRU_EVTOUT2_HOSTEN_MASK != 0x10 ||                    \
    PRU_EVTOUT3_HOSTEN_MASK != 0x20 || PRU_EVTOUT4_HOSTEN_MASK != 0x40 ||                   \
    PRU_EVTOUT5_HOSTEN_MASK != 0x80 || PRU_EVTOUT6_HOSTEN_MASK != 0x100 ||                  \
    PRU_EVTOUT7_HOSTEN_MASK != 0x200
#error "host-enable masks"
#endif

/* Two shorts without padding. The offsets checked below depend on this size. */
CHECK_LAYOUT(sizeof(struct __sysevt_to_channel_map) == 4 && sizeof(struct __channel_to_host_map) == 4);
CHECK_LAYOUT(sizeof(((tpruss_intc_initdata *)0)->sysevts_enabled[0]) == sizeof(char));
CHECK_LAYOUT(sizeof(((tsysevt_to_channel_map *)0)->sysevt) == sizeof(short));
CHECK_LAYOUT(offsetof(tsysevt_to_channel_map, channel) == 2 && offsetof(tchannel_to_host_map, host) == 2);
/* One char for each of the 64 system events comes first. */
CHECK_LAYOUT(offsetof(struct __pruss_intc_initdata, sysevt_to_channel_map) == 64);
/* 64 entries of 4 bytes follow the enable list: 64 + 64 * 4 = 320. */
CHECK_LAYOUT(offsetof(tpruss_intc_initdata, channel_to_host_map) == 320);
/* Ten channel entries of 4 bytes: 320 + 10 * 4 = 360. */
CHECK_LAYOUT(offsetof(tpruss_intc_initdata, host_enable_bitmask) == 360);
/* The 4-byte mask ends the structure at 364 with no padding after it. */
CHECK_LAYOUT(sizeof(tpruss_intc_initdata) == 364);

/* The data RAM id, system event and event-out line used below belong to PRU0, so they have to
   change together with this number. */
#define PRU_NUM 0

/* An event listener in the usual form: it leaves its loop once a wait fails. */
static void *evtout0_listener(void *arg)
{
    (void)arg;
    /* The wait returns an unsigned count, so its failure value is -1 converted to unsigned, and
       the comparison needs the same cast. Each event is cleared before the next wait. */
    while (prussdrv_pru_wait_event(PRU_EVTOUT_0) != (unsigned int)-1)
        prussdrv_pru_clear_event(PRU_EVTOUT_0, PRU0_ARM_INTERRUPT);
    return NULL;
}

int TI_EXAMPLE(const char *firmware)
{
    /* Each function must convert to a pointer of exactly its documented type. */
    const struct {
        /* The initialisers below go by position, so a member added or moved here needs its
           function at the same place there. */
        int (*init)(void);
        int (*open)(unsigned int);
        int (*version)(void);
        const char *(*strversion)(int);
        int (*reset)(unsigned int);
        int (*disable)(unsigned int);
        int (*enable)(unsigned int);
        int (*enable_at)(unsigned int, size_t);
        int (*write_memory)(unsigned int, unsigned int, const unsigned int *, unsigned int);
        int (*intc_init)(const tpruss_intc_initdata *);
        /* The three lookups return a signed short, which leaves room for -1 when an event or
           channel is not mapped. */
        short (*event_to_channel)(unsigned int);
        short (*channel_to_host)(unsigned int);
        short (*event_to_host)(unsigned int);
        int (*map_l3mem)(void **);
        int (*map_extmem)(void **);
        unsigned int (*extmem_size)(void);
        int (*map_prumem)(unsigned int, void **);
        int (*map_peripheral_io)(unsigned int, void **);
        unsigned int (*phys_addr)(const void *);
        void *(*virt_addr)(unsigned int);
        /* Unsigned although it can fail: callers compare the result with (unsigned int)-1, as the
           listener above does. */
        unsigned int (*wait_event)(unsigned int);
        unsigned int (*wait_event_timeout)(unsigned int, int);
        int (*event_fd)(unsigned int);
        int (*send_event)(unsigned int);
        int (*clear_event)(unsigned int, unsigned int);
        int (*send_wait_clear_event)(unsigned int, unsigned int, unsigned int);
        int (*exit)(void);
        int (*exec_program)(int, const char *);
        int (*exec_program_at)(int, const char *, size_t);
        int (*exec_code)(int, const unsigned int *, int);
        int (*exec_code_at)(int, const unsigned int *, int, size_t);
        int (*load_data)(int, const unsigned int *, int);
        int (*load_datafile)(int, const char *);
        /* The handler's type is written out here, so the library's typedef must name exactly this
           type for the initialiser to compile. */
        int (*start_irqthread)(unsigned int, int, void *(*)(void *));
    } api = {prussdrv_init, prussdrv_open, prussdrv_version, prussdrv_strversion,
             prussdrv_pru_reset, prussdrv_pru_disable, prussdrv_pru_enable,
             prussdrv_pru_enable_at, prussdrv_pru_write_memory, prussdrv_pruintc_init,
             prussdrv_get_event_to_channel_map, prussdrv_get_channel_to_host_map,
             prussdrv_get_event_to_host_map, prussdrv_map_l3mem, prussdrv_map_extmem,
             prussdrv_extmem_size, prussdrv_map_prumem, prussdrv_map_peripheral_io,
             prussdrv_get_phys_addr, prussdrv_get_virt_addr, prussdrv_pru_wait_event,
             prussdrv_pru_wait_event_timeout, prussdrv_pru_event_fd, prussdrv_pru_send_event,
             prussdrv_pru_clear_event, prussdrv_pru_send_wait_clear_event, prussdrv_exit,
             prussdrv_exec_program, prussdrv_exec_program_at, prussdrv_exec_code,
             prussdrv_exec_code_at, prussdrv_load_data, prussdrv_load_datafile,
             prussdrv_start_irqthread};
    /* Goes through the typedef and back to the written-out type, which checks that programs may
       use either. */
    void *(*handler_type)(void *) = (prussdrv_function_handler)evtout0_listener;
    /* The macro is a list of initialisers, so it can only be used in a declaration like this one,
       not in a later assignment. */
    tpruss_intc_initdata pruss_intc_initdata = PRUSS_INTC_INITDATA;
    void *pruDataMem;
    unsigned int *pruDataMem_int;
    unsigned int ret;
    (void)api;
    (void)handler_type;

    prussdrv_init();
    /* ret is unsigned, so a result of -1 becomes the largest unsigned value, which the plain test
       for non-zero still catches. */
    ret = prussdrv_open(PRU_EVTOUT_0);
    if (ret)
        return 1;
    /* Needs the mapping made by the open, and comes before the firmware starts so that its events
       are already routed. */
    if (prussdrv_pruintc_init(&pruss_intc_initdata) != 0)
        return 2;
    if (prussdrv_map_prumem(PRUSS0_PRU0_DATARAM, &pruDataMem) != 0)
        return 3;
    pruDataMem_int = (unsigned int *)pruDataMem;
    /* Stored at bytes 0 and 4 of PRU0's data RAM before the program starts, so the values are in
       place when it runs. */
    pruDataMem_int[0] = 0x1;
    pruDataMem_int[1] = 0xDEADBEEF;
    if (prussdrv_exec_program(PRU_NUM, firmware) != 0)
        return 4;
    /* The answer is expected as an event-out line, 0, and not as the host number PRU_EVTOUT0,
       which is 2. */
    if (prussdrv_get_event_to_host_map(PRU0_ARM_INTERRUPT) != PRU_EVTOUT_0)
        return 5;
    if (prussdrv_pru_clear_event(PRU_EVTOUT_0, PRU0_ARM_INTERRUPT) != 0)
        return 6;
    /* Started after the clear above, so from here on the listener alone waits on the line and
       clears its event. */
    if (prussdrv_start_irqthread(PRU_EVTOUT_0, 0, evtout0_listener) != 0)
        return 7;
    /* The core is stopped explicitly because prussdrv_exit leaves a running PRU running. */
    if (prussdrv_pru_disable(PRU_NUM) != 0)
        return 8;
    /* Exit also makes the listener's wait fail, which is what ends its loop. */
    return prussdrv_exit() == 0 ? 0 : 9;
}
