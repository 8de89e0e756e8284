// Interrupting another thread with trap 200.
#pragma once
#include <windows.h>

#include "kernel/kernel.h"

namespace vt::kernel {

// The module whose code the thread at pc is running, if an interrupt may
// stop it there: none in Kernel code or outside every module.
Module* InterruptibleModule(uint32_t pc);

// Interrupts thread t as soon as it is seen in module code, for at most a
// second: it then takes trap 200 at its next instruction. One seen there
// that has not stepped within the step time is tried again.
void TrapThread(HANDLE t);

}  // namespace vt::kernel
