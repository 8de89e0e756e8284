/*
 * The module's body does nothing but halt with number 33.
 */
#include <veltrane/Trapper.h>

VT_MODULE_BODY(Trapper) { VT_HALT(33); }
