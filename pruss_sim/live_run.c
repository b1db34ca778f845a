/* SPDX-License-Identifier: MIT */
#include "live_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

/* run.status starts with "pid N\n"; nothing else of it is needed here. */
static long status_pid(const char *dir)
{
    char path[4096];
    if (snprintf(path, sizeof path, "%s/run.status", dir) >= (int)sizeof path)
        return 0;
    /* O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char text[32];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length < 6)
        return 0;
    text[length] = '\0';
    long pid = 0;
    const char *c = text + 4;
    if (text[0] != 'p' || text[1] != 'i' || text[2] != 'd' || text[3] != ' ')
        return 0;
    /* The bound admits nine significant digits; a tenth stays unread, fails the newline test and
       gives 0. */
    for (; *c >= '0' && *c <= '9' && pid < 100000000; ++c)
        pid = pid * 10 + (*c - '0');
    return *c == '\n' ? pid : 0;
}

long pruss_sim_live_run(const char *dir)
{
    if (!dir || !*dir)
        return 0;
    long pid = status_pid(dir);
    /* Zero must stop here, because kill would take it as the caller's own process group and
       succeed. */
    if (pid <= 0)
        return 0;
    /* Signal 0 only probes; EPERM means the process exists under another user. */
    return kill((pid_t)pid, 0) == 0 || errno == EPERM ? pid : 0;
}
