/* The list of workloads, what they share, and one run printed in lines
   that bench/workloads/run.sh reads. */
#include <stdio.h>
#include <string.h>

#include "workload.h"

/* Positions here are the sizeIndex used everywhere, so the order must match objectTypes in the
   kernel's bench. Entries are multiples of 4, which puts the closing stamp in the last word (16
   bytes: word 3), and divide 12288 exactly, as the weights of mixed_sizes need. */
const int32_t workload_size[WORKLOAD_SIZES] = {16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};

extern const struct workload workload_classic_trees, workload_binary_trees, workload_mixed_sizes, workload_big_heap,
    workload_pointer_arrays, workload_thread_trees, workload_old_trees;

static const struct workload *const workload_list[] = {&workload_classic_trees, &workload_binary_trees, &workload_mixed_sizes,
                                                       &workload_big_heap, &workload_pointer_arrays, &workload_thread_trees,
                                                       &workload_old_trees};

static const struct workload *find_workload(const char *name) {
    for (size_t i = 0; i < sizeof workload_list / sizeof workload_list[0]; ++i)
        if (strcmp(workload_list[i]->name, name) == 0) return workload_list[i];
    return 0;
}

/* Arithmetic wraps modulo 2^32. The lowest bits of such a generator repeat quickly, and callers
   take remainders by powers of two, so the low 8 bits are dropped: seed 1 becomes 1103527590 and
   yields 4310654. */
uint32_t workload_random(uint32_t *seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 8;
}

int64_t workload_scaled(int64_t count, int scale) {
    /* Multiplied before dividing, so small shares survive: 5000 at 1 percent gives 50. A count of
       8 at 10 percent would give 0 and is raised to 1. */
    int64_t n = count * scale / 100;
    return n > 0 ? n : 1;
}

void workload_batch_end(const struct bench_heap *heap, struct workload_result *r, double *batchStart) {
    double now = heap->seconds();
    if (now - *batchStart > r->longest_pause) r->longest_pause = now - *batchStart;
    int64_t bytes = heap->heap_bytes();
    if (bytes > r->peak_bytes) r->peak_bytes = bytes;
    *batchStart = now;
}

int run_workload(const char *side, const char *name, const struct workload_params *p) {
    const struct workload *w = find_workload(name);
    if (!w) {
        printf("%s %s unknown-workload 1\n", side, name);
        return 2;
    }
    struct workload_result r = {0, 0, 0, 0, 0, 0};
    double t0 = p->heap->seconds();
    w->run(p, &r);
    r.seconds = p->heap->seconds() - t0;
    printf("%s %s seconds %.4f\n%s %s pause-ms %.3f\n%s %s peak-bytes %lld\n%s %s allocations %lld\n%s %s checks %lld\n"
           "%s %s failures %lld\n",
           side, name, r.seconds, side, name, r.longest_pause * 1e3, side, name, (long long)r.peak_bytes, side, name,
           (long long)r.allocations, side, name, (long long)r.checks, side, name, (long long)r.failures);
    fflush(stdout);
    /* A run that checked nothing counts as failed too; 2 is kept for an unknown name. */
    return r.failures || !r.checks ? 1 : 0;
}
