/* Trees built from 1 to 16 threads at once: each thread keeps a tree of
   depth 12 live and builds, checks and drops trees of depth 10 top-down
   until it has made 2^21 nodes, so every thread does the same work and a
   heap that scales takes the same time at every thread count. */
#include "workload.h"

enum { maxThreads = 64, longLivedDepth = 12, depth = 10 };

struct thread_trees {
    const struct workload_params *p;
    struct workload_result part[maxThreads];
};

static void build(void *arg, int index) {
    struct thread_trees *t = arg;
    const struct bench_heap *heap = t->p->heap;
    struct workload_result *r = &t->part[index];
    tree_node *volatile longLived = tree_top_down(heap, longLivedDepth, &r->allocations);
    int64_t nodes = workload_scaled(1 << 21, t->p->scale);
    double batchStart = heap->seconds();
    while (r->allocations < nodes) {
        ++r->checks;
        r->failures += !tree_full(tree_top_down(heap, depth, &r->allocations), depth);
        workload_batch_end(heap, r, &batchStart);
    }
    ++r->checks;
    r->failures += !tree_full(longLived, longLivedDepth);
}

static void thread_trees(const struct workload_params *p, struct workload_result *r) {
    static struct thread_trees t;
    int n = p->threads < 1 ? 1 : p->threads > maxThreads ? maxThreads : p->threads;
    t.p = p;
    for (int i = 0; i < n; ++i) t.part[i] = (struct workload_result){0, 0, 0, 0, 0, 0};
    p->heap->run_threads(n, build, &t);
    for (int i = 0; i < n; ++i) {
        const struct workload_result *q = &t.part[i];
        r->allocations += q->allocations;
        r->checks += q->checks;
        r->failures += q->failures;
        if (q->peak_bytes > r->peak_bytes) r->peak_bytes = q->peak_bytes;
        if (q->longest_pause > r->longest_pause) r->longest_pause = q->longest_pause;
    }
}

const struct workload workload_thread_trees = {"thread-trees", thread_trees};
