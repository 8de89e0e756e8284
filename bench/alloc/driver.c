/* The allocation benchmark's driver. */
#include "driver.h"

#define BATCH 1024
#define MAX_THREADS 64

struct run {
    const struct bench_host* host;
    const struct bench_allocator* a;
    long objects;
    volatile long next;
    double seconds[MAX_THREADS];
};

static void allocate(void* arg) {
    struct run* r = arg;
    long me = __sync_fetch_and_add(&r->next, 1);
    void* batch[BATCH];
    unsigned seed = 12345;
    long done = 0;
    double timed = 0;
    while (done < r->objects) {
        int n = 0;
        double t0 = r->host->seconds();
        for (; n < BATCH && done < r->objects; ++n, ++done) {
            seed = seed * 1103515245u + 12345u;
            int* p = r->a->alloc((int)(seed >> 16) % BENCH_SIZE_CLASSES);
            if (!p) break;
            *p = n;
            batch[n] = p;
        }
        if (r->a->release)
            for (int i = 0; i < n; ++i) r->a->release(batch[i]);
        timed += r->host->seconds() - t0;
        if (n < BATCH && done < r->objects) break;
        if (r->a->reclaim)
            for (int i = 0; i < n; ++i) r->a->reclaim(batch[i]);
    }
    r->seconds[me] = done == r->objects ? timed : -1;
}

double bench_ns_per_object(const struct bench_host* host, const struct bench_allocator* a, int threads, long objectsPerThread) {
    static struct run r;
    r.host = host;
    r.a = a;
    r.objects = objectsPerThread;
    r.next = 0;
    host->run_threads(threads, allocate, &r);
    double sum = 0;
    for (int i = 0; i < threads; ++i) {
        if (r.seconds[i] < 0) return -1;
        sum += r.seconds[i];
    }
    return sum * 1e9 / ((double)threads * (double)objectsPerThread);
}

static int static_object[BENCH_SIZE_CLASSES * 4];
static void* static_alloc(int sizeClass) { return &static_object[sizeClass]; }

double bench_ns_of_driver(const struct bench_host* host, long objects) {
    const struct bench_allocator none = {"none", static_alloc, 0, 0};
    return bench_ns_per_object(host, &none, 1, objects);
}

double bench_ns_per_locked_op(const struct bench_host* host, long ops) {
    volatile long word = 0;
    double t0 = host->seconds();
    for (long i = 0; i < ops; ++i) __asm__ volatile("lock incl %0" : "+m"(word));
    double t1 = host->seconds();
    return (t1 - t0) * 1e9 / (double)ops;
}
