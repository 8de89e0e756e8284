/* Objects of the mixed sizes stamped at both ends, so that one given to a
   second owner, or overwritten, is seen when it is checked. */
#ifndef BENCH_SIZED_OBJECTS_H
#define BENCH_SIZED_OBJECTS_H
#include "workload.h"

static inline sized_object *stamped_object(const struct bench_heap *heap, int sizeIndex, int32_t stamp) {
    sized_object *o = heap->object(sizeIndex);
    o->stamp = stamp;
    ((int32_t *)o)[workload_size[sizeIndex] / 4 - 1] = ~stamp;
    return o;
}

/* The size is not kept in the object: the last word is found from the
   stamp's size index, which the owner knows. */
static inline int stamp_holds(const sized_object *o, int sizeIndex, int32_t stamp) {
    return o->stamp == stamp && ((const int32_t *)o)[workload_size[sizeIndex] / 4 - 1] == ~stamp;
}

#endif
