// The kernel's own report of a trap, and the module that code belongs to.
#pragma once
#include <cstdint>

#include "kernel.h"

namespace vt::kernel {

// The module whose code range holds adr, or null.
Module* ModuleOfCode(uint32_t adr);

// Shows the calling thread's last trap in a message box "Veltrane": the
// trap's message, then up to 12 frames "- Module.Procedure  (pc=..., fp=...)",
// innermost first, separated by carriage returns; at most 1023 characters.
void DefaultTrapViewer();

}  // namespace vt::kernel
