/*
 * Looks up Init from inside its own body and prints whether a module came back.
 */
#include <veltrane/Reentry.h>

#include "print.h"

VT_MODULE_BODY(Reentry) {
    static const uint16_t init[] = {'I', 'n', 'i', 't', 0};
    /* The 5 is the array's full length, its closing 0 included. */
    PrintLine(Kernel_ThisMod(init, 5) ? "Reentry: Init loaded" : "Reentry: no Init");
}
