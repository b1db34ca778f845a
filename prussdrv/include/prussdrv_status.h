/* SPDX-License-Identifier: MIT */
/*
 * prussdrv_status.h - why the last prussdrv_open failed.
 *
 * Our own addition, not part of TI's API: programs that must also build
 * against TI's library include only prussdrv.h and pruss_intc_mapping.h.
 * The library prints nothing itself; a tool that wants to explain a failed
 * open asks here.
 */
#ifndef PRUSSDRV_STATUS_H
#define PRUSSDRV_STATUS_H

#if defined(__cplusplus)
extern "C" {
#endif

enum prussdrv_open_failure {
    PRUSSDRV_OPEN_OK = 0,           /* no open has failed since prussdrv_init or prussdrv_exit */
    PRUSSDRV_OPEN_BAD_LINE,         /* event-out line is not 0..7 */
    PRUSSDRV_OPEN_LINE_BUSY,        /* line already open */
    PRUSSDRV_OPEN_NO_DEVICE,        /* open of /dev/uioN failed; see the errno */
    PRUSSDRV_OPEN_NO_MAP_FILES,     /* a sysfs map file is missing or unreadable */
    PRUSSDRV_OPEN_BAD_MAP_FILE,     /* a sysfs map file holds no 0x... number */
    PRUSSDRV_OPEN_WINDOW_TOO_SMALL, /* map0 cannot hold the interrupt controller */
    PRUSSDRV_OPEN_MMAP_FAILED,      /* mmap of map0 or map1 failed; see the errno */
    PRUSSDRV_OPEN_UNKNOWN_VARIANT,  /* no known INTC revision word; see the value */
    PRUSSDRV_OPEN_NO_BOARD          /* simulation build only: PRUSS_SIM_ROOT is not set */
};

/* Cause of the last failed prussdrv_open, one of enum prussdrv_open_failure. */
int prussdrv_open_failure(void);

/* errno of the system call that failed, or 0. */
int prussdrv_open_errno(void);

/* The device or sysfs file involved, or "" when none. */
const char *prussdrv_open_failure_path(void);

/* The number behind the failure: the window size read, or the INTC revision word. */
unsigned long prussdrv_open_failure_value(void);

/* A short description of a failure code, without a trailing newline. */
const char *prussdrv_strfailure(int failure);

/* Directory that device and sysfs paths are relative to: "" on a real board. */
const char *prussdrv_root(void);

#if defined(__cplusplus)
}
#endif

#endif /* PRUSSDRV_STATUS_H */
