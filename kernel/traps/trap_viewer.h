// The kernel's own report of a trap.
#pragma once

namespace vt::kernel {

// Shows the calling thread's last trap in a message box "Veltrane": the
// trap's message, then up to 12 frames "- Module.Procedure  (pc=..., fp=...)",
// innermost first, separated by carriage returns; at most 1023 characters.
void DefaultTrapViewer();

}  // namespace vt::kernel
