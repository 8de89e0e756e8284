/*
 * The body announces itself first, then prints whether Lib_P turns 41 into 42.
 */
#include <veltrane/Init.h>

#include "print.h"

VT_MODULE_BODY(Init) {
    PrintLine("body Init");
    PrintLine(Lib_P(41) == 42 ? "P 42" : "P wrong");
}
