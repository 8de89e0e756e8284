// Meta lookup by name and fingerprint in a module's tables. The lookups
// take no lock: a module's tables do not change while it is loaded.
#pragma once
#include <cstdint>

#include "abi/directory.h"
#include "abi/type.h"
#include "kernel/kernel.h"

namespace vt::kernel {

}  // namespace vt::kernel
