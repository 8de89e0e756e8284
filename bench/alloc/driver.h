/* The allocation benchmark's driver: the same C code measures every
 * allocator, compiled for Windows and natively for Linux. */
#ifndef BENCH_ALLOC_DRIVER_H
#define BENCH_ALLOC_DRIVER_H

#define BENCH_SIZE_CLASSES 7 /* objects of 16, 32, ..., 112 bytes */
#define BENCH_MAX_THREADS 16

/* What the driver gives each of its threads: words and objects of its own. */
struct bench_lane;

struct bench_allocator {
    const char* name;
    void* (*alloc)(struct bench_lane* lane, int sizeClass);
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
    void (*yield)(void);
};

/* Allocation in batches of 1024 objects from the given threads at once:
 * the wall time from the start of a batch in all threads to its end in the
 * last, summed over the batches, per object of one thread; the best of the
 * given rounds. Each thread's objects and sizes are the same. */
double bench_ns_per_object(const struct bench_host* host, const struct bench_allocator* a, int threads, long objectsPerThread,
                           int rounds);
/* The same loop against an allocator that hands out one static buffer: the
 * driver's own share of every figure. */
double bench_ns_of_driver(const struct bench_host* host, long objects, int rounds);
/* Clears n bytes (a multiple of 4) with a word loop, as the kernel clears a
 * new object. */
void bench_clear(void* p, int n);
/* The peer of an allocator's fast path: five locked instructions on five
 * cache lines of the thread's own, and the clearing of an object of the
 * size, taken from the thread's own objects in turn. */
extern const struct bench_allocator bench_five_locked_and_clear;
/* Where the threads of bench_ns_per_locked_op change their word. */
enum bench_words {
    BENCH_OWN_LINES,  /* each a word on a cache line of its own */
    BENCH_ONE_LINE,   /* each a word of its own, all on one cache line */
    BENCH_ONE_WORD    /* all one word */
};
/* One locked instruction in a loop from the given threads at once: the wall
 * time per instruction of one thread, the best of the given rounds. */
double bench_ns_per_locked_op(const struct bench_host* host, int threads, enum bench_words words, long ops, int rounds);

#endif
