/* SPDX-License-Identifier: MIT */
/*
 * The simulated board's side of the library: paths under PRUSS_SIM_ROOT, every
 * map inside one memory file, register writes through the interrupt controller
 * model it shares with the PRU emulator (pruss_intc/), event-out interrupts taken
 * the way uio_pruss takes them,
 * and the optional access trace (PRUSS_SIM_TRACE).
 * Only the simulation build of the library contains this file.
 */
#define _GNU_SOURCE /* ppoll */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "live_run.h"
#include "mmio.h"
#include "pruss_intc.h"
#include "prussdrv_internal.h"

#define SIM_PAGE 4096u

const char *platform_root(void)
{
    const char *root = getenv("PRUSS_SIM_ROOT");
    return root && *root ? root : NULL;
}

/* The memory file holds the window, then the DDR pool at the next page boundary. */
off_t platform_map_offset(unsigned int index, size_t map0_size)
{
    return index == 0 ? 0 : (off_t)((map0_size + SIM_PAGE - 1) / SIM_PAGE * SIM_PAGE);
}

int platform_map_refusal(int fd, unsigned int index, size_t size, size_t map0_size)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return errno;
    const uint64_t end = (uint64_t)platform_map_offset(index, map0_size) + size;
    if (info.st_size < 0 || end > (uint64_t)info.st_size)
        return EINVAL;
    /* A file with holes (a board made before pruss-sim allocated it whole) is allocated now: a
       store into a hole that a full disk cannot fill would end the program by SIGBUS. */
    if ((uint64_t)info.st_blocks * 512 < (uint64_t)info.st_size) {
        const int error = posix_fallocate(fd, 0, info.st_size);
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            return error;
    }
    return 0;
}

const char *prussdrv_root(void)
{
    const char *root = platform_root();
    return root ? root : "";
}

/* One write per line with O_APPEND, so programs running side by side interleave whole lines. */
static void trace_append(const char *format, va_list args)
{
    const char *path = getenv("PRUSS_SIM_TRACE");
    if (!path || !*path)
        return;
    char line[256];
    int length = vsnprintf(line, sizeof line - 1, format, args);
    if (length < 0)
        return;
    if ((size_t)length > sizeof line - 2)
        length = (int)sizeof line - 2;
    line[length++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line, (size_t)length);
    (void)written;
    close(fd);
}

void sim_trace_call(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    trace_append(format, args);
    va_end(args);
}

static void trace_access(char kind, size_t offset, uint32_t value)
{
    sim_trace_call("%c 0x%06zx 0x%08x", kind, offset, value);
}

static size_t window_offset(volatile uint32_t *word)
{
    return (size_t)((uintptr_t)word - (uintptr_t)pruss.window);
}

static volatile uint32_t *intc_base(void)
{
    return pruss_window_word(pruss.layout->intc);
}

static int is_control(size_t offset)
{
    return pruss.layout && (offset == pruss.layout->control[0] || offset == pruss.layout->control[1]);
}

/*
 * RUNSTATE with no run alive is what a killed run left behind: nothing executes the core, and a
 * halt waiting for it to drop would wait in vain.
 */
uint32_t sim_mmio_read(volatile uint32_t *word)
{
    uint32_t value = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    size_t offset = window_offset(word);
    if ((value & PRU_CONTROL_RUNSTATE) && is_control(offset) && !pruss_sim_live_run(platform_root()))
        value &= ~PRU_CONTROL_RUNSTATE;
    trace_access('R', offset, value);
    return value;
}

/*
 * RUNSTATE is read-only: it drops when the core (the emulator, another process)
 * has stopped, not when the host writes CONTROL. Without this a halt would
 * seem to finish at once, before the core stopped executing.
 */
static void write_control(volatile uint32_t *word, uint32_t value)
{
    uint32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(word, &old, (value & ~PRU_CONTROL_RUNSTATE) | (old & PRU_CONTROL_RUNSTATE),
                                        0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

void sim_mmio_write(volatile uint32_t *word, uint32_t value)
{
    size_t offset = window_offset(word);
    trace_access('W', offset, value);
    if (pruss.layout && offset >= pruss.layout->intc && offset < pruss.layout->intc + PRUSS_INTC_SIZE &&
        pruss_intc_write(intc_base(), (uint32_t)(offset - pruss.layout->intc), value))
        return;
    if (is_control(offset)) {
        write_control(word, value);
        return;
    }
    /* Atomic like the model's updates, which another process may make to the same file. */
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

/*
 * Interrupts. The device files are plain files, whose reads would return memory
 * words at once, so waits are modelled instead: line N waits for host N + 2 of the
 * shared INTC model, which the PRU emulator raises events in too. Taking it does
 * what uio_pruss's handler does: disable the host (the caller re-enables it with
 * prussdrv_pru_clear_event) and count it. Unlike the kernel, interrupts are taken
 * only while a caller waits.
 */
#define SIM_WAIT_POLL_NS 1000000L
#define SIM_HALT_POLL_NS 50000L

/* The core that must stop is another process: let it run between two reads of CONTROL. */
void platform_halt_poll_pause(void)
{
    const struct timespec pause = {0, SIM_HALT_POLL_NS};
    nanosleep(&pause, NULL);
}

static uint32_t sim_event_count[NUM_PRU_HOSTIRQS];

static int sim_passed(const struct timespec *deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline->tv_sec ||
           (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

/* Sleeps one poll interval, or less when prussdrv_exit wakes the waits. Returns 1 then. */
static int sim_pause_until_woken(int wake_fd)
{
    struct pollfd wake = {.fd = wake_fd, .events = POLLIN};
    const struct timespec pause = {0, SIM_WAIT_POLL_NS};
    return ppoll(&wake, 1, &pause, NULL) > 0;
}

unsigned int platform_wait_event(unsigned int line, int fd, int wake_fd, const struct timespec *timeout)
{
    (void)fd;
    struct timespec deadline = {0, 0};
    if (timeout) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout->tv_sec;
        deadline.tv_nsec += timeout->tv_nsec;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        if (pruss_intc_take(intc_base(), line + 2))
            return __atomic_add_fetch(&sim_event_count[line], 1, __ATOMIC_SEQ_CST);
        if (timeout && sim_passed(&deadline))
            return 0;
        if (sim_pause_until_woken(wake_fd)) {
            errno = ECANCELED;
            return PRUSS_WAIT_ERROR;
        }
    }
}
