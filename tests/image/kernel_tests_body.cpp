#include "boot/linked_module.h"
#include "kernel/kernel.h"

int RunKernelTests();

VT_MODULE_BODY(KernelTests) { vt::kernel::Kernel_Quit(RunKernelTests()); }
