/* Waiting for, raising and clearing PRU system events. */
#include <time.h>

#include "mmio.h"
#include "prussdrv_internal.h"

static int line_fd(unsigned int host_interrupt)
{
    return host_interrupt < NUM_PRU_HOSTIRQS ? pruss.fd[host_interrupt] : -1;
}

unsigned int prussdrv_pru_wait_event(unsigned int host_interrupt)
{
    TRACE_CALL("pru_wait_event %u", host_interrupt);
    int fd = line_fd(host_interrupt);
    return fd < 0 ? PRUSS_WAIT_ERROR : platform_wait_event(host_interrupt, fd, NULL);
}

unsigned int prussdrv_pru_wait_event_timeout(unsigned int host_interrupt, int time_us)
{
    TRACE_CALL("pru_wait_event_timeout %u %d", host_interrupt, time_us);
    int fd = line_fd(host_interrupt);
    if (fd < 0 || time_us < 0)
        return PRUSS_WAIT_ERROR;
    struct timespec timeout = {.tv_sec = time_us / 1000000, .tv_nsec = (long)(time_us % 1000000) * 1000};
    return platform_wait_event(host_interrupt, fd, &timeout);
}

int prussdrv_pru_event_fd(unsigned int host_interrupt)
{
    return line_fd(host_interrupt);
}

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
    if (!pruss.window || eventnum >= NUM_PRU_SYS_EVTS)
        return -1;
    raise_event(eventnum);
    return 0;
}

int prussdrv_pru_clear_event(unsigned int host_interrupt, unsigned int sysevent)
{
    TRACE_CALL("pru_clear_event %u %u", host_interrupt, sysevent);
    if (!pruss.window || host_interrupt >= NUM_PRU_HOSTIRQS || sysevent >= NUM_PRU_SYS_EVTS)
        return -1;
    clear_event(host_interrupt, sysevent);
    return 0;
}

int prussdrv_pru_send_wait_clear_event(unsigned int send_eventnum, unsigned int host_interrupt,
                                       unsigned int ack_eventnum)
{
    TRACE_CALL("pru_send_wait_clear_event %u %u %u", send_eventnum, host_interrupt, ack_eventnum);
    int fd = line_fd(host_interrupt);
    if (!pruss.window || fd < 0 || send_eventnum >= NUM_PRU_SYS_EVTS ||
        ack_eventnum >= NUM_PRU_SYS_EVTS)
        return -1;
    raise_event(send_eventnum);
    if (platform_wait_event(host_interrupt, fd, NULL) == PRUSS_WAIT_ERROR)
        return -1;
    clear_event(host_interrupt, ack_eventnum);
    return 0;
}
