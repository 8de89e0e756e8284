/* The collector workloads, written once in C for every heap they measure:
   the image's NewRec and NewArr under Wine, and a collecting allocator
   natively. A workload checks what it built, so that a heap that loses or
   overwrites objects cannot pass for a fast one. */
#ifndef BENCH_WORKLOAD_H
#define BENCH_WORKLOAD_H
#include <stdint.h>

/* A binary tree node: two traced pointers and two words. */
typedef struct tree_node {
    struct tree_node *left, *right;
    int32_t i, j;
} tree_node;

/* An object of one of the sizes below: a traced link, then words. */
typedef struct sized_object {
    struct sized_object *link;
    int32_t stamp;
    int32_t words[1];
} sized_object;

/* An array of traced pointers as the heap gives it: the address that other
   objects hold, its slots a fixed offset further on. */
typedef struct pointer_array pointer_array;

#define WORKLOAD_SIZES 17
extern const int32_t workload_size[WORKLOAD_SIZES]; /* 16 to 4096 bytes */

struct bench_heap {
    tree_node *(*node)(void);                 /* zeroed */
    sized_object *(*object)(int sizeIndex);   /* zeroed, workload_size[sizeIndex] bytes */
    pointer_array *(*pointers)(int32_t count); /* zeroed slots */
    int32_t slots_offset;                      /* from a pointer array to its first slot */
    double *(*reals)(int32_t count);          /* not traced, not necessarily zeroed */
    int64_t (*heap_bytes)(void);              /* the heap's size now */
    double (*seconds)(void);
    /* Runs body(arg, index) in n threads the collector knows, all at once. */
    void (*run_threads)(int n, void (*body)(void *arg, int index), void *arg);
};

struct workload_result {
    double seconds;
    double longest_pause;  /* seconds: the longest batch of allocations a mutator timed */
    int64_t peak_bytes;    /* the largest heap size seen at the end of a batch */
    int64_t allocations;
    int64_t checks, failures;
};

/* What every workload takes: the heap, the thread count (where it has
   threads) and the share of its default size, in percent. */
struct workload_params {
    const struct bench_heap *heap;
    int threads;
    int scale;
};

struct workload {
    const char *name;
    void (*run)(const struct workload_params *p, struct workload_result *r);
};

/* Runs the workload of the name (each has a file of its own), prints
   "SIDE NAME FIGURE VALUE" lines and returns 0 when every check passed. */
int run_workload(const char *side, const char *name, const struct workload_params *p);

/* What the workloads share. */
static inline void **array_slots(const struct bench_heap *heap, pointer_array *a) {
    return (void **)((char *)a + heap->slots_offset);
}
uint32_t workload_random(uint32_t *seed);
int64_t workload_scaled(int64_t count, int scale);
/* The end of a batch: notes its time since *batchStart and the heap size. */
void workload_batch_end(const struct bench_heap *heap, struct workload_result *r, double *batchStart);
tree_node *tree_top_down(const struct bench_heap *heap, int depth, int64_t *made);
tree_node *tree_bottom_up(const struct bench_heap *heap, int depth, int64_t *made);
/* Whether n is a full binary tree of the depth. */
int tree_full(const tree_node *n, int depth);
int32_t tree_nodes_of(int depth);

#endif
