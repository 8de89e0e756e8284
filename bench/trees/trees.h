/* The tree workload, written once for both heaps: a long-lived tree of
   depth 16 and an array of 500000 reals stay live while trees of depth 4
   to 16 are built, top-down (a node, then its subtrees) and bottom-up (the
   subtrees, then their node), each depth as many times as makes about
   2.1 million nodes. */
#ifndef BENCH_TREES_H
#define BENCH_TREES_H
#include <stdint.h>

typedef struct tree_node {
    struct tree_node *left, *right;
    int32_t i, j;
} tree_node;

struct tree_heap {
    tree_node *(*node)(void);         /* zeroed */
    double *(*reals)(int32_t count);  /* not necessarily zeroed */
    int64_t (*heap_bytes)(void);      /* the heap's size now */
};

struct tree_result {
    int64_t nodes;       /* allocated */
    int64_t peak_bytes;  /* the largest heap size seen after a tree was built */
    int32_t checks;      /* trees whose node count came out right, of ... */
    int32_t trees;
};

struct tree_result tree_workload(const struct tree_heap *heap);

#endif
