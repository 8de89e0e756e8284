/*
 * Gives the module Rec an empty body.
 */
#include <veltrane/Rec.h>

VT_MODULE_BODY(Rec) {}
