/* SPDX-License-Identifier: MIT */
/*
 * prussdrv.h - userspace access to the TI PRU-ICSS through the uio_pruss driver.
 *
 * Source-compatible with the prussdrv API of TI's AM335x PRU package: the same
 * names, values, types, layouts and signatures, so programs written for that
 * library build against this one unchanged, and the other way round.
 *
 * Every function returns -1 (or NULL, or a short -1) when no device is open or
 * an argument is out of range, and touches no hardware in that case.
 */
#ifndef PRUSSDRV_H
#define PRUSSDRV_H

#include <sys/types.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define NUM_PRU_HOSTIRQS 8   /* event-out lines exported to the host, one UIO device each */
#define NUM_PRU_HOSTS 10     /* INTC host interrupts: 0, 1 = PRU R31 bits 30/31, 2..9 = event-out 0..7 */
#define NUM_PRU_CHANNELS 10
#define NUM_PRU_SYS_EVTS 64

/* Memory ids for prussdrv_map_prumem and prussdrv_pru_write_memory. */
#define PRUSS0_PRU0_DATARAM 0
#define PRUSS0_PRU1_DATARAM 1
#define PRUSS0_PRU0_IRAM 2       /* write_memory only; cannot be mapped */
#define PRUSS0_PRU1_IRAM 3       /* write_memory only; cannot be mapped */
#define PRUSS0_SHARED_DATARAM 4  /* AM33XX only */

/* Peripheral ids for prussdrv_map_peripheral_io, AM33XX only. */
#define PRUSS0_CFG 5
#define PRUSS0_UART 6
#define PRUSS0_IEP 7
#define PRUSS0_ECAP 8
#define PRUSS0_MII_RT 9
#define PRUSS0_MDIO 10

/* Values of prussdrv_version(). */
#define PRUSS_V1 1 /* AM18XX */
#define PRUSS_V2 2 /* AM33XX */

/*
 * Event-out line numbers: the argument of open, wait, event_fd and clear.
 * Not to be confused with PRU_EVTOUT0..7 of pruss_intc_mapping.h, which are
 * INTC host numbers (line n is host n + 2).
 */
#define PRU_EVTOUT_0 0
#define PRU_EVTOUT_1 1
#define PRU_EVTOUT_2 2
#define PRU_EVTOUT_3 3
#define PRU_EVTOUT_4 4
#define PRU_EVTOUT_5 5
#define PRU_EVTOUT_6 6
#define PRU_EVTOUT_7 7

typedef struct __sysevt_to_channel_map {
    short sysevt;
    short channel;
} tsysevt_to_channel_map;

typedef struct __channel_to_host_map {
    short channel;
    short host;
} tchannel_to_host_map;

/*
 * Interrupt controller set-up. Each list ends at its terminator: the byte 0xFF
 * in sysevts_enabled, a pair with a -1 member in the two maps.
 */
typedef struct __pruss_intc_initdata {
    char sysevts_enabled[NUM_PRU_SYS_EVTS];
    tsysevt_to_channel_map sysevt_to_channel_map[NUM_PRU_SYS_EVTS];
    tchannel_to_host_map channel_to_host_map[NUM_PRU_CHANNELS];
    unsigned int host_enable_bitmask; /* bit h enables host h */
} tpruss_intc_initdata;

/* Forget all state; call first. Always returns 0. */
int prussdrv_init(void);

/*
 * Open the UIO device of an event-out line (0..7). The first successful open
 * maps the PRU-ICSS window; later lines share that mapping. Returns 0 or -1.
 */
int prussdrv_open(unsigned int host_interrupt);

/* Processor variant found by the first open: 0 before it, PRUSS_V1 or PRUSS_V2. */
int prussdrv_version(void);

/* "AM18XX", "AM33XX" or "UNKNOWN". */
const char *prussdrv_strversion(int version);

/* CONTROL register writes; prunum is 0 or 1. Each returns 0 or -1. */
int prussdrv_pru_reset(unsigned int prunum);   /* reset, leave halted */
int prussdrv_pru_disable(unsigned int prunum); /* halt */
int prussdrv_pru_enable(unsigned int prunum);  /* reset and run from 0 */
/* reset and run from byte address addr (inside IRAM), taken down to its word: addr / 4 */
int prussdrv_pru_enable_at(unsigned int prunum, size_t addr);

/*
 * Copy ceil(bytelength / 4) words to memory pru_ram_id (0..3, and 4 on AM33XX)
 * at wordoffset words from its start. Returns the number of words written, or -1.
 */
int prussdrv_pru_write_memory(unsigned int pru_ram_id, unsigned int wordoffset,
                              const unsigned int *memarea, unsigned int bytelength);

/*
 * The inverse of prussdrv_pru_write_memory: ceil(bytelength / 4) words from memory
 * pru_ram_id at wordoffset, the last one cut to what is left of bytelength. The IRAM of a
 * running PRU cannot be read (errno EBUSY). Returns the number of words read, or -1
 * (errno EINVAL for a bad id or range).
 */
int prussdrv_pru_read_memory(unsigned int pru_ram_id, unsigned int wordoffset,
                             unsigned int *memarea, unsigned int bytelength);

/*
 * A PRU's control and debug registers, by byte offset from its control block: CONTROL
 * 0x00, STATUS 0x04 (the PC, a word address), WAKEUP_EN 0x08, CYCLE 0x0C, STALL 0x10,
 * CTBIR0/1 0x20/0x24, CTPPR0/1 0x28/0x2C; in the debug block GPREG0..31 at 0x400 + 4n (the
 * core's Rn) and CT_REG0..31 at 0x480 + 4n (its constant table). The debug block holds
 * the core's state only while it is halted: while RUNSTATE (CONTROL bit 15) is set both
 * calls refuse it with errno EBUSY; a register written there is taken when the core is
 * next enabled. STATUS and CT_REG are read-only. offset must be a multiple of 4 below
 * 0x30, or from 0x400 to 0x4FC (errno EINVAL otherwise). Return 0 or -1.
 */
int prussdrv_pru_read_reg(unsigned int prunum, unsigned int offset, unsigned int *value);
int prussdrv_pru_write_reg(unsigned int prunum, unsigned int offset, unsigned int value);

/* Program the interrupt controller from the record. Returns 0 or -1. */
int prussdrv_pruintc_init(const tpruss_intc_initdata *prussintc_init_data);

/* Look-ups in the record given to the last successful prussdrv_pruintc_init. */
short prussdrv_get_event_to_channel_map(unsigned int eventnum);
short prussdrv_get_channel_to_host_map(unsigned int channel);
short prussdrv_get_event_to_host_map(unsigned int eventnum);

/*
 * Base pointers of mapped memories. Each returns 0 or -1. map_l3mem always gives -1
 * and NULL: uio_pruss exports no L3 RAM on these boards.
 */
int prussdrv_map_l3mem(void **address);
int prussdrv_map_extmem(void **address);
unsigned int prussdrv_extmem_size(void);
int prussdrv_map_prumem(unsigned int pru_ram_id, void **address);
int prussdrv_map_peripheral_io(unsigned int per_id, void **address);

/* Physical and virtual address of the same byte; 0 or NULL outside any mapping. */
unsigned int prussdrv_get_phys_addr(const void *address);
void *prussdrv_get_virt_addr(unsigned int phyaddr);

/*
 * Interrupt handling on an opened event-out line. The waits return (unsigned int)-1
 * on failure, and also (errno ECANCELED) when prussdrv_exit ends them.
 */
unsigned int prussdrv_pru_wait_event(unsigned int host_interrupt);
unsigned int prussdrv_pru_wait_event_timeout(unsigned int host_interrupt, int time_us);
int prussdrv_pru_event_fd(unsigned int host_interrupt);
int prussdrv_pru_send_event(unsigned int eventnum);
int prussdrv_pru_clear_event(unsigned int host_interrupt, unsigned int sysevent);
int prussdrv_pru_send_wait_clear_event(unsigned int send_eventnum, unsigned int host_interrupt,
                                       unsigned int ack_eventnum);

typedef void *(*prussdrv_function_handler)(void *);

/*
 * Start a thread that runs irqhandler(NULL) for the opened event-out line
 * host_interrupt; the handler typically loops on prussdrv_pru_wait_event until it
 * returns (unsigned int)-1. A priority above 0 runs the thread with SCHED_FIFO at
 * exactly that priority; 0 keeps the caller's scheduling. Returns 0 once the thread
 * runs, or -1 with errno set:
 *   EINVAL  line not 0..7, no handler, or a priority outside 0..99;
 *   EBADF   the line is not open;
 *   EBUSY   the line already has such a thread (one per line until prussdrv_exit);
 *   EPERM   the program may not use real-time scheduling at that priority (no
 *           CAP_SYS_NICE, RLIMIT_RTPRIO too low): it is never started at a lower one;
 *   EAGAIN  no thread could be made.
 * prussdrv_exit (and prussdrv_init) end these threads: see below. The event
 * functions may be called from several threads at once; open, exit, the loaders and
 * the map functions belong to one thread at a time.
 */
int prussdrv_start_irqthread(unsigned int host_interrupt, int priority, prussdrv_function_handler irqhandler);

/*
 * Unmap, close every device and forget all state. The PRUs keep running.
 * First it makes every wait return (unsigned int)-1, so handler threads can leave
 * their loops, and joins the threads of prussdrv_start_irqthread, waiting one
 * second in all. A handler still running then (one that ignores the failed wait,
 * or is busy) is detached and keeps running: its prussdrv calls fail with -1, and
 * it must no longer touch memory it got from the map functions, which is unmapped.
 * A handler may call prussdrv_exit itself. Returns 0.
 */
int prussdrv_exit(void);

/*
 * Firmware loading. Images must fit the PRU's RAM (8192 bytes; AM18XX IRAM holds 4096).
 * Program files must hold whole 4-byte instructions; for the other loads a partial
 * last word is zero-padded. Returns 0 or -1.
 *
 * The exec functions halt the PRU and wait up to 100 ms (CLOCK_MONOTONIC) for its
 * RUNSTATE to drop, since IRAM cannot be written while the core runs. A PRU that
 * does not stop in that time fails the load with -1 and errno EBUSY: IRAM is left
 * untouched and the PRU halted.
 */
int prussdrv_exec_program(int prunum, const char *filename);
int prussdrv_exec_program_at(int prunum, const char *filename, size_t addr);
int prussdrv_exec_code(int prunum, const unsigned int *code, int codelen);
int prussdrv_exec_code_at(int prunum, const unsigned int *code, int codelen, size_t addr);
int prussdrv_load_data(int prunum, const unsigned int *code, int codelen);     /* halts the PRU */
int prussdrv_load_datafile(int prunum, const char *filename);                  /* halts the PRU */

#if defined(__cplusplus)
}
#endif

#endif /* PRUSSDRV_H */
