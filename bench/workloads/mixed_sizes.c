/* Objects of 16 to 4096 bytes, half of them long-lived: 10^7 allocations of
   17 sizes, each size taking the same share of the bytes (a size is drawn
   with a weight of 1/size, about 80 bytes an object on average). Every
   second object replaces one drawn at random in a table of 2^18 that holds
   about 21 MB; the others live while 64 more are made. Each replaced object
   and, at the end, the whole table are checked against their stamps. */
#include "sized_objects.h"

enum { tableSlots = 1 << 18, ringSlots = 64, batch = 1000 };

static struct {
    int32_t stamp;
    int32_t sizeIndex;
} expected[tableSlots];

static int draw_size(const int32_t *cumulative, uint32_t *seed) {
    uint32_t r = workload_random(seed) % (uint32_t)cumulative[WORKLOAD_SIZES - 1];
    int i = 0;
    while ((int32_t)r >= cumulative[i]) ++i;
    return i;
}

static void check(struct workload_result *r, const sized_object *o, int slot) {
    ++r->checks;
    r->failures += !stamp_holds(o, expected[slot].sizeIndex, expected[slot].stamp);
}

static void mixed_sizes(const struct workload_params *p, struct workload_result *r) {
    const struct bench_heap *heap = p->heap;
    int32_t cumulative[WORKLOAD_SIZES], sum = 0;
    for (int i = 0; i < WORKLOAD_SIZES; ++i) cumulative[i] = sum += 12288 / workload_size[i];
    pointer_array *volatile tableArray = heap->pointers(tableSlots);
    sized_object **table = (sized_object **)array_slots(heap, tableArray);
    sized_object *volatile ring[ringSlots] = {0};
    (void)ring;  /* written only: it keeps the newest short-lived objects reachable */
    int64_t count = workload_scaled(10000000, p->scale);
    uint32_t seed = 1;
    double batchStart = heap->seconds();
    for (int64_t n = 0; n < count; ++n) {
        int sizeIndex = draw_size(cumulative, &seed);
        sized_object *o = stamped_object(heap, sizeIndex, (int32_t)n);
        if (n & 1) {
            ring[(n >> 1) % ringSlots] = o;
        } else {
            int slot = (int)(workload_random(&seed) % tableSlots);
            if (table[slot]) check(r, table[slot], slot);
            table[slot] = o;
            expected[slot].stamp = (int32_t)n;
            expected[slot].sizeIndex = sizeIndex;
        }
        if (n % batch == batch - 1) workload_batch_end(heap, r, &batchStart);
    }
    r->allocations = count;
    for (int slot = 0; slot < tableSlots; ++slot)
        if (table[slot]) check(r, table[slot], slot);
}

const struct workload workload_mixed_sizes = {"mixed-sizes", mixed_sizes};
