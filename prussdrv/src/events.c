/* SPDX-License-Identifier: MIT */
/* Waiting for, raising and clearing PRU system events. */
#include <errno.h>
#include <time.h>

#include "mmio.h"
#include "prussdrv_internal.h"

/* Waits for PRU interrupts on per-line descriptors, and raises or clears system events by writing
   interrupt controller registers. The plain and the timed wait share wait_on_line, and the
   combined call raises, waits and then clears through the same helpers. Paths that touch registers
   or block first enter as a user of the shared pruss state and leave when done, so each successful
   enter needs its matching leave. */
static int line_fd(unsigned int host_interrupt)
{
    return host_interrupt < NUM_PRU_HOSTIRQS ? pruss.fd[host_interrupt] : -1;
}

/*
 * The wait blocks without the state lock, so other lines can be opened meanwhile;
 * as a user it keeps prussdrv_exit from closing the line under it, until the wake
 * fd ends the wait.
 */
static unsigned int wait_on_line(unsigned int host_interrupt, const struct timespec *timeout)
{
    pruss_lock();
    /* The descriptors and the closing flag are read under one lock hold, and the user is counted
       in that same hold, so closing cannot be set between the check and the count. */
    const int fd = line_fd(host_interrupt), wake_fd = pruss.wake_fd, closing = pruss.closing;
    if (fd >= 0 && !closing)
        pruss_enter_locked();
    pruss_unlock();
    if (fd < 0)
        return PRUSS_WAIT_ERROR;
    if (closing) {
        errno = ECANCELED;
        return PRUSS_WAIT_ERROR;
    }
    unsigned int result = platform_wait_event(host_interrupt, fd, wake_fd, timeout);
    /* Saved because pruss_leave may change errno, which the caller needs to tell why the wait
       failed. */
    int error = errno;
    pruss_leave();
    errno = error;
    return result;
}

unsigned int prussdrv_pru_wait_event(unsigned int host_interrupt)
{
    TRACE_CALL("pru_wait_event %u", host_interrupt);
    return wait_on_line(host_interrupt, NULL);
}

unsigned int prussdrv_pru_wait_event_timeout(unsigned int host_interrupt, int time_us)
{
    TRACE_CALL("pru_wait_event_timeout %u %d", host_interrupt, time_us);
    if (time_us < 0)
        return PRUSS_WAIT_ERROR;
    /* Splits microseconds into seconds and nanoseconds: 2500000 gives 2 s and 500000000 ns. Zero
       gives a zero timeout, unlike the NULL of the untimed wait. */
    struct timespec timeout = {.tv_sec = time_us / 1000000, .tv_nsec = (long)(time_us % 1000000) * 1000};
    return wait_on_line(host_interrupt, &timeout);
}

int prussdrv_pru_event_fd(unsigned int host_interrupt)
{
    pruss_lock();
    int fd = line_fd(host_interrupt);
    pruss_unlock();
    return fd;
}

/* Each register covers 32 events, so event 37 is bit 5 of the word 4 bytes after the first.
   Callers check the range beforehand. */
static volatile uint32_t *event_register(size_t first, unsigned int eventnum)
{
    return pruss_window_word(pruss.layout->intc + first + 4 * (eventnum / 32));
}

/* SRSR sets only the bits written as 1, so one event is raised without touching the rest. */
static void raise_event(unsigned int eventnum)
{
    mmio_write(event_register(INTC_SRSR0, eventnum), 1u << (eventnum % 32));
}

/* Clear before re-enabling the host: the other order delivers the same event twice. */
static void clear_event(unsigned int host_interrupt, unsigned int sysevent)
{
    mmio_write(event_register(INTC_SECR0, sysevent), 1u << (sysevent % 32));
    mmio_write(pruss_window_word(pruss.layout->intc + INTC_HIEISR), host_interrupt + 2);
}

int prussdrv_pru_send_event(unsigned int eventnum)
{
    TRACE_CALL("pru_send_event %u", eventnum);
    /* The range is tested first, so a rejected event returns without having entered and owes no
       leave. */
    if (eventnum >= NUM_PRU_SYS_EVTS || pruss_enter() != 0)
        return -1;
    int result = -1;
    if (pruss.window) {
        raise_event(eventnum);
        result = 0;
    }
    pruss_leave();
    return result;
}

int prussdrv_pru_clear_event(unsigned int host_interrupt, unsigned int sysevent)
{
    TRACE_CALL("pru_clear_event %u %u", host_interrupt, sysevent);
    if (host_interrupt >= NUM_PRU_HOSTIRQS || sysevent >= NUM_PRU_SYS_EVTS || pruss_enter() != 0)
        return -1;
    int result = -1;
    if (pruss.window) {
        clear_event(host_interrupt, sysevent);
        result = 0;
    }
    pruss_leave();
    return result;
}

static int send_wait_clear(unsigned int send_eventnum, unsigned int host_interrupt, unsigned int ack_eventnum)
{
    /* All arguments are checked before the raise, so a bad ack event cannot leave the PRU
       signalled with nobody waiting. */
    if (!pruss.window || line_fd(host_interrupt) < 0 || send_eventnum >= NUM_PRU_SYS_EVTS ||
        ack_eventnum >= NUM_PRU_SYS_EVTS)
        return -1;
    raise_event(send_eventnum);
    if (wait_on_line(host_interrupt, NULL) == PRUSS_WAIT_ERROR)
        return -1;
    clear_event(host_interrupt, ack_eventnum);
    return 0;
}

int prussdrv_pru_send_wait_clear_event(unsigned int send_eventnum, unsigned int host_interrupt,
                                       unsigned int ack_eventnum)
{
    TRACE_CALL("pru_send_wait_clear_event %u %u %u", send_eventnum, host_interrupt, ack_eventnum);
    if (pruss_enter() != 0)
        return -1;
    int result = send_wait_clear(send_eventnum, host_interrupt, ack_eventnum);
    pruss_leave();
    return result;
}
