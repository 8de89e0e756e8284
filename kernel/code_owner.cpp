// SearchProcVar: which module's code holds an address. The module list is
// walked without a lock: descriptors are never removed, and a new one is put
// at the head only after its next is set.
#include "kernel.h"
#include "utilities.h"

namespace vt::kernel {

// The offset is compared unsigned, which is code <= var < code + codeSize
// also for a module whose code range crosses 2 GB.
extern "C" void __stdcall Kernel_SearchProcVar(int32_t var, Module** m, int32_t* adr) {
    *adr = var;
    *m = nullptr;
    if (var == 0) return;
    for (Module* mod = Kernel_modList; mod; mod = mod->next.get()) {
        uint32_t offset = static_cast<uint32_t>(var) - mod->code.value;
        if (mod->codeSize > 0 && offset < static_cast<uint32_t>(mod->codeSize)) {
            *m = mod;
            *adr = static_cast<int32_t>(offset);
            return;
        }
    }
}

}  // namespace vt::kernel
