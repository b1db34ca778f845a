/* SPDX-License-Identifier: MIT */
/* Loading firmware and data images into PRU memory. */
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "mmio.h"
#include "prussdrv_internal.h"

/*
 * A core finishes its current instruction after ENABLE drops: a few cycles on
 * hardware. A time rather than a count of reads bounds the wait, so a simulated
 * core in another process gets the same chance whatever the host's speed.
 */
#define HALT_WAIT_NS 100000000L

/*
 * Reads a whole image file into `image`. Returns its size, or -1 (errno set) when it
 * cannot be read, cannot be sized by seeking, is empty, exceeds max_bytes or changes size
 * while being read (EIO).
 */
static long read_image(const char *filename, uint32_t image[PRUSS_LOADER_MAX_BYTES / 4],
                       size_t max_bytes)
{
    if (!filename) {
        errno = EINVAL;
        return -1;
    }
    /* O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below as unseekable. */
    int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    off_t size = lseek(fd, 0, SEEK_END);
    int error = size < 0 ? errno : size == 0 ? EINVAL : (size_t)size > max_bytes ? EFBIG : 0;
    size_t done = 0;
    while (!error && done < (size_t)size) {
        ssize_t length = pread(fd, (char *)image + done, (size_t)size - done, (off_t)done);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            error = length < 0 ? errno : EIO; /* the file shrank while being read */
        else
            done += (size_t)length;
    }
    /* Only `size` bytes are ever read, so a file that grows cannot overrun `image`; but what
     * was read is then the head of a file being rewritten, not an image to run. */
    char beyond;
    if (!error && pread(fd, &beyond, 1, size) > 0)
        error = EIO;
    close(fd);
    if (error) {
        errno = error;
        return -1;
    }
    return (long)size;
}

static int valid_pru(int prunum)
{
    return pruss.window && (prunum == 0 || prunum == 1);
}

static int valid_code(const unsigned int *code, int codelen, size_t max_bytes)
{
    return code && codelen > 0 && (size_t)codelen <= max_bytes;
}

/* The host cannot reach IRAM while the core runs, so halt and wait for RUNSTATE to drop. */
static int64_t monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int halt_and_wait(unsigned int prunum)
{
    pruss_write_control(prunum, PRU_CONTROL_HALT);
    const int64_t deadline = monotonic_ns() + HALT_WAIT_NS;
    for (;;) {
        if (!(mmio_read(pruss_control(prunum)) & PRU_CONTROL_RUNSTATE))
            return 0;
        if (monotonic_ns() >= deadline)
            break;
        platform_halt_poll_pause();
    }
    errno = EBUSY;
    return -1;
}

static int load_code(int prunum, const void *code, size_t bytes, size_t addr)
{
    unsigned int pru = (unsigned int)prunum;
    if (halt_and_wait(pru) != 0)
        return -1;
    pruss_copy_to_device(pruss.window + pruss.layout->iram[pru], code, bytes);
    pruss_write_control(pru, pruss_start_value(addr));
    return 0;
}

/* Halts the PRU and leaves it halted, as TI's library does; callers start it themselves. */
static int load_data(int prunum, const void *data, size_t bytes)
{
    unsigned int pru = (unsigned int)prunum;
    pruss_write_control(pru, PRU_CONTROL_HALT);
    pruss_copy_to_device(pruss.window + pruss.layout->dataram[pru], data, bytes);
    return 0;
}

static int exec_code(int prunum, const unsigned int *code, int codelen, size_t addr)
{
    if (!valid_pru(prunum) || !valid_code(code, codelen, pruss.layout->iram_size) ||
        addr >= pruss.layout->iram_size)
        return -1;
    return load_code(prunum, code, (size_t)codelen, addr);
}

/* PRU instructions are 4 bytes: an image of any other length is truncated or not firmware. */
static int exec_file(int prunum, const char *filename, size_t addr)
{
    if (!valid_pru(prunum) || addr >= pruss.layout->iram_size)
        return -1;
    uint32_t image[PRUSS_LOADER_MAX_BYTES / 4];
    long size = read_image(filename, image, pruss.layout->iram_size);
    if (size < 0)
        return -1;
    if (size % 4) {
        errno = EINVAL;
        return -1;
    }
    return load_code(prunum, image, (size_t)size, addr);
}

int prussdrv_exec_code_at(int prunum, const unsigned int *code, int codelen, size_t addr)
{
    TRACE_CALL("exec_code_at %d %d %zu", prunum, codelen, addr);
    return exec_code(prunum, code, codelen, addr);
}

int prussdrv_exec_code(int prunum, const unsigned int *code, int codelen)
{
    TRACE_CALL("exec_code %d %d", prunum, codelen);
    return exec_code(prunum, code, codelen, 0);
}

int prussdrv_exec_program_at(int prunum, const char *filename, size_t addr)
{
    TRACE_CALL("exec_program_at %d %zu", prunum, addr);
    return exec_file(prunum, filename, addr);
}

int prussdrv_exec_program(int prunum, const char *filename)
{
    TRACE_CALL("exec_program %d", prunum);
    return exec_file(prunum, filename, 0);
}

int prussdrv_load_data(int prunum, const unsigned int *code, int codelen)
{
    TRACE_CALL("load_data %d %d", prunum, codelen);
    if (!valid_pru(prunum) || !valid_code(code, codelen, pruss.layout->dataram_size))
        return -1;
    return load_data(prunum, code, (size_t)codelen);
}

int prussdrv_load_datafile(int prunum, const char *filename)
{
    TRACE_CALL("load_datafile %d", prunum);
    if (!valid_pru(prunum))
        return -1;
    uint32_t image[PRUSS_LOADER_MAX_BYTES / 4];
    long size = read_image(filename, image, pruss.layout->dataram_size);
    if (size < 0)
        return -1;
    return load_data(prunum, image, (size_t)size);
}
