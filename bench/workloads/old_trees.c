/* The old-generation benchmark: 1024 trees of depth 10 (about 32 MB) stay
   live while, in each of 10000 steps, four trees of depth 6 are built and
   dropped, every fourth step one live tree drawn at random is replaced by
   a new one (promotion), and every step two live trees drawn at random
   swap subtrees five levels down (pointers written into old objects). The
   swaps keep every tree full, so each replaced tree, a tree drawn every
   64 steps and at the end every tree are checked. */
#include "workload.h"

enum { liveTrees = 1024, liveDepth = 10, shortDepth = 6, shortTrees = 4, swapLevel = 5 };

static tree_node *walk(tree_node *t, uint32_t path) {
    for (int level = 1; level < swapLevel; ++level, path >>= 1) t = path & 1 ? t->right : t->left;
    return t;
}

static void check(struct workload_result *r, const tree_node *t) {
    ++r->checks;
    r->failures += !tree_full(t, liveDepth);
}

static void old_trees(const struct workload_params *p, struct workload_result *r) {
    const struct bench_heap *heap = p->heap;
    pointer_array *volatile liveArray = heap->pointers(liveTrees);
    tree_node **live = (tree_node **)array_slots(heap, liveArray);
    for (int i = 0; i < liveTrees; ++i) live[i] = tree_top_down(heap, liveDepth, &r->allocations);
    int64_t steps = workload_scaled(10000, p->scale);
    uint32_t seed = 3;
    double batchStart = heap->seconds();
    for (int64_t step = 0; step < steps; ++step) {
        for (int k = 0; k < shortTrees; ++k) tree_bottom_up(heap, shortDepth, &r->allocations);
        if (step % 4 == 0) {
            int i = (int)(workload_random(&seed) % liveTrees);
            check(r, live[i]);
            live[i] = tree_top_down(heap, liveDepth, &r->allocations);
        }
        tree_node *a = walk(live[workload_random(&seed) % liveTrees], workload_random(&seed));
        tree_node *b = walk(live[workload_random(&seed) % liveTrees], workload_random(&seed));
        tree_node *swapped = a->left;
        a->left = b->left;
        b->left = swapped;
        if (step % 64 == 0) check(r, live[workload_random(&seed) % liveTrees]);
        workload_batch_end(heap, r, &batchStart);
    }
    for (int i = 0; i < liveTrees; ++i) check(r, live[i]);
}

const struct workload workload_old_trees = {"old-trees", old_trees};
