// The c-locks: the kernel locks as compiled modules take them, with the
// kind and depth of the lock held kept in the calling thread's record.
#pragma once
#include <cstdint>

#include "abi/tls.h"

namespace vt::kernel {

// After a trap in the thread of r: every level of the c-lock it holds is
// released, unless the lock is the exclusive one, which stays held.
void ReleaseCLocksAfterTrap(abi::TLS& r);

// Where a task is made to go when it is stopped for good in module code
// that holds c-locks: it releases every level of them, the exclusive lock
// too, and ends its thread.
[[noreturn]] void __stdcall LeaveCLocksAndExit();

}  // namespace vt::kernel
