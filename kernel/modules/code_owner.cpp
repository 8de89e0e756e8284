#include "kernel/modules/code_owner.h"

#include "kernel/modules/kept_modules.h"

namespace vt::kernel {

// The offset is compared unsigned, which is code <= adr < code + codeSize
// also for a module whose code range crosses 2 GB.
Module* ModuleOfCode(uint32_t adr) {
    for (Module* m = Kernel_modList; m; m = m->next.get())
        if (m->codeSize > 0 && adr - m->code.value < static_cast<uint32_t>(m->codeSize)) return m;
    return KeptModuleOfCode(adr);
}

extern "C" void __stdcall Kernel_SearchProcVar(int32_t var, Module** m, int32_t* adr) {
    *adr = var;
    *m = var == 0 ? nullptr : ModuleOfCode(static_cast<uint32_t>(var));
    if (*m) *adr = static_cast<int32_t>(static_cast<uint32_t>(var) - (*m)->code.value);
}

}  // namespace vt::kernel
