// Which module's code holds an address. The module list is walked without a
// lock: descriptors are never removed, and a new one is put at the head only
// after its next is set.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

namespace vt::kernel {

// The module whose code range holds adr, or null.
Module* ModuleOfCode(uint32_t adr);

}  // namespace vt::kernel
