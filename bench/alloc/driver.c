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

static double ns_per_object_once(const struct bench_host* host, const struct bench_allocator* a, int threads, long objectsPerThread) {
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

double bench_ns_per_object(const struct bench_host* host, const struct bench_allocator* a, int threads, long objectsPerThread,
                           int rounds) {
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        double ns = ns_per_object_once(host, a, threads, objectsPerThread);
        if (ns < 0) return -1;
        if (best < 0 || ns < best) best = ns;
    }
    return best;
}

static int static_object[BENCH_SIZE_CLASSES * 4];
static void* static_alloc(int sizeClass) { return &static_object[sizeClass]; }

double bench_ns_of_driver(const struct bench_host* host, long objects, int rounds) {
    const struct bench_allocator none = {"none", static_alloc, 0, 0};
    return bench_ns_per_object(host, &none, 1, objects, rounds);
}

double bench_best_ns(const struct bench_host* host, double (*ns_of)(const struct bench_host*, long), long count, int rounds) {
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        double ns = ns_of(host, count);
        if (best < 0 || ns < best) best = ns;
    }
    return best;
}

double bench_ns_per_locked_op(const struct bench_host* host, long ops) {
    volatile long word = 0;
    double t0 = host->seconds();
    for (long i = 0; i < ops; ++i) __asm__ volatile("lock incl %0" : "+m"(word));
    double t1 = host->seconds();
    return (t1 - t0) * 1e9 / (double)ops;
}

/* Five locked instructions on five cache lines of their own, as the fast
 * path has them, with a plain store to a sixth line before each: the time
 * of one such group. */
double bench_ns_per_five_locked_lines(const struct bench_host* host, long groups) {
    static volatile long lines[6][16] __attribute__((aligned(64)));
    double t0 = host->seconds();
    for (long i = 0; i < groups; ++i) {
        lines[5][0] = i;
        __asm__ volatile("lock incl %0\n\tlock incl %1\n\tlock incl %2\n\tlock incl %3\n\tlock incl %4"
                         : "+m"(lines[0][0]), "+m"(lines[1][0]), "+m"(lines[2][0]), "+m"(lines[3][0]), "+m"(lines[4][0]));
    }
    double t1 = host->seconds();
    return (t1 - t0) * 1e9 / (double)groups;
}

static volatile long shared_word __attribute__((aligned(64)));

static void lock_shared_word(void* arg) {
    long ops = *(long*)arg;
    for (long i = 0; i < ops; ++i) __asm__ volatile("lock incl %0" : "+m"(shared_word));
}

double bench_ns_per_shared_locked_op(const struct bench_host* host, int threads, long ops) {
    double t0 = host->seconds();
    host->run_threads(threads, lock_shared_word, &ops);
    double t1 = host->seconds();
    return (t1 - t0) * 1e9 / (double)ops;
}
