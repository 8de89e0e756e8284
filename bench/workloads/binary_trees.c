/* The binary-trees benchmark: a stretch tree of depth n + 1 is built and
   dropped, a tree of depth n stays live, and for each depth d from 4 to n
   in steps of 2, 2^(n - d + 4) trees of depth d are built bottom-up,
   checked and dropped; then the live tree is checked. n is 16 (the
   published runs take 21 on bigger machines). */
#include "workload.h"

enum { minDepth = 4, maxDepth = 16 };

static void check(struct workload_result *r, const tree_node *t, int depth) {
    ++r->checks;
    r->failures += !tree_full(t, depth);
}

static void binary_trees(const struct workload_params *p, struct workload_result *r) {
    const struct bench_heap *heap = p->heap;
    double batch = heap->seconds();
    check(r, tree_bottom_up(heap, maxDepth + 1, &r->allocations), maxDepth + 1);
    tree_node *volatile longLived = tree_bottom_up(heap, maxDepth, &r->allocations);
    workload_batch_end(heap, r, &batch);
    for (int depth = minDepth; depth <= maxDepth; depth += 2) {
        int64_t times = workload_scaled((int64_t)1 << (maxDepth - depth + minDepth), p->scale);
        for (int64_t k = 0; k < times; ++k) {
            check(r, tree_bottom_up(heap, depth, &r->allocations), depth);
            workload_batch_end(heap, r, &batch);
        }
    }
    check(r, longLived, maxDepth);
}

const struct workload workload_binary_trees = {"binary-trees", binary_trees};
