/* A live heap of 200 MB churning 2 GB of short-lived objects. The live
   heap is records of 64 bytes, each linked to the one before it in its
   chunk, in chunks of 1024 pointers. The short-lived objects are of 16 to
   128 bytes and live while 256 more are made. Each batch of 1000 of them
   also replaces one live record drawn at random. The longest batch is the
   longest pause this mutator saw. Every replaced record, and at the end
   every live one, is checked against its stamp. */
#include <stdlib.h>

#include "sized_objects.h"

enum { chunkSlots = 1024, recordSize = 4, ringSlots = 256, batch = 1000, smallSizes = 7 };

static void check(struct workload_result *r, const sized_object *o, int32_t stamp) {
    ++r->checks;
    r->failures += !o || !stamp_holds(o, recordSize, stamp);
}

static void big_heap(const struct workload_params *p, struct workload_result *r) {
    const struct bench_heap *heap = p->heap;
    int64_t liveBytes = workload_scaled((int64_t)200 << 20, p->scale);
    int64_t churnBytes = workload_scaled((int64_t)2048 << 20, p->scale);
    int32_t perRecord = workload_size[recordSize] + (int32_t)sizeof(void *);
    int32_t chunks = (int32_t)(liveBytes / perRecord / chunkSlots) + 1;
    int32_t records = chunks * chunkSlots;
    int32_t *expected = malloc((size_t)records * sizeof *expected);
    if (!expected) {
        ++r->failures;
        return;
    }
    pointer_array *volatile topArray = heap->pointers(chunks);
    pointer_array **top = (pointer_array **)array_slots(heap, topArray);
    int32_t stamp = 0;
    for (int32_t c = 0; c < chunks; ++c) {
        top[c] = heap->pointers(chunkSlots);
        sized_object **chunk = (sized_object **)array_slots(heap, top[c]);
        for (int32_t k = 0; k < chunkSlots; ++k) {
            chunk[k] = stamped_object(heap, recordSize, stamp);
            chunk[k]->link = k ? chunk[k - 1] : 0;
            expected[c * chunkSlots + k] = stamp++;
        }
    }
    r->allocations = chunks + (int64_t)records + 1;
    sized_object *volatile ring[ringSlots] = {0};
    (void)ring;  /* written only: it keeps the newest short-lived objects reachable */
    uint32_t seed = 7;
    double batchStart = heap->seconds();
    r->longest_pause = 0;
    for (int64_t made = 0, n = 0; made < churnBytes; ++n) {
        int sizeIndex = (int)(workload_random(&seed) % smallSizes);
        ring[n % ringSlots] = stamped_object(heap, sizeIndex, stamp++);
        made += workload_size[sizeIndex];
        ++r->allocations;
        if (n % batch == batch - 1) {
            int32_t i = (int32_t)(workload_random(&seed) % (uint32_t)records);
            sized_object **chunk = (sized_object **)array_slots(heap, top[i / chunkSlots]);
            int32_t k = i % chunkSlots;
            check(r, chunk[k], expected[i]);
            sized_object *fresh = stamped_object(heap, recordSize, stamp);
            fresh->link = k ? chunk[k - 1] : 0;
            chunk[k] = fresh;
            if (k + 1 < chunkSlots && chunk[k + 1]) chunk[k + 1]->link = fresh;
            expected[i] = stamp++;
            ++r->allocations;
            workload_batch_end(heap, r, &batchStart);
        }
    }
    for (int32_t i = 0; i < records; ++i) {
        sized_object **chunk = (sized_object **)array_slots(heap, top[i / chunkSlots]);
        int32_t k = i % chunkSlots;
        check(r, chunk[k], expected[i]);
        r->failures += chunk[k] && k && chunk[k]->link != chunk[k - 1];
    }
    free(expected);
}

const struct workload workload_big_heap = {"big-heap", big_heap};
