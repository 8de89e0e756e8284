/*
 * A Lib whose P takes two arguments and returns their sum; its body prints nothing.
 */
#include <veltrane/Lib.h>

int32_t VT_CALL Lib_P(int32_t x, int32_t y) { return x + y; }

VT_MODULE_BODY(Lib) {}
