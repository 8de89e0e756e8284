/*
 * Takes an unloaded module off the module list while its code can still be attributed to it, and
 * frees it later. KeepUnloaded decommits the mod block and marks the record kept, which IsKept and
 * KeptModuleOfCode then go by. ReclaimUnreached gives the blocks back once enough scans have
 * counted them unreached.
 */
#include "kernel/modules/kept_modules.h"

#include <windows.h>

#include "kernel/heap/heap.h"
#include "kernel/heap/module_memory.h"

namespace vt::kernel {

namespace {

// Readers that walk the list without the lock and stand on mod go on along
// its next, which still leads into the list; mod->next itself is not changed.
void Unlink(Module* mod) {
    if (Kernel_modList == mod) {
        Kernel_modList = mod->next.get();
        return;
    }
    for (Module* m = Kernel_modList; m; m = m->next.get())
        if (m->next.get() == mod) {
            m->next.set(mod->next.get());
            return;
        }
}

}  // namespace

bool KeepUnloaded(Module* mod) {
    ModuleBlocks* b = ModuleBlocksAt(reinterpret_cast<uint32_t>(mod));
    if (!b || b->desc != reinterpret_cast<uint32_t>(mod) || b->kept) return false;
    // The size leaves both totals here, so that ReclaimUnreached later subtracts only the rest: of
    // 100 counted with modSize 30, 30 go now and 70 then.
    if (b->modCommitted) {
        used -= static_cast<int32_t>(b->modSize);
        b->counted -= static_cast<int32_t>(b->modSize);
        b->modCommitted = false;
    }
    VirtualFree(reinterpret_cast<void*>(b->mod), b->modSize, MEM_DECOMMIT);
    Unlink(mod);
    b->kept = true;
    b->looked = false;
    b->unreachedScans = 0;
    return true;
}

bool IsKept(const Module* mod) {
    const ModuleBlocks* b = ModuleBlocksAt(reinterpret_cast<uint32_t>(mod));
    return b && b->kept && b->desc == reinterpret_cast<uint32_t>(mod);
}

Module* KeptModuleOfCode(uint32_t adr) {
    const ModuleBlocks* b = ModuleBlocksAt(adr);
    if (!b || !b->kept) return nullptr;
    auto* m = reinterpret_cast<Module*>(b->desc);
    // An address below the code wraps to a large unsigned difference, so one comparison checks
    // both ends of the range.
    if (!m || m->codeSize <= 0 || adr - m->code.value >= static_cast<uint32_t>(m->codeSize)) return nullptr;
    return m;
}

void ReclaimUnreached() {
    ModuleBlockTable t = ModuleBlockRecords();
    for (int32_t i = 0; i < t.count; ++i) {
        ModuleBlocks& b = t.record[i];
        if (b.desc && b.kept && b.unreachedScans >= unreachedScansToReclaim) {
            used -= b.counted;
            GiveBackModuleBlocks(b);
        }
    }
}

}  // namespace vt::kernel
