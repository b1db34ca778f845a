/* SPDX-License-Identifier: MIT */
/* Handler threads for event-out lines (prussdrv_start_irqthread) and their end at exit. */
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdlib.h>

#include "prussdrv_internal.h"

/*
 * One per started thread. Exit joins and frees it, or, when the handler does not
 * return in time, abandons it: the thread, detached, frees it once it ends.
 */
struct pruss_irqthread {
    pthread_t thread;
    prussdrv_function_handler handler;
    sem_t running;
    int finished;  /* under finish_mutex */
    int abandoned; /* under finish_mutex */
};

/* At most one handler thread per line; under the state lock. */
static struct pruss_irqthread *line_thread[NUM_PRU_HOSTIRQS];

static pthread_mutex_t finish_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t finished; /* on CLOCK_MONOTONIC, like the exit deadline */
static pthread_once_t finished_once = PTHREAD_ONCE_INIT;

static void init_finished(void)
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&finished, &attributes);
    pthread_condattr_destroy(&attributes);
}

static void *run_handler(void *argument)
{
    struct pruss_irqthread *self = argument;
    sem_post(&self->running);
    void *result = self->handler(NULL);

    pthread_mutex_lock(&finish_mutex);
    self->finished = 1;
    const int abandoned = self->abandoned;
    pthread_cond_broadcast(&finished);
    pthread_mutex_unlock(&finish_mutex);
    if (abandoned) {
        sem_destroy(&self->running);
        free(self);
    }
    return result;
}

/*
 * An explicit SCHED_FIFO policy, not inherited: pthread_create then fails (EPERM)
 * rather than run the thread at a lower priority than asked for.
 */
static int make_attributes(pthread_attr_t *attributes, int priority)
{
    int error = pthread_attr_init(attributes);
    if (error || priority == 0)
        return error;
    struct sched_param param = {.sched_priority = priority};
    error = pthread_attr_setinheritsched(attributes, PTHREAD_EXPLICIT_SCHED);
    if (!error)
        error = pthread_attr_setschedpolicy(attributes, SCHED_FIFO);
    if (!error)
        error = pthread_attr_setschedparam(attributes, &param);
    if (error)
        pthread_attr_destroy(attributes);
    return error;
}

/* Returns once the thread runs, so the caller knows its handler has been entered. */
static int start_thread(struct pruss_irqthread **started, int priority, prussdrv_function_handler handler)
{
    struct pruss_irqthread *thread = calloc(1, sizeof *thread);
    if (!thread)
        return ENOMEM;
    thread->handler = handler;
    if (sem_init(&thread->running, 0, 0) != 0) {
        free(thread);
        return errno;
    }
    pthread_attr_t attributes;
    int error = make_attributes(&attributes, priority);
    if (!error) {
        error = pthread_create(&thread->thread, &attributes, run_handler, thread);
        pthread_attr_destroy(&attributes);
    }
    if (error) {
        sem_destroy(&thread->running);
        free(thread);
        return error;
    }
    while (sem_wait(&thread->running) != 0 && errno == EINTR) {
    }
    *started = thread;
    return 0;
}

static int check_request(unsigned int host_interrupt, int priority, prussdrv_function_handler handler)
{
    if (host_interrupt >= NUM_PRU_HOSTIRQS || !handler || priority < 0 ||
        (priority > 0 && priority > sched_get_priority_max(SCHED_FIFO)))
        return EINVAL;
    if (pruss.closing)
        return ECANCELED;
    if (pruss.fd[host_interrupt] == -1)
        return EBADF;
    if (line_thread[host_interrupt])
        return EBUSY;
    return 0;
}

int prussdrv_start_irqthread(unsigned int host_interrupt, int priority, prussdrv_function_handler irqhandler)
{
    TRACE_CALL("start_irqthread %u %d", host_interrupt, priority);
    pthread_once(&finished_once, init_finished);
    pruss_lock();
    int error = check_request(host_interrupt, priority, irqhandler);
    if (!error)
        error = start_thread(&line_thread[host_interrupt], priority, irqhandler);
    pruss_unlock();
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

void pruss_irqthreads_take(struct pruss_irqthreads *threads)
{
    threads->count = 0;
    for (int line = 0; line < NUM_PRU_HOSTIRQS; ++line) {
        if (line_thread[line])
            threads->thread[threads->count++] = line_thread[line];
        line_thread[line] = NULL;
    }
}

/*
 * A handler that does not return by the deadline (it ignores the failed wait, or
 * is busy) is detached and left running: exit must not hang on it. So is the
 * calling thread, when a handler calls prussdrv_exit itself.
 */
void pruss_irqthreads_join(const struct pruss_irqthreads *threads, const struct timespec *deadline)
{
    int joinable[NUM_PRU_HOSTIRQS] = {0};
    pthread_mutex_lock(&finish_mutex);
    for (int i = 0; i < threads->count; ++i) {
        struct pruss_irqthread *thread = threads->thread[i];
        const int self = pthread_equal(thread->thread, pthread_self());
        while (!self && !thread->finished &&
               pthread_cond_timedwait(&finished, &finish_mutex, deadline) != ETIMEDOUT) {
        }
        joinable[i] = !self && thread->finished;
        if (!joinable[i]) {
            thread->abandoned = 1;
            pthread_detach(thread->thread);
        }
    }
    pthread_mutex_unlock(&finish_mutex);
    for (int i = 0; i < threads->count; ++i) {
        if (!joinable[i])
            continue;
        pthread_join(threads->thread[i]->thread, NULL);
        sem_destroy(&threads->thread[i]->running);
        free(threads->thread[i]);
    }
}
