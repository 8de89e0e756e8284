/*
 * Three small procedures and an empty body; P(1) gives 2, which the cycles benchmark checks.
 */
#include <veltrane/Bm0000.h>

int32_t VT_CALL Bm0000_P(int32_t x) { return x + 1; }
int32_t VT_CALL Bm0000_Q(int32_t x) { return x * 2; }
int32_t VT_CALL Bm0000_R(void) { return (int32_t)Kernel_Time(); }

VT_MODULE_BODY(Bm0000) {}
