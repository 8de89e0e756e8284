/*
 * A module with an empty body and one procedure returning the constant 1.
 */
#include <veltrane/Alpha.h>

int32_t VT_CALL Alpha_Q(void) { return 1; }

VT_MODULE_BODY(Alpha) {}
