/* The collecting allocator of the comparison, run natively: GC_MALLOC with
 * collection disabled and the heap expanded beforehand. In the recycled
 * runs each batch is given back with GC_FREE, outside the timed part. */
#define GC_THREADS
#include <gc.h>
#include <stdio.h>
#include <stdlib.h>

#include "host.h"

static void* boehm_alloc(int sizeClass) { return GC_MALLOC((size_t)(sizeClass + 1) * 16); }
static void boehm_free(void* p) { GC_FREE(p); }

int main(int argc, char** argv) {
    long objects = argc > 1 ? atol(argv[1]) : 500000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    GC_INIT();
    GC_disable();
    GC_expand_hp((size_t)objects * 5 * 72);
    const struct bench_allocator recycled = {"GC_MALLOC", boehm_alloc, NULL, boehm_free};
    const struct bench_allocator fresh = {"GC_MALLOC", boehm_alloc, NULL, NULL};
    const struct bench_host* host = &bench_host_of_platform;
    printf("native locked-op %.3f\n", bench_best_ns(host, bench_ns_per_locked_op, 20000000, rounds));
    printf("native driver %.3f\n", bench_ns_of_driver(host, objects, rounds));
    printf("boehm 1 %.3f\n", bench_ns_per_object(host, &recycled, 1, objects, rounds));
    printf("boehm 4 %.3f\n", bench_ns_per_object(host, &recycled, 4, objects, rounds));
    printf("boehm-fresh 1 %.3f\n", bench_ns_per_object(host, &fresh, 1, objects, 1));
    printf("boehm-fresh 4 %.3f\n", bench_ns_per_object(host, &fresh, 4, objects, 1));
    return 0;
}
