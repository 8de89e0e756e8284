/*
 * P returns its argument plus one; the body prints a line when it runs.
 */
#include <veltrane/Lib.h>

#include "print.h"

int32_t VT_CALL Lib_P(int32_t x) { return x + 1; }

VT_MODULE_BODY(Lib) { PrintLine("body Lib"); }
