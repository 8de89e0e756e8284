/*
 * The module's body prints one line, which shows that it ran.
 */
#include <veltrane/TestsMod.h>

#include "print.h"

VT_MODULE_BODY(TestsMod) { PrintLine("body TestsMod"); }
