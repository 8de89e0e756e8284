// Which module's code holds an address, a kept one's included. The module
// list is walked without a lock: a new descriptor is put at the head only
// after its next is set, and one taken out keeps its next
// (kernel/modules/kept_modules.h).
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

namespace vt::kernel {

// The module whose code range holds adr, or null.
Module* ModuleOfCode(uint32_t adr);

}  // namespace vt::kernel
