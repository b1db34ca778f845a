/* SPDX-License-Identifier: MIT */
/* Opening event-out lines, mapping the PRU-ICSS window once, variant detection, teardown. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "mmio.h"
#include "prussdrv_internal.h"

struct prussdrv_state pruss = {.fd = {-1, -1, -1, -1, -1, -1, -1, -1}, .wake_fd = -1};

/*
 * State changes (init, open, exit, start_irqthread) hold this mutex. A call that
 * uses an open line or the window counts itself as a user for as long as it runs,
 * and a wait does not hold the mutex while it blocks: exit wakes the waits, then
 * tears down only once no user is left.
 */
static pthread_mutex_t state_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t users_gone = PTHREAD_COND_INITIALIZER;
static int users;

/* How long prussdrv_exit waits, in all, for handler threads to return. */
#define IRQTHREAD_JOIN_NS 1000000000L

void pruss_lock(void)
{
    pthread_mutex_lock(&state_mutex);
}

void pruss_unlock(void)
{
    pthread_mutex_unlock(&state_mutex);
}

void pruss_enter_locked(void)
{
    ++users;
}

int pruss_enter(void)
{
    pruss_lock();
    int closing = pruss.closing;
    if (!closing)
        pruss_enter_locked();
    pruss_unlock();
    return closing ? -1 : 0;
}

void pruss_leave(void)
{
    pruss_lock();
    if (--users == 0)
        pthread_cond_broadcast(&users_gone);
    pruss_unlock();
}

/* Every line maps the same window, so uio0's description serves them all. */
#define SYSFS_MAPS "/sys/class/uio/uio0/maps/"

static int fail_open(int failure, int error, const char *path, unsigned long value)
{
    pruss_open_status.failure = failure;
    pruss_open_status.error = error;
    snprintf(pruss_open_status.path, sizeof pruss_open_status.path, "%s", path);
    pruss_open_status.value = value;
    errno = error;
    return failure;
}

/* Reads a sysfs map attribute: "0x..." with or without zero padding, then a newline. */
static int read_map_attribute(const char *root, const char *name, unsigned long *value)
{
    char path[4096];
    snprintf(path, sizeof path, "%s" SYSFS_MAPS "%s", root, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_open(PRUSSDRV_OPEN_NO_MAP_FILES, errno, path, 0);
    /* One byte more than a value can take, so a longer file is refused, not cut short. */
    char text[32];
    ssize_t length = read(fd, text, sizeof text - 1);
    int read_errno = errno;
    close(fd);
    if (length < 0)
        return fail_open(PRUSSDRV_OPEN_NO_MAP_FILES, read_errno, path, 0);
    if ((size_t)length == sizeof text - 1)
        return fail_open(PRUSSDRV_OPEN_BAD_MAP_FILE, 0, path, 0);
    text[length] = '\0';
    /* The number must end the file (or its one newline): a NUL would hide what follows it. */
    const char *last = text + length;
    if (length > 0 && last[-1] == '\n')
        --last;

    char *end = NULL;
    errno = 0;
    unsigned long parsed = strtoul(text, &end, 16);
    if (strncmp(text, "0x", 2) != 0 || errno != 0 || end == text + 2 || end != last)
        return fail_open(PRUSSDRV_OPEN_BAD_MAP_FILE, 0, path, 0);
    *value = parsed;
    return PRUSSDRV_OPEN_OK;
}

static int window_too_small(const char *root, unsigned long size)
{
    char path[4096];
    snprintf(path, sizeof path, "%s" SYSFS_MAPS "map0/size", root);
    return fail_open(PRUSSDRV_OPEN_WINDOW_TOO_SMALL, 0, path, size);
}

/*
 * The INTC revision word tells the variants apart; the physical base does not.
 * AM18XX's INTC offset is probed first, as TI's library does.
 */
static int detect_variant(const char *root)
{
    if (pruss.window_size < PRUSS_V1_INTC_OFFSET + 4)
        return window_too_small(root, pruss.window_size);
    int version = -1;
    uint32_t revision = mmio_read(pruss_window_word(PRUSS_V1_INTC_OFFSET));
    if (revision == PRUSS_V1_INTC_REVISION) {
        version = PRUSS_V1;
    } else {
        if (pruss.window_size < PRUSS_V2_INTC_OFFSET + 4)
            return window_too_small(root, pruss.window_size);
        revision = mmio_read(pruss_window_word(PRUSS_V2_INTC_OFFSET));
        if (revision == PRUSS_V2_INTC_REVISION)
            version = PRUSS_V2;
    }
    if (version < 0)
        return fail_open(PRUSSDRV_OPEN_UNKNOWN_VARIANT, 0, "", revision);
    pruss.layout = pruss_layout_for(version);
    if (pruss.window_size < pruss.layout->min_window)
        return window_too_small(root, pruss.window_size);
    return PRUSSDRV_OPEN_OK;
}

static void unmap_all(void)
{
    if (pruss.window)
        munmap((void *)(uintptr_t)pruss.window, pruss.window_size);
    if (pruss.ddr)
        munmap((void *)(uintptr_t)pruss.ddr, pruss.ddr_size);
    pruss.window = NULL;
    pruss.ddr = NULL;
    pruss.layout = NULL;
}

static int map_region(int fd, unsigned int index, size_t size, const char *device,
                      volatile uint8_t **region)
{
    int refusal = platform_map_refusal(fd, index, size, pruss.window_size);
    if (refusal)
        return fail_open(PRUSSDRV_OPEN_MMAP_FAILED, refusal, device, index);
    void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   platform_map_offset(index, pruss.window_size));
    if (p == MAP_FAILED)
        return fail_open(PRUSSDRV_OPEN_MMAP_FAILED, errno, device, index);
    *region = p;
    return PRUSSDRV_OPEN_OK;
}

/* All sysfs values are read and checked before anything is mapped. */
static int map_window(int fd, const char *root, const char *device)
{
    unsigned long addr0, size0, addr1, size1;
    int failure = read_map_attribute(root, "map0/addr", &addr0);
    if (!failure)
        failure = read_map_attribute(root, "map0/size", &size0);
    if (!failure)
        failure = read_map_attribute(root, "map1/addr", &addr1);
    if (!failure)
        failure = read_map_attribute(root, "map1/size", &size1);
    if (failure)
        return failure;
    if (size0 < PRUSS_V1_INTC_OFFSET + 4)
        return window_too_small(root, size0);

    pruss.window_size = size0;
    pruss.window_phys = addr0;
    failure = map_region(fd, 0, size0, device, &pruss.window);
    if (!failure)
        failure = detect_variant(root);
    if (!failure) {
        pruss.ddr_size = size1;
        pruss.ddr_phys = addr1;
        failure = map_region(fd, 1, size1, device, &pruss.ddr);
    }
    if (failure) {
        int error = errno;
        unmap_all();
        errno = error;
    }
    return failure;
}

int prussdrv_init(void)
{
    TRACE_CALL("init");
    pruss_shutdown();
    return 0;
}

/* One eventfd for every line: prussdrv_exit makes it readable to end the waits. */
static int make_wake_fd(const char *device)
{
    if (pruss.wake_fd != -1)
        return 0;
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return fail_open(PRUSSDRV_OPEN_NO_DEVICE, errno, device, 0);
    pruss.wake_fd = fd;
    return 0;
}

static int open_line(unsigned int host_interrupt)
{
    if (host_interrupt >= NUM_PRU_HOSTIRQS) {
        fail_open(PRUSSDRV_OPEN_BAD_LINE, EINVAL, "", host_interrupt);
        return -1;
    }
    if (pruss.fd[host_interrupt] != -1) {
        fail_open(PRUSSDRV_OPEN_LINE_BUSY, EBUSY, "", host_interrupt);
        return -1;
    }
    const char *root = platform_root();
    if (!root) {
        fail_open(PRUSSDRV_OPEN_NO_BOARD, ENOENT, "", 0);
        return -1;
    }

    char device[4096];
    snprintf(device, sizeof device, "%s/dev/uio%u", root, host_interrupt);
    int fd = open(device, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        fail_open(PRUSSDRV_OPEN_NO_DEVICE, errno, device, host_interrupt);
        return -1;
    }
    if (make_wake_fd(device) || (!pruss.window && map_window(fd, root, device))) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    pruss.fd[host_interrupt] = fd;
    return 0;
}

int prussdrv_open(unsigned int host_interrupt)
{
    TRACE_CALL("open %u", host_interrupt);
    pruss_lock();
    int result = open_line(host_interrupt);
    int error = errno;
    pruss_unlock();
    errno = error;
    return result;
}

int prussdrv_version(void)
{
    return pruss.layout ? pruss.layout->version : 0;
}

const char *prussdrv_strversion(int version)
{
    switch (version) {
    case PRUSS_V1:
        return "AM18XX";
    case PRUSS_V2:
        return "AM33XX";
    default:
        return "UNKNOWN";
    }
}

static void release_all(void)
{
    unmap_all();
    for (int line = 0; line < NUM_PRU_HOSTIRQS; ++line) {
        if (pruss.fd[line] != -1)
            close(pruss.fd[line]);
    }
    if (pruss.wake_fd != -1)
        close(pruss.wake_fd);
    memset(&pruss, 0, sizeof pruss);
    for (int line = 0; line < NUM_PRU_HOSTIRQS; ++line)
        pruss.fd[line] = -1;
    pruss.wake_fd = -1;
    memset(&pruss_open_status, 0, sizeof pruss_open_status);
}

/* The wake fd stays readable, so a wait that begins later fails at once too. */
static void wake_waits(void)
{
    if (pruss.wake_fd != -1) {
        uint64_t one = 1;
        ssize_t written = write(pruss.wake_fd, &one, sizeof one);
        (void)written; /* fails only when already signalled */
    }
}

static struct timespec join_deadline(void)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += IRQTHREAD_JOIN_NS / 1000000000L;
    deadline.tv_nsec += IRQTHREAD_JOIN_NS % 1000000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void pruss_shutdown(void)
{
    struct pruss_irqthreads threads;
    pruss_lock();
    pruss.closing = 1;
    wake_waits();
    while (users > 0)
        pthread_cond_wait(&users_gone, &state_mutex);
    pruss_irqthreads_take(&threads);
    pruss_unlock();

    const struct timespec deadline = join_deadline();
    pruss_irqthreads_join(&threads, &deadline);

    pruss_lock();
    release_all();
    pruss_unlock();
}

/* The PRUs are left as they are: firmware keeps running after its loader exits. */
int prussdrv_exit(void)
{
    TRACE_CALL("exit");
    pruss_shutdown();
    return 0;
}
