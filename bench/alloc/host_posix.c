/* The Linux host of the driver: the monotonic clock and threads that the
 * collector knows (gc.h routes pthread_create through it). */
#define GC_THREADS
#include <gc.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "host.h"

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct start {
    void (*body)(void*);
    void* arg;
};

static void* thread_main(void* p) {
    struct start* s = p;
    s->body(s->arg);
    return NULL;
}

static void run_threads(int n, void (*body)(void*), void* arg) {
    struct start s = {body, arg};
    pthread_t threads[64];
    for (int i = 0; i < n; ++i) pthread_create(&threads[i], NULL, thread_main, &s);
    for (int i = 0; i < n; ++i) pthread_join(threads[i], NULL);
}

static void yield(void) { sched_yield(); }

const struct bench_host bench_host_of_platform = {seconds, run_threads, yield};
