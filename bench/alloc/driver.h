/* The allocation benchmark's driver: the same C code measures every
 * allocator, compiled for Windows and natively for Linux. */
#ifndef BENCH_ALLOC_DRIVER_H
#define BENCH_ALLOC_DRIVER_H

#define BENCH_SIZE_CLASSES 7 /* objects of 16, 32, ..., 112 bytes */

struct bench_allocator {
    const char* name;
    void* (*alloc)(int sizeClass);
    /* Timed: the program gives each object back itself (malloc/free). */
    void (*release)(void* p);
    /* Not timed: after each batch the objects are given back as a collector
     * would, so the next batch reuses warm memory. Null: memory is never reused. */
    void (*reclaim)(void* p);
};

struct bench_host {
    double (*seconds)(void);
    /* Runs body(arg) in n threads at once and returns when all have ended. */
    void (*run_threads)(int n, void (*body)(void*), void* arg);
};

/* The mean time per object that each thread spends allocating (and
 * releasing), the best of the given rounds. */
double bench_ns_per_object(const struct bench_host* host, const struct bench_allocator* a, int threads, long objectsPerThread,
                           int rounds);
/* The same loop against an allocator that hands out one static buffer: the
 * driver's own share of every figure. */
double bench_ns_of_driver(const struct bench_host* host, long objects, int rounds);
/* The best of the given rounds of one of the measurements below. */
double bench_best_ns(const struct bench_host* host, double (*ns_of)(const struct bench_host*, long), long count, int rounds);
double bench_ns_per_locked_op(const struct bench_host* host, long ops);
double bench_ns_per_five_locked_lines(const struct bench_host* host, long groups);
/* One locked instruction on one word that all threads change at once: the
 * wall time per instruction of each thread. */
double bench_ns_per_shared_locked_op(const struct bench_host* host, int threads, long ops);

#endif
