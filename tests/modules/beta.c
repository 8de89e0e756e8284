/*
 * Beta_R passes on Alpha_Q's result unchanged, so calling it reaches into Alpha.
 */
#include <veltrane/Beta.h>

int32_t VT_CALL Beta_R(void) { return Alpha_Q(); }

VT_MODULE_BODY(Beta) {}
