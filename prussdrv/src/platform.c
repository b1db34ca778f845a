/* SPDX-License-Identifier: MIT */
/* The real board: kernel paths, UIO's "map N is at page offset N" mmap convention, UIO waits. */
#define _GNU_SOURCE /* ppoll: select() cannot take an fd at or above FD_SETSIZE */
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <unistd.h>

#include "prussdrv_internal.h"

/* UIO fixes the page as 4096 bytes for this; TI's library hard-codes it the same way. */
#define UIO_MAP_STRIDE 4096

const char *platform_root(void)
{
    return "";
}

off_t platform_map_offset(unsigned int index, size_t map0_size)
{
    (void)map0_size;
    return (off_t)index * UIO_MAP_STRIDE;
}

int platform_map_refusal(int fd, unsigned int index, size_t size, size_t map0_size)
{
    (void)fd;
    (void)index;
    (void)size;
    (void)map0_size;
    return 0;
}

const char *prussdrv_root(void)
{
    return "";
}

/* RUNSTATE drops within a few cycles once ENABLE is cleared: read again at once. */
void platform_halt_poll_pause(void)
{
}

/* uio_pruss answers a 4-byte read with the line's cumulative interrupt count. */
static unsigned int read_event_count(int fd)
{
    uint32_t count;
    ssize_t length = read(fd, &count, sizeof count);
    return length == (ssize_t)sizeof count ? count : PRUSS_WAIT_ERROR;
}

/*
 * A blocking read could not be ended by prussdrv_exit, so the device is polled
 * together with the wake eventfd, and read once it has an interrupt to report.
 */
unsigned int platform_wait_event(unsigned int line, int fd, int wake_fd, const struct timespec *timeout)
{
    (void)line;
    struct pollfd wanted[2] = {{.fd = fd, .events = POLLIN}, {.fd = wake_fd, .events = POLLIN}};
    int ready;
    /* A signal ends a wait with a timeout (as select() did); one without simply goes on. */
    while ((ready = ppoll(wanted, 2, timeout, NULL)) < 0 && errno == EINTR && !timeout) {
    }
    if (ready < 0)
        return PRUSS_WAIT_ERROR;
    if (ready == 0)
        return 0;
    if (wanted[1].revents) {
        errno = ECANCELED;
        return PRUSS_WAIT_ERROR;
    }
    return read_event_count(fd);
}
