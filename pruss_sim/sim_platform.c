/*
 * The simulated board's side of the library: paths under PRUSS_SIM_ROOT, every
 * map inside one memory file, an interrupt controller that reacts to writes the
 * way the hardware does, event-out interrupts taken the way uio_pruss takes them,
 * and the optional access trace (PRUSS_SIM_TRACE).
 * Only the simulation build of the library contains this file.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "mmio.h"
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
    return info.st_size < 0 || end > (uint64_t)info.st_size ? EINVAL : 0;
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

/*
 * Register model. The memory file holds what a read returns: enable bits at both
 * ESR and ECR, raw status at SRSR, enabled status at SECR, host enables at HIER.
 * Index registers (EISR, EICR, SISR, SICR, HIEISR, HIDISR) read as 0.
 */
static volatile uint32_t *intc_word(size_t reg)
{
    return pruss_window_word(pruss.layout->intc + reg);
}

static void intc_update_status(unsigned int half)
{
    uint32_t raw = *intc_word(INTC_SRSR0 + 4 * half);
    uint32_t enabled = *intc_word(INTC_ESR0 + 4 * half);
    *intc_word(INTC_SECR0 + 4 * half) = raw & enabled;
}

static void intc_set_enables(unsigned int half, uint32_t set, uint32_t clear)
{
    uint32_t enabled = (*intc_word(INTC_ESR0 + 4 * half) | set) & ~clear;
    *intc_word(INTC_ESR0 + 4 * half) = enabled;
    *intc_word(INTC_ECR0 + 4 * half) = enabled;
    intc_update_status(half);
}

static void intc_set_raw(unsigned int half, uint32_t set, uint32_t clear)
{
    *intc_word(INTC_SRSR0 + 4 * half) = (*intc_word(INTC_SRSR0 + 4 * half) | set) & ~clear;
    intc_update_status(half);
}

static void intc_set_host(uint32_t host, int enable)
{
    if (host >= NUM_PRU_HOSTS)
        return;
    uint32_t hier = *intc_word(INTC_HIER);
    *intc_word(INTC_HIER) = enable ? hier | (1u << host) : hier & ~(1u << host);
}

/* Returns 0 when the register is a plain one that simply stores the value. */
static int intc_write(size_t reg, uint32_t value)
{
    unsigned int half = (unsigned int)((reg / 4) % 2);
    uint32_t event_bit = value < NUM_PRU_SYS_EVTS ? 1u << (value % 32) : 0;
    unsigned int event_half = (unsigned int)(value / 32) & 1u;
    switch (reg) {
    case INTC_REVID:
        return 1;
    case INTC_ESR0:
    case INTC_ESR0 + 4:
        intc_set_enables(half, value, 0);
        return 1;
    case INTC_ECR0:
    case INTC_ECR0 + 4:
        intc_set_enables(half, 0, value);
        return 1;
    case INTC_SRSR0:
    case INTC_SRSR0 + 4:
        intc_set_raw(half, value, 0);
        return 1;
    case INTC_SECR0:
    case INTC_SECR0 + 4:
        intc_set_raw(half, 0, value);
        return 1;
    case INTC_EISR:
        intc_set_enables(event_half, event_bit, 0);
        return 1;
    case INTC_EICR:
        intc_set_enables(event_half, 0, event_bit);
        return 1;
    case INTC_SISR:
        intc_set_raw(event_half, event_bit, 0);
        return 1;
    case INTC_SICR:
        intc_set_raw(event_half, 0, event_bit);
        return 1;
    case INTC_HIEISR:
        intc_set_host(value, 1);
        return 1;
    case INTC_HIDISR:
        intc_set_host(value, 0);
        return 1;
    default:
        return 0;
    }
}

uint32_t sim_mmio_read(volatile uint32_t *word)
{
    uint32_t value = *word;
    trace_access('R', window_offset(word), value);
    return value;
}

void sim_mmio_write(volatile uint32_t *word, uint32_t value)
{
    size_t offset = window_offset(word);
    trace_access('W', offset, value);
    if (pruss.layout && offset >= pruss.layout->intc && offset < pruss.layout->intc + INTC_SIZE &&
        intc_write(offset - pruss.layout->intc, value))
        return;
    *word = value;
}

/*
 * Interrupts. The device files are plain files, whose reads would return memory
 * words at once, so waits are modelled instead: host line + 2 asserts while GER
 * and its HIER bit are set and an enabled, pending event is routed to it through
 * CMR and HMR. Taking it does what uio_pruss's handler does: disable the host
 * (the caller re-enables it with prussdrv_pru_clear_event) and count it. Unlike
 * the kernel, interrupts are taken only while a caller waits.
 */
#define SIM_WAIT_POLL_NS 1000000L

static uint32_t sim_event_count[NUM_PRU_HOSTIRQS];

static unsigned int intc_field(size_t first_register, unsigned int index)
{
    return (*intc_word(first_register + 4 * (index / 4)) >> (8 * (index % 4))) & 0xFu;
}

static int sim_take_interrupt(unsigned int line)
{
    const unsigned int host = line + 2;
    if (!(*intc_word(INTC_GER) & 1u) || !(*intc_word(INTC_HIER) & (1u << host)))
        return 0;
    for (unsigned int event = 0; event < NUM_PRU_SYS_EVTS; ++event) {
        const size_t half = 4 * (event / 32);
        const uint32_t bit = 1u << (event % 32);
        /* Raw status and enables straight from the file: firmware may have raised it. */
        if (!(*intc_word(INTC_SRSR0 + half) & *intc_word(INTC_ESR0 + half) & bit))
            continue;
        const unsigned int channel = intc_field(INTC_CMR0, event);
        if (channel < NUM_PRU_CHANNELS && intc_field(INTC_HMR0, channel) == host) {
            intc_set_host(host, 0);
            return 1;
        }
    }
    return 0;
}

static int sim_passed(const struct timespec *deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline->tv_sec ||
           (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

unsigned int platform_wait_event(unsigned int line, int fd, const struct timespec *timeout)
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
        if (sim_take_interrupt(line))
            return ++sim_event_count[line];
        if (timeout && sim_passed(&deadline))
            return 0;
        const struct timespec pause = {0, SIM_WAIT_POLL_NS};
        nanosleep(&pause, NULL);
    }
}
