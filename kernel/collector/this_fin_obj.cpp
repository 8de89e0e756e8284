// ThisFinObj: a search through the objects registered for finalization,
// with which the file system finds its open files. Identified runs while
// listsCS is held, so it must neither allocate nor take another kernel lock.
// An array of such records carries the array bit in its tag and never matches.
#include "abi/files.h"
#include "abi/heap.h"
#include "abi/type.h"
#include "kernel/heap/heap_records.h"
#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

extern "C" void* __stdcall Kernel_ThisFinObj(abi::files::Identifier* id, const abi::RecordType* tag) {
    if (id->typ == 0) Trap<trap::internalFailure>();
    Enter(listsCS);
    for (FList l = Kernel_finalizers; l; l = l->next) {
        if ((*reinterpret_cast<const uint32_t*>(l->blk) & ~abi::tagBit::mark) != id->typ) continue;
        id->obj = l->blk + 4;
        if (decl::Kernel::Identifier_Identified(id, tag)) {
            Leave(listsCS);
            return reinterpret_cast<void*>(id->obj);
        }
    }
    Leave(listsCS);
    return nullptr;
}

}  // namespace vt::kernel
