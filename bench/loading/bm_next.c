/*
 * P and Q call those of Bm0000, so this module needs that one: P(1) is 3, Q(1) is 4.
 */
#include <veltrane/Bm0001.h>

int32_t VT_CALL Bm0001_P(int32_t x) { return Bm0000_P(x) + 1; }
int32_t VT_CALL Bm0001_Q(int32_t x) { return Bm0000_Q(x) + 2; }
int32_t VT_CALL Bm0001_R(void) { return (int32_t)Kernel_Time(); }

VT_MODULE_BODY(Bm0001) {}
