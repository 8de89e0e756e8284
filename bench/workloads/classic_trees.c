/* The classic tree benchmark: a long-lived tree of depth 16 and an array of
   500000 reals stay live while trees of depth 4 to 16 are built, top-down
   and bottom-up, each depth as many times as makes about 2.1 million
   nodes: 14.8 million nodes of 16 bytes in all. The heap's size is sampled
   after each tree. */
#include "workload.h"

enum { longLivedDepth = 16, minDepth = 4, maxDepth = 16, referenceDepth = 18, realCount = 500000 };

static void note(const struct bench_heap *heap, struct workload_result *r, const tree_node *t, int depth) {
    int64_t bytes = heap->heap_bytes();
    if (bytes > r->peak_bytes) r->peak_bytes = bytes;
    ++r->checks;
    /* Checking every small tree would cost more than building it. */
    if ((depth >= 10 || r->checks % 64 == 0) && !tree_full(t, depth)) ++r->failures;
}

static void classic_trees(const struct workload_params *p, struct workload_result *r) {
    const struct bench_heap *heap = p->heap;
    tree_node *volatile longLived = tree_top_down(heap, longLivedDepth, &r->allocations);
    double *volatile reals = heap->reals(realCount);
    for (int32_t i = 0; i < realCount / 2; ++i) reals[i] = i * 0.5;
    for (int depth = minDepth; depth <= maxDepth; depth += 2) {
        int32_t times = (int32_t)workload_scaled(2 * tree_nodes_of(referenceDepth) / tree_nodes_of(depth), p->scale);
        for (int32_t k = 0; k < times; ++k) note(heap, r, tree_top_down(heap, depth, &r->allocations), depth);
        for (int32_t k = 0; k < times; ++k) note(heap, r, tree_bottom_up(heap, depth, &r->allocations), depth);
    }
    ++r->checks;
    r->failures += !tree_full(longLived, longLivedDepth) || reals[1000] != 500.0;
}

const struct workload workload_classic_trees = {"trees", classic_trees};
