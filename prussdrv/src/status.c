/* SPDX-License-Identifier: MIT */
/* Why the last prussdrv_open failed (our extension, prussdrv_status.h). */
#include "prussdrv_internal.h"

/* Keeps one record of the latest failed prussdrv_open and hands out its fields, with a fixed text
   for each failure code. The record is filled by fail_open in uio.c and zeroed by release_all, so
   both prussdrv_init and prussdrv_exit clear it. */
struct prussdrv_open_status pruss_open_status;

int prussdrv_open_failure(void)
{
    return pruss_open_status.failure;
}

int prussdrv_open_errno(void)
{
    return pruss_open_status.error;
}

const char *prussdrv_open_failure_path(void)
{
    /* Points into the shared record, so the next failed open overwrites the text. It is empty for
       failures without a file, such as a busy line. */
    return pruss_open_status.path;
}

unsigned long prussdrv_open_failure_value(void)
{
    /* The meaning depends on the failure: a line number, a window size, a map index or an INTC
       revision. */
    return pruss_open_status.value;
}

const char *prussdrv_strfailure(int failure)
{
    switch (failure) {
    case PRUSSDRV_OPEN_OK:
        return "no failure";
    case PRUSSDRV_OPEN_BAD_LINE:
        return "event-out line is not 0 to 7";
    case PRUSSDRV_OPEN_LINE_BUSY:
        return "event-out line is already open";
    case PRUSSDRV_OPEN_NO_DEVICE:
        return "cannot open the UIO device";
    case PRUSSDRV_OPEN_NO_MAP_FILES:
        return "cannot read the UIO map description (uio_pruss not bound)";
    case PRUSSDRV_OPEN_BAD_MAP_FILE:
        return "UIO map description holds no hexadecimal number";
    case PRUSSDRV_OPEN_WINDOW_TOO_SMALL:
        return "PRU-ICSS memory window is too small";
    case PRUSSDRV_OPEN_MMAP_FAILED:
        return "cannot map the PRU-ICSS memory";
    case PRUSSDRV_OPEN_UNKNOWN_VARIANT:
        return "unknown PRU-ICSS interrupt controller revision";
    case PRUSSDRV_OPEN_NO_BOARD:
        return "no simulated board: PRUSS_SIM_ROOT is not set";
    default:
        return "unknown failure";
    }
}
