/* SPDX-License-Identifier: MIT */
/* State and helpers shared by the library's source files; not installed. */
#ifndef PRUSSDRV_INTERNAL_H
#define PRUSSDRV_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "prussdrv.h"
#include "prussdrv_status.h"

#define PRUSS_V1_INTC_REVISION 0x4E825900u /* AM18XX, INTC at 0x4000 */
#define PRUSS_V2_INTC_REVISION 0x4E82A900u /* AM33XX, INTC at 0x20000 */
#define PRUSS_V1_INTC_OFFSET 0x4000u
#define PRUSS_V2_INTC_OFFSET 0x20000u
#define PRUSS_LOADER_MAX_BYTES 8192u

/* CONTROL register values. */
#define PRU_CONTROL_HALT 0x1u           /* SOFT_RST_N=1, ENABLE=0 */
#define PRU_CONTROL_RUN 0x2u            /* SOFT_RST_N=0 resets, ENABLE=1 runs */
#define PRU_CONTROL_RUNSTATE (1u << 15) /* read-only: core is executing */

/* Interrupt controller register offsets from its base. */
#define INTC_REVID 0x000u
#define INTC_GER 0x010u
#define INTC_SISR 0x020u
#define INTC_SICR 0x024u
#define INTC_EISR 0x028u
#define INTC_EICR 0x02Cu
#define INTC_HIEISR 0x034u
#define INTC_HIDISR 0x038u
#define INTC_SRSR0 0x200u
#define INTC_SECR0 0x280u
#define INTC_ESR0 0x300u
#define INTC_ECR0 0x380u
#define INTC_CMR0 0x400u
#define INTC_HMR0 0x800u
#define INTC_SIPR0 0xD00u
#define INTC_SITR0 0xD80u
#define INTC_HIER 0x1500u

/* Window offsets of one processor variant's blocks. */
struct pruss_layout {
    int version;
    size_t dataram[2];
    size_t iram[2];
    size_t control[2];
    size_t intc;
    size_t shared; /* 0 with has_shared == 0 on AM18XX */
    int has_shared;
    size_t peripheral[6]; /* CFG, UART, IEP, eCAP, MII_RT, MDIO; AM33XX only */
    size_t dataram_size;
    size_t iram_size;
    size_t shared_size;
    size_t min_window; /* the window must reach the end of every block above */
};

struct prussdrv_state {
    int fd[NUM_PRU_HOSTIRQS]; /* -1 = line not open */
    volatile uint8_t *window; /* map0, shared by every open line; NULL = nothing mapped */
    size_t window_size;
    unsigned long window_phys;
    volatile uint8_t *ddr; /* map1, the kernel's DDR pool */
    size_t ddr_size;
    unsigned long ddr_phys;
    const struct pruss_layout *layout;
    int intc_recorded;
    tpruss_intc_initdata intc; /* copy kept for the get_*_map look-ups */
    int wake_fd; /* eventfd, readable once prussdrv_exit has begun; -1 = none */
    int closing; /* prussdrv_exit is ending the waits and handler threads */
};

struct prussdrv_open_status {
    int failure;
    int error;
    char path[4096];
    unsigned long value;
};

extern struct prussdrv_state pruss;
extern struct prussdrv_open_status pruss_open_status;

/* Layout of a detected version (PRUSS_V1 or PRUSS_V2), NULL for others. */
const struct pruss_layout *pruss_layout_for(int version);

/* Pointer to a word of the window; only for offsets inside it. */
volatile uint32_t *pruss_window_word(size_t offset);

/* CONTROL register of PRU 0 or 1 (caller checked prunum and that a device is open). */
volatile uint32_t *pruss_control(unsigned int prunum);

/* CONTROL writes without argument checks, for the loader. */
void pruss_write_control(unsigned int prunum, uint32_t value);
int pruss_pru_running(unsigned int prunum); /* RUNSTATE is set */
uint32_t pruss_start_value(size_t addr);

/*
 * Copy bytes to device memory in aligned 32-bit stores; a final partial word is
 * zero-padded. Reads the source bytewise, so it needs no alignment.
 */
void pruss_copy_to_device(volatile uint8_t *dst, const void *src, size_t bytes);

/*
 * Handler threads call the event functions while the main thread may call
 * prussdrv_exit. State changes (init, open, exit, start_irqthread) hold the state
 * lock. A call that uses an open line or the window is a user from pruss_enter
 * (0, or -1 once exit has begun) to pruss_leave; exit wakes the waits and tears
 * down only once no user is left. Waits block without the lock.
 */
void pruss_lock(void);
void pruss_unlock(void);
int pruss_enter(void);
void pruss_enter_locked(void); /* the same, for a caller holding the lock */
void pruss_leave(void);

/*
 * Ends waits and handler threads (bounded), then forgets everything: unmap, close,
 * reset, clear the recorded open failure.
 */
void pruss_shutdown(void);

/*
 * Handler threads of prussdrv_start_irqthread (irqthread.c). Under the state
 * lock: moves the started threads out of the table. Without the lock: joins
 * them, detaching any that do not return by the deadline.
 */
struct pruss_irqthread;
struct pruss_irqthreads {
    int count;
    struct pruss_irqthread *thread[NUM_PRU_HOSTIRQS];
};
void pruss_irqthreads_take(struct pruss_irqthreads *threads);
void pruss_irqthreads_join(const struct pruss_irqthreads *threads, const struct timespec *deadline);

/* Platform seam: the real board's paths and mmap offsets, or the simulated board's. */
const char *platform_root(void);                             /* NULL: no board to open */
off_t platform_map_offset(unsigned int index, size_t map0_size); /* UIO map index -> mmap offset */
/*
 * 0 when map `index` of `size` bytes can be mapped from device `fd`, else the errno value of
 * the refusal. The kernel refuses a mapping longer than the map at mmap; the simulated board's
 * file must be checked instead, as pages past its end would fault at the first access.
 */
int platform_map_refusal(int fd, unsigned int index, size_t size, size_t map0_size);

/* Between two reads of CONTROL while waiting for a halted core to stop. */
void platform_halt_poll_pause(void);

#define PRUSS_WAIT_ERROR ((unsigned int)-1)

/*
 * Waits for an interrupt on open event-out line `line` (device fd `fd`). Returns the
 * line's cumulative event count, 0 when `timeout` passes first (NULL: no timeout), or
 * PRUSS_WAIT_ERROR, also with errno ECANCELED once `wake_fd` is readable.
 */
unsigned int platform_wait_event(unsigned int line, int fd, int wake_fd, const struct timespec *timeout);

#ifdef PRUSSDRV_SIMULATION
void sim_trace_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
#define TRACE_CALL(...) sim_trace_call(__VA_ARGS__)
#else
#define TRACE_CALL(...) ((void)0)
#endif

#endif /* PRUSSDRV_INTERNAL_H */
