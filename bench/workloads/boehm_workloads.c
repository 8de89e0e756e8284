/* The collector workloads natively against Boehm GC in its normal mode,
   collection on and no heap expanded beforehand: GC_MALLOC for nodes,
   objects and pointer arrays, GC_MALLOC_ATOMIC for the reals, the heap's
   size from GC_get_heap_size, threads made through the collector.
     boehm_workloads WORKLOAD [THREADS [SCALE [INTERIOR]]]
   INTERIOR 0 turns interior pointers off before the collector starts. */
#define _POSIX_C_SOURCE 199309L
#define GC_THREADS
#include <gc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "workload.h"

static tree_node *node(void) { return GC_MALLOC(sizeof(tree_node)); }
static sized_object *object(int sizeIndex) { return GC_MALLOC((size_t)workload_size[sizeIndex]); }
static pointer_array *pointers(int32_t count) { return GC_MALLOC((size_t)count * sizeof(void *)); }
static double *reals(int32_t count) { return GC_MALLOC_ATOMIC((size_t)count * sizeof(double)); }
static int64_t heap_bytes(void) { return (int64_t)GC_get_heap_size(); }

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct start {
    void (*body)(void *, int);
    void *arg;
    int index;
};

static void *thread_main(void *p) {
    struct start *s = p;
    s->body(s->arg, s->index);
    return NULL;
}

static void run_threads(int n, void (*body)(void *, int), void *arg) {
    pthread_t threads[64];
    struct start starts[64];
    for (int i = 0; i < n; ++i) {
        starts[i] = (struct start){body, arg, i};
        pthread_create(&threads[i], NULL, thread_main, &starts[i]);
    }
    for (int i = 0; i < n; ++i) pthread_join(threads[i], NULL);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s WORKLOAD [THREADS [SCALE [INTERIOR]]]\n", argv[0]);
        return 2;
    }
    int interior = argc > 4 ? atoi(argv[4]) : 1;
    if (!interior) GC_set_all_interior_pointers(0);
    GC_INIT();
    const struct bench_heap heap = {node, object, pointers, 0, reals, heap_bytes, seconds, run_threads};
    const struct workload_params params = {&heap, argc > 2 ? atoi(argv[2]) : 1, argc > 3 ? atoi(argv[3]) : 100};
    return run_workload(interior ? "boehm" : "boehm-nointerior", argv[1], &params);
}
