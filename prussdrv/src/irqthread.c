/* Handler threads for event-out lines (prussdrv_start_irqthread) and their end at exit. */
#define _GNU_SOURCE /* pthread_clockjoin_np */
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include "prussdrv_internal.h"

/* At most one handler thread per line; under the state lock. */
static struct {
    int started;
    pthread_t thread;
} irqthread[NUM_PRU_HOSTIRQS];

struct thread_start {
    prussdrv_function_handler handler;
    sem_t running;
};

static void *run_handler(void *argument)
{
    struct thread_start *start = argument;
    prussdrv_function_handler handler = start->handler;
    sem_post(&start->running); /* `start` lives on the starter's stack: not touched after this */
    return handler(NULL);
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

static int start_thread(pthread_t *thread, int priority, prussdrv_function_handler handler)
{
    pthread_attr_t attributes;
    int error = make_attributes(&attributes, priority);
    if (error)
        return error;
    struct thread_start start = {.handler = handler};
    if (sem_init(&start.running, 0, 0) != 0) {
        pthread_attr_destroy(&attributes);
        return errno;
    }
    error = pthread_create(thread, &attributes, run_handler, &start);
    pthread_attr_destroy(&attributes);
    while (!error && sem_wait(&start.running) != 0 && errno == EINTR) {
    }
    sem_destroy(&start.running);
    return error;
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
    if (irqthread[host_interrupt].started)
        return EBUSY;
    return 0;
}

int prussdrv_start_irqthread(unsigned int host_interrupt, int priority, prussdrv_function_handler irqhandler)
{
    TRACE_CALL("start_irqthread %u %d", host_interrupt, priority);
    pruss_lock();
    int error = check_request(host_interrupt, priority, irqhandler);
    if (!error)
        error = start_thread(&irqthread[host_interrupt].thread, priority, irqhandler);
    if (!error)
        irqthread[host_interrupt].started = 1;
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
        if (irqthread[line].started)
            threads->thread[threads->count++] = irqthread[line].thread;
        irqthread[line].started = 0;
    }
}

/*
 * A handler that does not return by the deadline (it ignores the failed wait, or
 * is busy) is detached and left running: exit must not hang on it. So is the
 * calling thread, when a handler calls prussdrv_exit itself.
 */
void pruss_irqthreads_join(const struct pruss_irqthreads *threads, const struct timespec *deadline)
{
    for (int i = 0; i < threads->count; ++i) {
        pthread_t thread = threads->thread[i];
        if (pthread_equal(thread, pthread_self()) ||
            pthread_clockjoin_np(thread, NULL, CLOCK_MONOTONIC, deadline) != 0)
            pthread_detach(thread);
    }
}
