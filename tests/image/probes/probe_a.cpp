/*
 * Prints one line from the module's body and one from its terminator.
 */
#include "boot/linked_module.h"
#include "print.h"

VT_MODULE_BODY(ProbeA) { Print("body ProbeA\n"); }

VT_MODULE_TERMINATOR(ProbeA) { Print("term ProbeA\n"); }
