/* Arrays of 10^4 pointers rebuilt repeatedly: 8 arrays stay live, and
   5000 times one of them is replaced by a new array whose every tenth
   entry is a new record of 32 bytes and whose other entries are taken
   from the array it replaces. Every entry taken over is checked against
   its stamp. */
#include "sized_objects.h"

enum { arrays = 8, arraySlots = 10000, recordSize = 2, batch = 10 };

static int32_t expected[arrays][arraySlots];

static void pointer_arrays(const struct workload_params *p, struct workload_result *r) {
    const struct bench_heap *heap = p->heap;
    pointer_array *volatile liveArray = heap->pointers(arrays);
    pointer_array **live = (pointer_array **)array_slots(heap, liveArray);
    int32_t next[arraySlots];
    int32_t stamp = 0;
    int64_t rebuilds = workload_scaled(5000, p->scale);
    double batchStart = heap->seconds();
    r->allocations = 1;
    for (int64_t round = 0; round < rebuilds; ++round) {
        int a = (int)(round % arrays);
        sized_object **old = live[a] ? (sized_object **)array_slots(heap, live[a]) : 0;
        pointer_array *freshArray = heap->pointers(arraySlots);
        sized_object **fresh = (sized_object **)array_slots(heap, freshArray);
        ++r->allocations;
        for (int32_t j = 0; j < arraySlots; ++j) {
            int32_t from = (int32_t)((j * 7 + round) % arraySlots);
            if (old && j % 10) {
                fresh[j] = old[from];
                next[j] = expected[a][from];
                ++r->checks;
                r->failures += !fresh[j] || !stamp_holds(fresh[j], recordSize, next[j]);
            } else {
                fresh[j] = stamped_object(heap, recordSize, stamp);
                next[j] = stamp++;
                ++r->allocations;
            }
        }
        live[a] = freshArray;
        for (int32_t j = 0; j < arraySlots; ++j) expected[a][j] = next[j];
        if (round % batch == batch - 1) workload_batch_end(heap, r, &batchStart);
    }
}

const struct workload workload_pointer_arrays = {"pointer-arrays", pointer_arrays};
