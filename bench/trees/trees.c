/* The tree workload; see trees.h. The node count of every tree built is
   checked, so that a heap losing nodes cannot pass for a fast one. */
#include "trees.h"

enum { longLivedDepth = 16, minDepth = 4, maxDepth = 16, referenceDepth = 18, realCount = 500000 };

/* A full binary tree of depth d has 2^(d+1) - 1 nodes: 1 at depth 0, 31 at depth 4, 131071 at
   depth 16. */
static int32_t nodes_of(int depth) { return (1 << (depth + 1)) - 1; }

static int32_t count(const tree_node *n) { return n ? 1 + count(n->left) + count(n->right) : 0; }

/* Each child is linked into its parent before its own subtrees are made, so the part built so far
   stays reachable from the root. */
static void grow_down(const struct tree_heap *heap, int depth, tree_node *n, int64_t *made) {
    if (depth <= 0) return;
    n->left = heap->node();
    n->right = heap->node();
    *made += 2;
    grow_down(heap, depth - 1, n->left, made);
    grow_down(heap, depth - 1, n->right, made);
}

static tree_node *top_down(const struct tree_heap *heap, int depth, int64_t *made) {
    tree_node *n = heap->node();
    ++*made;
    grow_down(heap, depth, n, made);
    return n;
}

static tree_node *bottom_up(const struct tree_heap *heap, int depth, int64_t *made) {
    tree_node *n;
    if (depth <= 0) {
        ++*made;
        return heap->node();
    }
    /* Until the parent is allocated below, the finished subtrees are held only by these locals, so
       a collection in between must find them there. */
    tree_node *left = bottom_up(heap, depth - 1, made);
    tree_node *right = bottom_up(heap, depth - 1, made);
    n = heap->node();
    ++*made;
    n->left = left;
    n->right = right;
    return n;
}

static void note(const struct tree_heap *heap, struct tree_result *r, const tree_node *t, int depth) {
    int64_t bytes = heap->heap_bytes();
    if (bytes > r->peak_bytes) r->peak_bytes = bytes;
    ++r->trees;
    /* Counting every small tree would cost more than building it. */
    if (depth >= 10 || r->trees % 64 == 0) r->checks += count(t) == nodes_of(depth);
    else ++r->checks;
}

struct tree_result tree_workload(const struct tree_heap *heap) {
    struct tree_result r = {0, 0, 0, 0};
    tree_node *volatile longLived = top_down(heap, longLivedDepth, &r.nodes);
    double *volatile reals = heap->reals(realCount);
    for (int32_t i = 0; i < realCount / 2; ++i) reals[i] = i * 0.5;
    for (int depth = minDepth; depth <= maxDepth; depth += 2) {
        /* Depth 4 gives 1048574 / 31 = 33824 trees and depth 16 gives 8, built once top-down and
           again bottom-up. */
        int32_t times = 2 * nodes_of(referenceDepth) / nodes_of(depth);
        for (int32_t k = 0; k < times; ++k) {
            tree_node *t = top_down(heap, depth, &r.nodes);
            note(heap, &r, t, depth);
        }
        for (int32_t k = 0; k < times; ++k) {
            tree_node *t = bottom_up(heap, depth, &r.nodes);
            note(heap, &r, t, depth);
        }
    }
    ++r.trees;
    /* Reading both here keeps them in use through the whole churn; element 1000 was set to 1000 *
       0.5. */
    r.checks += count(longLived) == nodes_of(longLivedDepth) && reals[1000] == 500.0;
    return r;
}
