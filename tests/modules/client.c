/*
 * The check of Lib_P waits for a call to Client_Run; the body does nothing.
 */
#include <veltrane/Client.h>

#include "print.h"

void VT_CALL Client_Run(void) { PrintLine(Lib_P(41) == 42 ? "P 42" : "P wrong"); }

VT_MODULE_BODY(Client) {}
