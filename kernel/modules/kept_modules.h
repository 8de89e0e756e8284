// Unloaded modules whose blocks came from AllocModMem. They leave the
// module list, so that no walk of it (lookup, registration, the collector's
// globals, address searches) pays for them, and their descriptors are kept
// beside it: the descriptor block stays readable and the module block's
// addresses stay reserved, decommitted, so that a stale call or access
// traps instead of reaching another module's code. Once a collection's scan
// (kernel/collector/module_references.cpp) has twice in a row found nothing
// that still points into either block, both go back to the reserve.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

namespace vt::kernel {

// Under moduleCS, for an unloaded module (importers -1): decommits its whole
// module block, takes it out of the module list and keeps it. False when
// its descriptor is not the start of a descriptor block that AllocModMem
// handed out: then it stays in the list as linked modules do.
bool KeepUnloaded(Module* mod);

// Whether mod is a kept module's descriptor.
bool IsKept(const Module* mod);

// The kept module whose code range holds adr, or null. Without a lock.
Module* KeptModuleOfCode(uint32_t adr);

// Under moduleCS: gives back the blocks of every kept module that the
// scans found unreached twice in a row.
void ReclaimUnreached();

}  // namespace vt::kernel
