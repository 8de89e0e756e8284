/*
 * Runs the whole benchmark as the module's body and passes its result to Kernel_Quit.
 */
#include "boot/linked_module.h"
#include "kernel/kernel.h"

int RunAllocBench();

VT_MODULE_BODY(AllocBench) { Kernel_Quit(RunAllocBench()); }
