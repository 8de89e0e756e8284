/* The allocation benchmark's driver. */
#include "driver.h"

#define BATCH 1024
#define LINE 64
#define LARGEST_BLOCK (BENCH_SIZE_CLASSES * 16 + 16)

struct bench_lane {
    /* Each row fills 64 bytes whatever the size of long, so the five words[k][0] lie on five
       different cache lines. */
    volatile long words[5][LINE / sizeof(long)];
    int next;
    char objects[BATCH * LARGEST_BLOCK] __attribute__((aligned(LINE)));
} __attribute__((aligned(LINE)));

/* Indexed by the order in which threads join a run, so a run may have at most BENCH_MAX_THREADS
   threads. */
static struct bench_lane lanes[BENCH_MAX_THREADS];

/* One timed run: its threads meet before and after every timed part, so
 * that the clock runs only while all of them work at once. What they write
 * when they meet has a line of its own, away from what they read while
 * they are timed. */
struct run {
    const struct bench_host* host;
    int threads;
    /* allocation */
    const struct bench_allocator* a;
    long objects;
    /* locked instructions */
    enum bench_words words;
    long ops;

    volatile long arrived __attribute__((aligned(LINE)));
    volatile long generation;
    volatile long next;
    double started;
    double seconds;
    volatile int failed;
};

static void start_clock(struct run* r) { r->started = r->host->seconds(); }
static void stop_clock(struct run* r) { r->seconds += r->host->seconds() - r->started; }

/* Waits until every thread of the run has come; the last one to come calls
 * at_last before it lets the others go on. */
static void meet(struct run* r, void (*at_last)(struct run*)) {
    /* Read before arriving: once this thread is counted, the last one may change generation at any
       moment, and a value read after that would be waited on forever. */
    long generation = r->generation;
    if (__sync_add_and_fetch(&r->arrived, 1) == r->threads) {
        /* Reset before generation changes, because a released thread may reach the next meeting at
           once and must count from 0. */
        r->arrived = 0;
        at_last(r);
        __sync_fetch_and_add(&r->generation, 1);
        return;
    }
    for (int spins = 0; r->generation == generation; ++spins) {
        if (spins < 2000) __asm__ volatile("pause");
        else r->host->yield();
    }
}

static struct bench_lane* join(struct run* r) { return &lanes[__sync_fetch_and_add(&r->next, 1)]; }

static void allocate(void* arg) {
    struct run* r = arg;
    struct bench_lane* lane = join(r);
    const struct bench_allocator* a = r->a;
    void* batch[BATCH];
    /* Every thread starts from the same seed, so all draw the same sequence of sizes. */
    unsigned seed = 12345;
    for (long done = 0; done < r->objects;) {
        /* The last batch may be short: 500000 objects make 488 full batches and one of 288. */
        int n = r->objects - done < BATCH ? (int)(r->objects - done) : BATCH;
        meet(r, start_clock);
        int made = 0;
        for (; made < n; ++made) {
            seed = seed * 1103515245u + 12345u;
            /* The shift leaves 0 to 65535, so the cast stays positive and the class is 0 to 6; the
               first draw gives 54236, class 0. */
            int* p = a->alloc(lane, (int)(seed >> 16) % BENCH_SIZE_CLASSES);
            if (!p) break;
            *p = made;
            batch[made] = p;
        }
        if (a->release)
            for (int i = 0; i < made; ++i) a->release(batch[i]);
        /* Set before the meeting, so that all threads see it afterwards and leave after the same
           batch. One that left alone would keep the others waiting at the next meeting. */
        if (made < n) r->failed = 1;
        meet(r, stop_clock);
        if (r->failed) return;
        done += n;
        if (a->reclaim)
            for (int i = 0; i < n; ++i) a->reclaim(batch[i]);
    }
}

/* Returns -1 when a round fails. The time is divided by one thread's share, not the total: 0.01 s
   for 500000 objects each is 20 ns with 1 thread or with 16. */
static double best_of(struct run* r, void (*body)(void*), long perThread, int rounds) {
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        r->next = 0;
        r->seconds = 0;
        r->failed = 0;
        r->host->run_threads(r->threads, body, r);
        if (r->failed) return -1;
        double ns = r->seconds * 1e9 / (double)perThread;
        if (best < 0 || ns < best) best = ns;
    }
    return best;
}

double bench_ns_per_object(const struct bench_host* host, const struct bench_allocator* a, int threads, long objectsPerThread,
                           int rounds) {
    /* Static, so arrived and generation carry over between calls; a finished meeting leaves
       arrived at 0. Calls must not overlap, as they would share this run. */
    static struct run r;
    r.host = host;
    r.threads = threads;
    r.a = a;
    r.objects = objectsPerThread;
    return best_of(&r, allocate, objectsPerThread, rounds);
}

static int static_object[BENCH_SIZE_CLASSES * 4];
static void* static_alloc(struct bench_lane* lane, int sizeClass) {
    (void)lane;
    /* The driver writes one int into each object, so neighbouring classes need only an int each. */
    return &static_object[sizeClass];
}

double bench_ns_of_driver(const struct bench_host* host, long objects, int rounds) {
    const struct bench_allocator none = {"none", static_alloc, 0, 0};
    return bench_ns_per_object(host, &none, 1, objects, rounds);
}

/* The empty asm hides the pointer's progression, so that the compiler does
 * not turn the loop into a call of memset. */
void bench_clear(void* p, int n) {
    for (int* w = p, *end = w + n / 4; w != end; ++w) {
        *w = 0;
        __asm__("" : "+r"(w));
    }
}

static void* five_locked_and_clear(struct bench_lane* lane, int sizeClass) {
    __asm__ volatile("lock incl %0\n\tlock incl %1\n\tlock incl %2\n\tlock incl %3\n\tlock incl %4"
                     : "+m"(lane->words[0][0]), "+m"(lane->words[1][0]), "+m"(lane->words[2][0]), "+m"(lane->words[3][0]),
                       "+m"(lane->words[4][0]));
    int size = (sizeClass + 1) * 16;
    /* Starts over when fewer than 128 bytes are left, so the largest object and its 16-byte gap
       always fit. Class 0 clears 16 bytes and advances by 32. */
    if (lane->next + LARGEST_BLOCK > (int)sizeof lane->objects) lane->next = 0;
    void* p = lane->objects + lane->next;
    lane->next += size + 16;
    bench_clear(p, size);
    return p;
}

const struct bench_allocator bench_five_locked_and_clear = {"five locked instructions and clearing", five_locked_and_clear, 0, 0};

static volatile long one_line[LINE / sizeof(long)] __attribute__((aligned(LINE)));

static void lock_words(void* arg) {
    struct run* r = arg;
    long me = __sync_fetch_and_add(&r->next, 1);
    /* With BENCH_ONE_LINE, me must stay below 64 / sizeof(long): 16 threads with a 4-byte long, 8
       with an 8-byte one. */
    volatile long* word = r->words == BENCH_OWN_LINES ? &lanes[me].words[0][0] : r->words == BENCH_ONE_LINE ? &one_line[me] : &one_line[0];
    meet(r, start_clock);
    /* The volatile asm keeps the loop from being dropped; incl changes 32 bits even where long is
       wider. */
    for (long i = 0; i < r->ops; ++i) __asm__ volatile("lock incl %0" : "+m"(*word));
    meet(r, stop_clock);
}

double bench_ns_per_locked_op(const struct bench_host* host, int threads, enum bench_words words, long ops, int rounds) {
    static struct run r;
    r.host = host;
    r.threads = threads;
    r.words = words;
    r.ops = ops;
    return best_of(&r, lock_words, ops, rounds);
}
