/* The tree workload natively against the collecting allocator of the
   comparison, in its default configuration: nodes from GC_MALLOC, the
   reals from GC_MALLOC_ATOMIC, the heap's size from GC_get_heap_size. */
#define _POSIX_C_SOURCE 199309L
#include <gc.h>
#include <stdio.h>
#include <time.h>

#include "trees.h"

static tree_node *node(void) { return GC_MALLOC(sizeof(tree_node)); }
static double *reals(int32_t count) { return GC_MALLOC_ATOMIC((size_t)count * sizeof(double)); }
static int64_t heap_bytes(void) { return (int64_t)GC_get_heap_size(); }

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void) {
    GC_INIT();
    const struct tree_heap heap = {node, reals, heap_bytes};
    double t0 = seconds();
    struct tree_result r = tree_workload(&heap);
    double t1 = seconds();
    printf("boehm seconds %.3f\nboehm peak-bytes %lld\nboehm nodes %lld\nboehm checks %d/%d\n", t1 - t0,
           (long long)r.peak_bytes, (long long)r.nodes, r.checks, r.trees);
    return r.checks == r.trees ? 0 : 1;
}
