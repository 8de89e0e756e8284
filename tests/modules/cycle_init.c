/*
 * The body calls Alpha_Q only for the call itself, discarding the result.
 */
#include <veltrane/Init.h>

VT_MODULE_BODY(Init) { (void)Alpha_Q(); }
