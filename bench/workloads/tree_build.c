/* Binary trees built top-down (a node, then its subtrees) and bottom-up
   (the subtrees, then their node), and their check. */
#include "workload.h"

int32_t tree_nodes_of(int depth) { return (1 << (depth + 1)) - 1; }

/* Bounded by the depth, so a node given to two owners, which can make a
   cycle, fails the check instead of hanging it. */
int tree_full(const tree_node *n, int depth) {
    if (!n) return 0;
    if (depth == 0) return !n->left && !n->right;
    return tree_full(n->left, depth - 1) && tree_full(n->right, depth - 1);
}

static void grow_down(const struct bench_heap *heap, int depth, tree_node *n, int64_t *made) {
    if (depth <= 0) return;
    n->left = heap->node();
    n->right = heap->node();
    *made += 2;
    grow_down(heap, depth - 1, n->left, made);
    grow_down(heap, depth - 1, n->right, made);
}

tree_node *tree_top_down(const struct bench_heap *heap, int depth, int64_t *made) {
    tree_node *n = heap->node();
    ++*made;
    grow_down(heap, depth, n, made);
    return n;
}

tree_node *tree_bottom_up(const struct bench_heap *heap, int depth, int64_t *made) {
    if (depth <= 0) {
        ++*made;
        return heap->node();
    }
    tree_node *left = tree_bottom_up(heap, depth - 1, made);
    tree_node *right = tree_bottom_up(heap, depth - 1, made);
    tree_node *n = heap->node();
    ++*made;
    n->left = left;
    n->right = right;
    return n;
}
