/* The collecting allocator of the comparison, run natively.
 *   boehm_alloc OBJECTS ROUNDS                 recycled runs
 *   boehm_alloc OBJECTS 1 fresh [INTERIOR]     fresh runs, with collection
 * Recycled: GC_MALLOC with collection disabled and the heap expanded
 * beforehand; each object is cleared after GC_MALLOC inside the timed part,
 * as NewRec clears it, and each batch is given back with GC_FREE outside
 * the timed part (GC_FREE clears too, which is why the timed clearing is
 * not left to it). Fresh: GC_MALLOC in the collector's normal mode,
 * collection on, no heap expanded beforehand, nothing given back, the
 * batches dropped before collected as the collector decides; the objects
 * are not cleared again, as its sweep and its new memory have cleared them
 * inside the timed part. INTERIOR 0 turns interior pointers off before it
 * starts. */
#define GC_THREADS
#include <gc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"

static const int threads[] = {1, 4, 8, 16};

static void* boehm_alloc(struct bench_lane* lane, int sizeClass) {
    (void)lane;
    int size = (sizeClass + 1) * 16;
    void* p = GC_MALLOC((size_t)size);
    if (p) bench_clear(p, size);
    return p;
}
static void* boehm_alloc_cleared(struct bench_lane* lane, int sizeClass) {
    (void)lane;
    return GC_MALLOC((size_t)(sizeClass + 1) * 16);
}
static void boehm_free(void* p) { GC_FREE(p); }

int main(int argc, char** argv) {
    long objects = argc > 1 ? atol(argv[1]) : 500000;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const struct bench_host* host = &bench_host_of_platform;
    if (argc > 3 && strcmp(argv[3], "fresh") == 0) {
        int interior = argc > 4 ? atoi(argv[4]) : 1;
        if (!interior) GC_set_all_interior_pointers(0);
        GC_INIT();
        const struct bench_allocator fresh = {"GC_MALLOC", boehm_alloc_cleared, NULL, NULL};
        for (int i = 0; i < 4; ++i)
            printf("%s %d %.3f\n", interior ? "boehm-fresh" : "boehm-nointerior-fresh", threads[i],
                   bench_ns_per_object(host, &fresh, threads[i], objects, rounds));
        return 0;
    }
    GC_INIT();
    GC_disable();
    GC_expand_hp((size_t)objects * 5 * 72);
    const struct bench_allocator recycled = {"GC_MALLOC", boehm_alloc, NULL, boehm_free};
    printf("native-locked-op 1 %.3f\n", bench_ns_per_locked_op(host, 1, BENCH_OWN_LINES, 20000000, rounds));
    printf("native-driver 1 %.3f\n", bench_ns_of_driver(host, objects, rounds));
    for (int i = 0; i < 4; ++i)
        printf("native-five-locked-clear %d %.3f\n", threads[i], bench_ns_per_object(host, &bench_five_locked_and_clear, threads[i], objects, rounds));
    for (int i = 0; i < 4; ++i) printf("boehm %d %.3f\n", threads[i], bench_ns_per_object(host, &recycled, threads[i], objects, rounds));
    return 0;
}
