/*
 * Prints one line when the body of Init runs.
 */
#include <veltrane/Init.h>

#include "print.h"

VT_MODULE_BODY(Init) { PrintLine("body Init"); }
